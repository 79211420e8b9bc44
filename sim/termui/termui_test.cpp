// Acting as a user: message boxes read and answered, dialogs found.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TermUi.h"

using namespace TermUi;

namespace {

const DWORD WAIT_MS = 10000;

struct BoxCase {
    const wchar_t* text;
    UINT style;
    int answer;                    // 0: no answer planned
    std::vector<int> buttons;
    int returned;                  // what MessageBox gives its caller
    bool expected;
};

// Each box is shown by this thread, so the moment MessageBox returns is the moment its
// owner goes on: the answerer's record must hold the box by then, without waiting.
TEST(MessageBoxAnswerer, EveryBoxIsRecordedByTheTimeItsOwnerGoesOn)
{
    const std::vector<BoxCase> cases = {
        {L"plain OK", MB_OK, IDOK, {IDOK}, IDOK, true},
        {L"OK or Cancel,\nCancel taken", MB_OKCANCEL, IDCANCEL, {IDOK, IDCANCEL}, IDCANCEL, true},
        {L"yes or no, no taken", MB_YESNO | MB_ICONQUESTION, IDNO, {IDYES, IDNO}, IDNO, true},
        {L"OK or Cancel, OK taken", MB_OKCANCEL | MB_ICONEXCLAMATION, IDOK, {IDOK, IDCANCEL}, IDOK, true},
        // No answer left: closed with its first button, and marked as not planned.
        {L"one box too many", MB_OKCANCEL, 0, {IDOK, IDCANCEL}, IDOK, false},
    };
    std::vector<int> answers;
    for (const BoxCase& c : cases)
        if (c.answer)
            answers.push_back(c.answer);

    // Repeated, so that an answer that overtakes its record shows up at least once.
    const int ROUNDS = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        MessageBoxAnswerer answerer(answers);
        for (size_t i = 0; i < cases.size(); ++i) {
            const BoxCase& c = cases[i];
            SCOPED_TRACE(testing::Message() << "round " << round << ", box " << i);
            int got = MessageBoxW(NULL, c.text, L"Answerer test", c.style);
            std::vector<ShownBox> boxes = answerer.Boxes();
            ASSERT_EQ(i + 1, boxes.size()) << "the box closed before it was recorded";
            const ShownBox& box = boxes.back();
            EXPECT_EQ(c.returned, got);
            EXPECT_EQ(c.returned, box.pressed);
            EXPECT_EQ(c.expected, box.expected);
            EXPECT_EQ(L"Answerer test", box.caption);
            EXPECT_EQ(std::wstring(c.text), box.text);
            EXPECT_EQ(c.buttons, box.buttons);
            EXPECT_EQ(GetCurrentProcessId(), box.pid);
        }
    }
}

// The hook runs between the record and the press: the box is still open, and already
// in Boxes().
TEST(MessageBoxAnswerer, RecordsABoxBeforePressingItsButton)
{
    MessageBoxAnswerer answerer({IDOK, IDOK});
    std::atomic<int> recordedWhileOpen{0}, calls{0};
    answerer.SetBeforeAnswer([&](const ShownBox& shown) {
        ++calls;
        HWND open = FindWindowW(L"#32770", shown.caption.c_str());
        std::vector<ShownBox> boxes = answerer.Boxes();
        if (open && IsWindowVisible(open) && !boxes.empty() && boxes.back().text == shown.text)
            ++recordedWhileOpen;
    });
    EXPECT_EQ(IDOK, MessageBoxW(NULL, L"first", L"Hook test", MB_OKCANCEL));
    EXPECT_EQ(IDOK, MessageBoxW(NULL, L"second", L"Hook test", MB_OK));
    EXPECT_EQ(2, calls.load());
    EXPECT_EQ(2, recordedWhileOpen.load());
}

// Waiting for a box means waiting for it to close: while it is open its owner is disabled,
// and a press on the owner would be lost. The hook holds the answer back a little, as a
// busy machine does.
TEST(MessageBoxAnswerer, WaitingForABoxEndsOnlyOnceItHasClosed)
{
    MessageBoxAnswerer answerer({IDOK});
    answerer.SetBeforeAnswer([](const ShownBox&) { Sleep(300); });
    std::thread shower = OnDesktopThread([]() { MessageBoxW(NULL, L"slow", L"Close test", MB_OK); });
    ASSERT_TRUE(answerer.WaitForBoxes(1, 10000));
    HWND open = FindWindowW(L"#32770", L"Close test");
    EXPECT_FALSE(open && IsWindowVisible(open)) << "the box was still open";
    shower.join();
}

// A box of another process is left alone when the answerer watches this one; one that
// watches every process (pid 0) answers it.
TEST(MessageBoxAnswerer, AnswersOnlyTheProcessItWatches)
{
    MessageBoxAnswerer other({IDOK}, GetCurrentProcessId() + 4);
    MessageBoxAnswerer any({IDCANCEL}, 0);
    EXPECT_EQ(IDCANCEL, MessageBoxW(NULL, L"for anyone", L"Filter test", MB_OKCANCEL));
    EXPECT_TRUE(other.Boxes().empty());
    ASSERT_EQ(1u, any.Boxes().size());
    EXPECT_EQ(L"for anyone", any.Boxes()[0].text);
}

TEST(WaitForDialog, FindsTheShownDialogOfTheProcessByCaptionAndReadsItsText)
{
    EXPECT_EQ(NULL, WaitForDialog(L"Nothing shows this", GetCurrentProcessId(), 50));

    std::atomic<int> result{0};
    std::thread shower = OnDesktopThread(
        [&]() { result = MessageBoxW(NULL, L"line one\nline two", L"Dialog test", MB_OKCANCEL); });
    HWND box = WaitForDialog(L"Dialog test", GetCurrentProcessId(), WAIT_MS);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(NULL, WaitForDialog(L"Dialog test", GetCurrentProcessId() + 4, 0)) << "another process's";
    EXPECT_EQ(L"Dialog test", WindowText(box));
    EXPECT_EQ(L"line one\nline two", MessageBoxText(box));
    EXPECT_EQ(L"", MessageBoxText(GetDesktopWindow()));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    shower.join();
    EXPECT_EQ(IDCANCEL, result.load());
}

}  // namespace
