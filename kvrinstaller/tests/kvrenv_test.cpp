// The installer's settings store on the terminal's own settings file: what it reads from
// each kind of file, what it writes, the log lines a user of the log sees, and which
// server a stored address leads the download to.

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IniTestFiles.h"
#include "KVREnv.h"
#include "KVRSock.h"
#include "TestSupport.h"
#include "ini.h"

using IniTestFiles::Exists;
using IniTestFiles::ReadBytes;
using IniTestFiles::WriteBytes;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

const std::wstring SETTINGS = L"\\FlashDisk\\System Settings\\KVREnv.ini";
const std::wstring SETTINGS_DIR = L"\\FlashDisk\\System Settings";
// The same path as SETTINGS in narrow text, as the log lines spell it; the two must change
// together or the log checks fail.
const std::string PATH_TEXT = "\\FlashDisk\\System Settings\\KVREnv.ini";
// Stands for the content of a file that isn't there. ReadBytes gives this text for a missing file,
// so "no file" can be compared like any other content.
const std::string NO_FILE = "<missing>";

// One operation-log call of this process, from the device journal.
struct LogCall {
    std::string event;
    std::string detail;
};

// Drops journal entries under other tags, so log lines of other components can't upset the exact
// lists that the tests compare.
std::vector<LogCall> LogCalls(const TestSupport::Journal& journal)
{
    std::vector<LogCall> calls;
    for (const TestSupport::MoLogCall& call : TestSupport::MoLogCalls(journal))
        if (call.tag == "[KVRInstaller]")
            calls.push_back(LogCall{call.event, call.detail});
    return calls;
}

// The error texts of the store after their "[.\KVREnv.cpp:<line>] " prefix; a line
// without that prefix is returned whole, so that it shows up in a failure.
std::vector<std::string> Errors(const TestSupport::Journal& journal)
{
    std::vector<std::string> errors;
    const std::string prefix = "[.\\KVREnv.cpp:";
    for (const LogCall& call : LogCalls(journal)) {
        if (call.event != "ERROR")
            continue;
        size_t close = call.detail.find("] ");
        // Accepts the prefix when at least one digit, and nothing but digits, stands between it
        // and the closing bracket. In "[.\KVREnv.cpp:120] IniOpen(" the prefix is 14 characters,
        // the first non-digit is at 17, which is also where "] " was found, and the text kept
        // starts at 19. The line number itself isn't compared, so edits to the store don't break
        // the tests.
        bool ok = call.detail.compare(0, prefix.size(), prefix) == 0 && close != std::string::npos
                  && close > prefix.size()
                  && call.detail.find_first_not_of("0123456789", prefix.size()) == close;
        errors.push_back(ok ? call.detail.substr(close + 2) : call.detail);
    }
    return errors;
}

// The counterpart of Errors: what was logged under another event than ERROR, with event and detail
// joined by a space so that one string can be compared.
std::vector<std::string> Events(const TestSupport::Journal& journal)
{
    std::vector<std::string> events;
    for (const LogCall& call : LogCalls(journal)) {
        if (call.event != "ERROR")
            events.push_back(call.event + " " + call.detail);
    }
    return events;
}

const std::string SAVED = "SAVE INI FILE " + PATH_TEXT;

std::string QueryError(const std::string& section, const std::string& key, const std::string& what)
{
    return "IniQueryValue(" + PATH_TEXT + "), section(" + section + "), key(" + key + "), " + what;
}

// Keeps whatever settings file the terminal had and puts it back afterwards.
class KVREnvStore : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the delete, as this copy is what TearDown restores from.
        m_saved = ReadBytes(SETTINGS);
        DeleteFileW(SETTINGS.c_str());
    }
    void TearDown() override
    {
        DeleteFileW(SETTINGS.c_str());
        // If the terminal had no settings file at the start, the delete above is the whole
        // restoration.
        if (m_saved != NO_FILE)
            WriteBytes(SETTINGS, m_saved);
    }
    // Puts these exact bytes in the settings file. CreateDirectoryW makes one level at a time, so
    // the parent goes first; its failure for a folder that already exists is ignored. The
    // assertion marks the test as failed but returns from this function alone, so the test body
    // goes on.
    void Store(const std::string& bytes)
    {
        CreateDirectoryW(L"\\FlashDisk", NULL);
        CreateDirectoryW(SETTINGS_DIR.c_str(), NULL);
        ASSERT_TRUE(WriteBytes(SETTINGS, bytes));
    }

    // The file's whole former content between SetUp and TearDown, or NO_FILE.
    std::string m_saved;
};

// One settings file and what ReadSettings must make of it. The file member serves twice: as the
// content to store and as the content still expected after the read. The errors are listed without
// their prefix and in the order they must be logged.
struct ReadCase {
    const char* name;
    std::string file;
    std::wstring wantName;
    std::wstring wantAddress;
    int wantPort;
    std::vector<std::string> wantErrors;
};

// Port stands before IPAddress because the store creates the keys in that order; tests also
// compare written files with this text byte for byte.
std::string File(const std::string& name, const std::string& address, const std::string& port)
{
    return "[Device]\r\nName=" + name + "\r\n[Server]\r\nPort=" + port + "\r\nIPAddress=" + address + "\r\n";
}

// A store written before anything was read or set writes empty texts and port 0, never
// what happened to be in its memory.
TEST_F(KVREnvStore, AStoreWrittenBeforeItIsReadWritesEmptyValues)
{
    // Real values are stored first, so the final check shows that they were replaced by empty ones
    // and not just left alone.
    Store(File("old", "1.1.1.1", "1"));
    alignas(CKVREnv) unsigned char memory[sizeof(CKVREnv)];
    memset(memory, 0x41, sizeof(memory));   // what a stack or heap may hold
    // Without parentheses after the type, a member the constructor doesn't set keeps the 0x41
    // bytes, and the port would come out as 0x41414141. Writing "CKVREnv()" could zero the memory
    // first and hide such a member.
    CKVREnv* env = new (memory) CKVREnv;
    TestSupport::Journal journal;
    EXPECT_TRUE(env->WriteSettings());
    // The object lives in a local array, so its destructor is called by hand; delete would try to
    // free stack memory.
    env->~CKVREnv();
    EXPECT_EQ(File("", "", "0"), ReadBytes(SETTINGS));
    EXPECT_THAT(Errors(journal), IsEmpty());
}

TEST_F(KVREnvStore, ReadSettingsTakesWhatIsUsableAndLogsWhatIsNot)
{
    // A value that can't be used leaves its own member empty, or KVR_PORT_NOT_SET for the port,
    // while the others are still taken. Not each of these is logged: an empty value and an address
    // of 16 characters pass silently, and a port of letters is read as 0. A name may have 32
    // characters; the logged size counts the terminator, so 33 characters give size(34). With
    // several errors the order is name, address, port, although the file has the port before the
    // address.
    const ReadCase cases[] = {
        {"no file", NO_FILE, L"", L"", KVR_PORT_NOT_SET, {}},
        {"all three", File("HT-01", "192.168.0.10", "5000"), L"HT-01", L"192.168.0.10", 5000, {}},
        {"highest port", File("a", "1.2.3.4", "65535"), L"a", L"1.2.3.4", 65535, {}},
        {"port 70000", File("a", "1.2.3.4", "70000"), L"a", L"1.2.3.4", KVR_PORT_NOT_SET,
         {QueryError("Server", "Port", "value(70000)")}},
        {"port -1", File("a", "1.2.3.4", "-1"), L"a", L"1.2.3.4", KVR_PORT_NOT_SET,
         {QueryError("Server", "Port", "value(-1)")}},
        {"empty port", File("a", "1.2.3.4", ""), L"a", L"1.2.3.4", KVR_PORT_NOT_SET, {}},
        {"no port key", "[Device]\r\nName=a\r\n[Server]\r\nIPAddress=1.2.3.4\r\n", L"a", L"1.2.3.4",
         KVR_PORT_NOT_SET, {}},
        {"port of letters", File("a", "1.2.3.4", "http"), L"a", L"1.2.3.4", 0, {}},
        {"name of 32 characters", File(std::string(32, 'n'), "1.2.3.4", "1"), std::wstring(32, L'n'), L"1.2.3.4", 1,
         {}},
        {"name of 33 characters", File(std::string(33, 'n'), "1.2.3.4", "1"), L"", L"1.2.3.4", 1,
         {QueryError("Device", "Name", "size(34)")}},
        {"empty name", File("", "1.2.3.4", "1"), L"", L"1.2.3.4", 1, {}},
        {"address of three pieces", File("a", "1.2.3", "1"), L"a", L"", 1,
         {QueryError("Server", "IPAddress", "value(1.2.3)")}},
        {"address with a doubled dot", File("a", "1..2.3.4", "1"), L"a", L"1..2.3.4", 1, {}},
        {"address piece of 256", File("a", "1.2.3.256", "1"), L"a", L"", 1,
         {QueryError("Server", "IPAddress", "value(1.2.3.256)")}},
        {"address of 16 characters", File("a", "192.168.100.1000", "1"), L"a", L"", 1, {}},
        {"empty address", File("a", "", "1"), L"a", L"", 1, {}},
        {"everything wrong at once", File(std::string(40, 'n'), "1.2.3", "-7"), L"", L"", KVR_PORT_NOT_SET,
         {QueryError("Device", "Name", "size(41)"), QueryError("Server", "IPAddress", "value(1.2.3)"),
          QueryError("Server", "Port", "value(-7)")}},
        {"sections in the other order, comments", "; terminal settings\r\n[Server]\r\nIPAddress=10.1.1.1\r\n\r\nPort=80\r\n[Device]\r\nName=dev\r\n",
         L"dev", L"10.1.1.1", 80, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(SETTINGS.c_str());
        if (c.file != NO_FILE)
            Store(c.file);
        CKVREnv env;
        // Old values in the members show that ReadSettings resets what it can't read: with no
        // file, the name must come back empty and not as "stale".
        wcscpy(env.m_szName, L"stale");
        wcscpy(env.m_szIPAddress, L"stale");
        env.m_nPort = 1234;
        TestSupport::Journal journal;
        // TRUE is expected in each case, even without a file or with three bad values, so the
        // result doesn't tell a caller whether anything was read. The members do.
        EXPECT_TRUE(env.ReadSettings());
        EXPECT_EQ(c.wantName, std::wstring(env.m_szName));
        EXPECT_EQ(c.wantAddress, std::wstring(env.m_szIPAddress));
        EXPECT_EQ(c.wantPort, env.m_nPort);
        EXPECT_THAT(Errors(journal), ElementsAreArray(c.wantErrors));
        EXPECT_THAT(Events(journal), IsEmpty());
        EXPECT_EQ(c.file, ReadBytes(SETTINGS));   // reading creates and changes nothing
    }
}

TEST_F(KVREnvStore, AddressRule)
{
    // The rule these cases pin down is four non-empty pieces between dots, none above 255. Empty
    // pieces don't count, so "1..2.3.4" and ".1.2.3.4." have four and pass, while "...." has none.
    // Letters, signs and spaces don't disqualify a piece.
    const struct {
        const wchar_t* text;
        BOOL valid;
    } cases[] = {
        {L"0.0.0.0", TRUE},          {L"255.255.255.255", TRUE}, {L"1.2.3.256", FALSE},
        {L"1.2.3", FALSE},           {L"1.2.3.4.5", FALSE},      {L"", FALSE},
        {L"1..2.3.4", TRUE},         {L".1.2.3.4.", TRUE},       {L"....", FALSE},
        {L" 1. 2.+3.4", TRUE},       {L"-1.2.3.4", TRUE},        {L"a.b.c.d", TRUE},
        {L"1.2.3.4x", TRUE},         {L"1.2.3.99999", FALSE},    {L"1.2.3.04", TRUE},
        {L"1.2.3.4.", TRUE},         {L"1.2.3.9999999999", FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TestSupport::Utf8(c.text));
        EXPECT_EQ(c.valid, CKVREnv::IsValidIPAddress(c.text));
    }
}

// A listener on one loopback address (all of 127/8 is loopback), and whether a
// connection arrived there.
class Listener {
public:
    // Winsock must have been started before this runs. Port 0 lets the system pick a free port. A
    // failure isn't thrown; the caller has to ask Listening().
    Listener(const char* address, u_short port)
    {
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = inet_addr(address);   // the tests' own, canonical addresses
        m_listening = bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                      listen(m_socket, 4) == 0;
        int len = sizeof(addr);
        // Reads back the port actually bound, which is not known beforehand when 0 was asked for.
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~Listener() { closesocket(m_socket); }

    bool Listening() const { return m_listening; }
    u_short Port() const { return m_port; }

    // Whether a connection waits to be taken (the client has gone on by then: a
    // connection is made by the system before it is accepted).
    bool Reached()
    {
        // A listening socket counts as readable while a connection is pending. The zero timeout
        // makes this a poll that doesn't wait, so it has to be asked after the client's attempt is
        // over. Winsock ignores the first argument of select.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_socket, &set);
        timeval none = {0, 0};
        return select(0, &set, NULL, NULL, &none) == 1;
    }

private:
    SOCKET m_socket;
    bool m_listening = false;
    u_short m_port = 0;
};

// What the user typed and the dialog stored is read as decimal octets when the download
// connects: "010" is ten, not octal eight, and "009" is nine rather than unreadable.
TEST_F(KVREnvStore, AStoredAddressWithLeadingZerosReachesTheServerOfItsDecimalOctets)
{
    WSADATA wsa;
    // Comes before the first Listener, whose constructor already needs sockets.
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    const struct {
        const char* stored;
        const char* server;   // where it must arrive
        const char* octal;    // where inet_addr would have sent it, if anywhere
    } cases[] = {
        {"127.0.0.010", "127.0.0.10", "127.0.0.8"},
        {"127.000.000.009", "127.0.0.9", NULL},
        {"127.0.0.08", "127.0.0.8", NULL},
        {"127.0.0.1", "127.0.0.1", NULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Listener server(c.server, 0);
        ASSERT_TRUE(server.Listening());
        Listener decoy(c.octal ? c.octal : "127.0.0.2", server.Port());
        ASSERT_TRUE(decoy.Listening()) << "port " << server.Port() << " is taken on the other address";
        Store(File("dev", c.stored, std::to_string(server.Port())));
        CKVREnv env;
        ASSERT_TRUE(env.ReadSettings());
        // The leading zeros must survive the read; turning them into decimal octets is left to the
        // connecting side.
        EXPECT_EQ(c.stored, TestSupport::Utf8(env.m_szIPAddress)) << "kept as it was typed";

        CKVRSock sock;
        sock.SetTimings(2, 300, 300);
        sock.SetDevice(L"T1", 7);
        ASSERT_TRUE(sock.SetServer(env.m_szIPAddress, static_cast<UINT>(env.m_nPort)));
        TestSupport::Journal journal;
        // Nobody answers the request: the connection is made, the reply never comes.
        EXPECT_EQ(static_cast<DWORD>(KVR_ERR_RECV), sock.Download(NULL));
        // One attempt means the first address tried was the right one, and that the missing reply
        // did not cause another connection.
        EXPECT_EQ(1, sock.ConnectAttempts());
        EXPECT_TRUE(server.Reached());
        EXPECT_FALSE(decoy.Reached());
        // Goes through the calls of every tag, not just those LogCalls keeps, so that a failed
        // address conversion or connect is noticed whichever component logged it.
        for (const TestSupport::MoLogCall& call : TestSupport::MoLogCalls(journal)) {
            EXPECT_EQ(std::string::npos, call.detail.find("] inet_addr(")) << call.detail;
            EXPECT_EQ(std::string::npos, call.detail.find("] connect(")) << call.detail;
        }
    }
    WSACleanup();
}

// wcscpy checks no length, so the caller must pass texts that fit the arrays. The longest used
// here are a name of 32 characters and an address of 14.
void SetMembers(CKVREnv* env, const wchar_t* name, const wchar_t* address, int port)
{
    wcscpy(env->m_szName, name);
    wcscpy(env->m_szIPAddress, address);
    env->m_nPort = port;
}

TEST_F(KVREnvStore, WriteSettingsFromNothingCreatesTheFolderAndFiveLines)
{
    // The folder may hold other programs' settings: move it aside, not away.
    const std::wstring aside = SETTINGS_DIR + L".aside";
    // The move also fails when there is no such folder, and then there is nothing to put back. The
    // assertion below tells that apart from a folder that could not be moved, and stops before the
    // cleanup can touch it.
    bool moved = MoveFileW(SETTINGS_DIR.c_str(), aside.c_str()) != FALSE;
    ASSERT_FALSE(Exists(SETTINGS_DIR));

    CKVREnv env;
    SetMembers(&env, L"HT-01", L"192.168.0.10", 5000);
    TestSupport::Journal journal;
    EXPECT_TRUE(env.WriteSettings());
    // Read now and compared at the very end, after the cleanup. The checks in between are EXPECTs,
    // which don't leave the test, so the folder moved aside is put back even when one fails.
    std::string bytes = ReadBytes(SETTINGS);
    EXPECT_THAT(Errors(journal), IsEmpty());
    EXPECT_THAT(Events(journal), ElementsAre(SAVED));

    DeleteFileW(SETTINGS.c_str());
    // Removes just an empty folder, hence the file goes first. The new folder must be gone before
    // the old one can take its name again.
    RemoveDirectoryW(SETTINGS_DIR.c_str());
    if (moved) {
        EXPECT_TRUE(MoveFileW(aside.c_str(), SETTINGS_DIR.c_str()));
    }
    EXPECT_EQ("[Device]\r\nName=HT-01\r\n[Server]\r\nPort=5000\r\nIPAddress=192.168.0.10\r\n", bytes);
}

TEST_F(KVREnvStore, WriteSettingsRewritesInPlaceAndReadsBack)
{
    // The comment, the blank line, the unknown keys Timeout and Model, and the reversed order of
    // sections and keys must all outlast the save; just the text after the three known keys may
    // change.
    Store("; terminal 7\r\n[Server]\r\nTimeout=30\r\nIPAddress=10.0.0.1\r\n\r\nPort=80\r\n[Device]\r\nName=old name\r\nModel=X\r\n");
    CKVREnv env;
    const std::wstring name32(32, L'z');
    SetMembers(&env, name32.c_str(), L"172.16.254.100", 65535);
    TestSupport::Journal journal;
    EXPECT_TRUE(env.WriteSettings());
    EXPECT_EQ("; terminal 7\r\n[Server]\r\nTimeout=30\r\nIPAddress=172.16.254.100\r\n\r\nPort=65535\r\n[Device]\r\nName="
                  + std::string(32, 'z') + "\r\nModel=X\r\n",
              ReadBytes(SETTINGS));
    EXPECT_THAT(Events(journal), ElementsAre(SAVED));

    // A second object, so the values checked come from the file and not from the members that were
    // just written.
    CKVREnv again;
    EXPECT_TRUE(again.ReadSettings());
    EXPECT_EQ(name32, std::wstring(again.m_szName));
    EXPECT_STREQ(L"172.16.254.100", again.m_szIPAddress);
    EXPECT_EQ(65535, again.m_nPort);

    // Shorter values shorten the file; an empty name stays an empty value.
    SetMembers(&env, L"", L"1.2.3.4", 1);
    EXPECT_TRUE(env.WriteSettings());
    EXPECT_EQ("; terminal 7\r\n[Server]\r\nTimeout=30\r\nIPAddress=1.2.3.4\r\n\r\nPort=1\r\n[Device]\r\nName=\r\nModel=X\r\n",
              ReadBytes(SETTINGS));
}

TEST_F(KVREnvStore, AFailedValueIsLoggedTheOthersAreWrittenAndTheSaveIsLogged)
{
    Store(File("old", "1.1.1.1", "1"));
    CKVREnv env;
    // A line break can't be stored in a line; the engine refuses the value.
    SetMembers(&env, L"two\r\nlines", L"2.2.2.2", 2);
    TestSupport::Journal journal;
    // FALSE reports that at least one value failed, not that the file is untouched: the name stays
    // "old" while address and port are the new ones, and the save is still logged.
    EXPECT_FALSE(env.WriteSettings());
    EXPECT_THAT(Errors(journal),
                ElementsAre("IniSetValue(" + PATH_TEXT + "), section(Device), key(Name), value(two\r\nlines)"));
    EXPECT_THAT(Events(journal), ElementsAre(SAVED));
    EXPECT_EQ(File("old", "2.2.2.2", "2"), ReadBytes(SETTINGS));
}

TEST_F(KVREnvStore, WriteSettingsGivesUpWhenTheFileIsOpenElsewhere)
{
    const std::string before = File("old", "1.1.1.1", "1");
    Store(before);
    // This handle shares reading but not writing, so an open that asks for write access is refused
    // while it exists.
    HANDLE reader = CreateFileW(SETTINGS.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    CKVREnv env;
    SetMembers(&env, L"new", L"2.2.2.2", 2);
    TestSupport::Journal journal;
    EXPECT_FALSE(env.WriteSettings());
    // Closed before the checks that follow, and in time for TearDown, whose delete would fail
    // while a handle without delete sharing is open.
    CloseHandle(reader);
    EXPECT_THAT(Errors(journal), ElementsAre("IniOpen(" + PATH_TEXT + "), WriteSettings"));
    EXPECT_THAT(Events(journal), IsEmpty());   // no "SAVE INI FILE" without an open file
    EXPECT_EQ(before, ReadBytes(SETTINGS));
}

TEST_F(KVREnvStore, ReadSettingsSharesWithReadersNotWithWriters)
{
    Store(File("dev", "1.2.3.4", "10"));
    // Both sides must agree to share. The second case permits everything the store needs, yet the
    // store's own open doesn't tolerate a writer, so the read is refused all the same.
    const struct {
        const char* name;
        DWORD access;
        DWORD share;
        bool readable;
    } cases[] = {
        {"another reader", GENERIC_READ, FILE_SHARE_READ, true},
        {"a writer that shares", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"an editor that shares nothing", GENERIC_READ | GENERIC_WRITE, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE other = CreateFileW(SETTINGS.c_str(), c.access, c.share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, other);
        CKVREnv env;
        TestSupport::Journal journal;
        // A file that can't be opened is treated like a missing one: the result is TRUE, the
        // members are empty or KVR_PORT_NOT_SET, and nothing is logged.
        EXPECT_TRUE(env.ReadSettings());
        // Must be closed within the pass, or the next case could not open the file with its own
        // access.
        CloseHandle(other);
        EXPECT_EQ(c.readable ? L"dev" : L"", std::wstring(env.m_szName));
        EXPECT_EQ(c.readable ? 10 : KVR_PORT_NOT_SET, env.m_nPort);
        EXPECT_THAT(Errors(journal), IsEmpty());
    }
}

TEST_F(KVREnvStore, TheEngineHoldsTheSettingsFileAsTheStoreOpensIt)
{
    Store(File("dev", "1.2.3.4", "10"));
    // Editing, as WriteSettings opens it: nobody else gets in.
    INIFILE* ini = IniOpen(SETTINGS.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    CKVREnv env;
    TestSupport::Journal journal;
    EXPECT_TRUE(env.ReadSettings());
    EXPECT_EQ(KVR_PORT_NOT_SET, env.m_nPort);
    EXPECT_FALSE(env.WriteSettings());
    // Checked here because the second refused write further down would add another line.
    EXPECT_THAT(Errors(journal), ElementsAre("IniOpen(" + PATH_TEXT + "), WriteSettings"));
    IniClose(ini);
    // Reading, as ReadSettings opens it: other readers get in, writers don't.
    ini = IniOpen(SETTINGS.c_str(), GENERIC_READ);
    ASSERT_NE(nullptr, ini);
    EXPECT_TRUE(env.ReadSettings());
    EXPECT_EQ(10, env.m_nPort);
    EXPECT_FALSE(env.WriteSettings());
    IniClose(ini);
    // Shows that the first refused write left the file alone, as the members were then unset. By
    // the second one they equal the file's values, so there the FALSE result is the proof.
    EXPECT_EQ(File("dev", "1.2.3.4", "10"), ReadBytes(SETTINGS));
}

}  // namespace
