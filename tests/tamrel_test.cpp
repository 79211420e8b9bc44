// The window base library stand-in: screen classes and layout on each terminal screen,
// the operation log line, and version texts.

#include <windows.h>

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tamrel.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

// The probe program is built beside this one.
std::wstring ProbePath()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"tamrel_probe.exe";
}

// What the probe program reports on a desktop of the given screen.
std::vector<std::wstring> ProbeOnScreen(TermSim::Screen screen)
{
    std::wstring size = std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height);
    std::wstring desktop = TestDesktop() + L"-" + size;
    TermSim::SetDesktopSize(desktop, screen);
    TermSim::RunOptions options;
    options.monitor = true;
    options.timeoutMs = 30000;
    options.desktop = desktop;
    TermSim::RunResult r = TermSim::Run(TermSim::QuoteArgument(ProbePath()), options);
    std::vector<std::wstring> texts;
    EXPECT_TRUE(r.started) << "error " << r.error;
    EXPECT_EQ(0u, r.exitCode);
    for (const auto& line : r.lines)
        texts.push_back(line.text);
    return texts;
}

TEST(TamrelScreen, ClassAndLayoutOnEachTerminalScreen)
{
    struct Case {
        TermSim::Screen screen;
        int screenClass;
        const wchar_t* a;   // the children as laid out for 240 pixels, after the recalculation
        const wchar_t* b;
    } cases[] = {
        {{240, 320}, TAMREL_SCREEN_QVGA, L"a=10,20,110,50", L"b=0,290,60,318"},
        {{240, 400}, TAMREL_SCREEN_QVGA, L"a=10,20,110,50", L"b=0,290,60,318"},
        {{480, 640}, TAMREL_SCREEN_VGA, L"a=20,40,220,100", L"b=0,580,120,636"},
        {{480, 800}, TAMREL_SCREEN_WVGA, L"a=20,40,220,100", L"b=0,580,120,636"},
    };
    for (const Case& c : cases) {
        std::wstring size = std::to_wstring(c.screen.width) + L"x" + std::to_wstring(c.screen.height);
        std::wstring head = L"screen=" + size + L" class=" + std::to_wstring(c.screenClass);
        EXPECT_THAT(ProbeOnScreen(c.screen), testing::ElementsAre(head, c.a, c.b)) << Utf8(size);
    }
}

TEST(TamrelLayout, RefusesWhatIsNoWindow)
{
    EXPECT_FALSE(TamrelRecalcLayout(NULL));
}

std::string LogBytes()
{
    std::string bytes;
    ReadFileBytes(TAMREL_OPERATION_LOG, &bytes);
    return bytes;
}

TEST(TamrelLog, EachCallAppendsOneLineInTheLogFormat)
{
    Journal journal;
    std::string before = LogBytes();
    // A unique detail tells our lines from those of tests running beside us.
    std::wstring marker = L"tamrel_test " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(GetTickCount64());
    EXPECT_TRUE(TamrelPrintMoLog(1, L'I', L"START", L"[Probe]", NULL, 0));
    std::wstring detail = L"[.\\Probe.cpp:12] rlst(5)\n\tÄ " + marker;
    EXPECT_TRUE(TamrelPrintMoLog(4, L'E', L"ERROR", L"[Probe]", detail.c_str(), 0));

    std::string after = LogBytes();
    ASSERT_GT(after.size(), before.size());
    std::string added = after.substr(before.size());
    std::string m = Utf8(marker);
    const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");
    size_t pos = added.find(m);
    ASSERT_NE(std::string::npos, pos);
    size_t lineStart = added.rfind("\r\n", pos);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 2;
    std::string errorLine = added.substr(lineStart, added.find("\r\n", pos) - lineStart);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(errorLine, match, stamp));
    EXPECT_EQ(0, match.position(0));
    EXPECT_EQ("\t4\tE\t[Probe]\tERROR\t[.\\\\Probe.cpp:12] rlst(5)\\n\\t\xC3\x84 " + m, errorLine.substr(23));

    auto lines = journal.Lines("Tamrel", "TamrelPrintMoLog");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("1,73,\"START\",\"[Probe]\",NULL,0", lines[0].args);
    EXPECT_EQ("1", lines[0].result);
    EXPECT_THAT(lines[1].args, testing::StartsWith("4,69,\"ERROR\",\"[Probe]\",\"[.\\\\Probe.cpp:12] rlst(5)\\n\\t"));
}

// The fields of the log line of this test that holds the marker (split at its tabs).
std::vector<std::string> LoggedFields(const std::string& log, const std::string& marker)
{
    size_t pos = log.find(marker);
    if (pos == std::string::npos)
        return {};
    size_t start = log.rfind("\r\n", pos);
    start = start == std::string::npos ? 0 : start + 2;
    std::string line = log.substr(start, log.find("\r\n", pos) - start);
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

// What a reader of the log gets back from a field.
std::string Unescaped(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        char e = field[++i];
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    return out;
}

TEST(TamrelLog, EscapesKeepEachTextOnOneLineAndTellABackslashFromABreak)
{
    const struct {
        const wchar_t* text;
        const char* written;
    } cases[] = {
        {L"line\nbreak", "line\\nbreak"},
        {L"line\\nliteral", "line\\\\nliteral"},   // a backslash and an n, as typed
        {L"tab\there", "tab\\there"},
        {L"end\r", "end\\r"},
        {L"C:\\Temp\\", "C:\\\\Temp\\\\"},
        {L"\\\n", "\\\\\\n"},                  // a backslash, then a break
        {L"plain", "plain"},
    };
    std::string before = LogBytes();
    std::vector<std::string> markers;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        std::wstring marker = L"|escape " + std::to_wstring(i) + L" " + std::to_wstring(GetCurrentProcessId()) +
                              L" " + std::to_wstring(GetTickCount64());
        markers.push_back(Utf8(marker));
        EXPECT_TRUE(TamrelPrintMoLog(0, L'I', cases[i].text, L"[Probe]", (cases[i].text + marker).c_str(), 0));
    }
    std::string added = LogBytes().substr(before.size());
    std::vector<std::string> details;
    for (size_t i = 0; i < markers.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.written);
        std::vector<std::string> f = LoggedFields(added, markers[i]);
        ASSERT_EQ(6u, f.size()) << "every call stays one line of six fields";
        EXPECT_EQ(c.written, f[4]) << "event";
        EXPECT_EQ(c.written + markers[i], f[5]) << "detail";
        EXPECT_EQ(Utf8(c.text), Unescaped(f[4])) << "read back as it was given";
        details.push_back(f[5].substr(0, f[5].size() - markers[i].size()));
    }
    EXPECT_NE(details[0], details[1]) << "a line break and a typed backslash-n must read apart";
}

TEST(TamrelVersion, ReadsTheVersionTextOfAProgramFile)
{
    wchar_t version[TAMREL_VERSION_CHARS] = L"untouched";
    EXPECT_TRUE(TamrelGetAppVersion(ProbePath().c_str(), version));
    EXPECT_STREQ(L"1.2.3 probe", version);

    wchar_t missing[TAMREL_VERSION_CHARS] = L"untouched";
    EXPECT_FALSE(TamrelGetAppVersion(L"\\no\\such\\program.exe", missing));
    EXPECT_STREQ(L"untouched", missing);
}

}  // namespace
