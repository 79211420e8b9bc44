// Form06, the selection list, in-process: the rows it opens with, the double-click that
// toggles one entry, the keys that mark and clear them all, what the red key returns and
// the message when nothing is marked, and the column widths of the screen.

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TermUi.h"
#include "formtest.h"
#include "forms/Form06.h"
#include "resource.h"

using namespace FormTest;

namespace {

// A circle, U+25CB, which a marked row shows in column 0; an unmarked row has an empty text there.
const std::wstring MARK = L"\x25CB";

std::wstring RowText(HWND hForm, int nRow, int nColumn)
{
    // Zeroed, so a row or column that gives no text reads as empty. The list writes straight into
    // this buffer, which works because the form runs in the test's own process.
    wchar_t text[256] = {};
    LVITEMW item = {};
    // LVM_GETITEMTEXT takes the row from wParam and the column from iSubItem; no mask has to be
    // set.
    item.iSubItem = nColumn;
    item.pszText = text;
    item.cchTextMax = 256;
    SendDlgItemMessageW(hForm, IDC_F06_LIST, LVM_GETITEMTEXTW, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(&item));
    return text;
}

int RowCount(HWND hForm)
{
    return static_cast<int>(SendDlgItemMessageW(hForm, IDC_F06_LIST, LVM_GETITEMCOUNT, 0, 0));
}

std::vector<std::wstring> Column(HWND hForm, int nColumn)
{
    std::vector<std::wstring> texts;
    for (int i = 0; i < RowCount(hForm); ++i)
        texts.push_back(RowText(hForm, i, nColumn));
    return texts;
}

// A double-click on a row as the mouse gives it: press, release, the second press that
// makes the double-click, release.
void DoubleClickRow(HWND hForm, int nRow)
{
    HWND hList = GetDlgItem(hForm, IDC_F06_LIST);
    RECT rc = {};
    // LVM_GETITEMRECT reads the wanted part of the row from rc.left before overwriting it with a
    // coordinate, so this must be set before the message is sent.
    rc.left = LVIR_LABEL;
    SendMessageW(hList, LVM_GETITEMRECT, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(&rc));
    LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    // Posted, so the four messages pass through the queue in order as mouse input does. The
    // function returns before they are handled, and callers need WaitIdle before looking at the
    // marks.
    PostMessageW(hList, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(hList, WM_LBUTTONUP, 0, at);
    // Sent as a double-click message outright, because the system doesn't combine posted button
    // presses into one.
    PostMessageW(hList, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageW(hList, WM_LBUTTONUP, 0, at);
}

// The notification alone, as the list sends it whatever the mouse did.
void SendDoubleClickNotification(HWND hForm)
{
    NMITEMACTIVATE nm = {};
    nm.hdr.hwndFrom = GetDlgItem(hForm, IDC_F06_LIST);
    nm.hdr.idFrom = IDC_F06_LIST;
    nm.hdr.code = NM_DBLCLK;
    // -1 means that no row was hit. The message is sent, not posted, so the form has handled it by
    // the time the function returns.
    nm.iItem = -1;
    SendMessageW(hForm, WM_NOTIFY, IDC_F06_LIST, reinterpret_cast<LPARAM>(&nm));
}

std::vector<int> Flags(const std::vector<SELECT_ITEM>& items)
{
    std::vector<int> flags;
    for (const SELECT_ITEM& item : items)
        flags.push_back(item.nFlag);
    return flags;
}

// Builds entries from flag and name, in that order: ThreeItems(1, 0, 1) marks Alpha and Gamma. The
// names are literals, so the pointers stay valid however the vector is copied.
std::vector<SELECT_ITEM> ThreeItems(int a, int b, int c)
{
    return {{a, L"Alpha"}, {b, L"Beta code"}, {c, L"Gamma(3 state)"}};
}

using Form06 = FormTestBase;

}  // namespace

TEST_F(Form06, OpensWithTheMarksAndNamesAndRedReturnsHowManyAreMarked)
{
    std::vector<SELECT_ITEM> items = ThreeItems(1, 0, 1);
    CRivolta_Form06 form;
    std::vector<std::wstring> marks, names;
    DWORD exStyle = 0;
    BOOL headerEnabled = TRUE;
    TermUi::MessageBoxAnswerer answerer({IDOK});
    int result = -1;
    // SelectItems returns only when the form has closed, so its count is captured by reference
    // while the second function drives the open form. The INT_PTR(0) merely satisfies RunForm and
    // is not the result under test.
    RunForm([&] { result = form.SelectItems(items.data(), 3); return INT_PTR(0); }, IDC_F06_LIST, [&](HWND hForm) {
        marks = Column(hForm, 0);
        names = Column(hForm, 1);
        exStyle = static_cast<DWORD>(SendDlgItemMessageW(hForm, IDC_F06_LIST, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
        HWND hHeader = reinterpret_cast<HWND>(SendDlgItemMessageW(hForm, IDC_F06_LIST, LVM_GETHEADER, 0, 0));
        headerEnabled = IsWindowEnabled(hHeader);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ((std::vector<std::wstring>{MARK, L"", MARK}), marks);
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Beta code", L"Gamma(3 state)"}), names);
    // Compares the whole style value, so an additional extended style fails as well.
    EXPECT_EQ(static_cast<DWORD>(LVS_EX_FULLROWSELECT), exStyle);
    EXPECT_FALSE(headerEnabled) << "the columns can't be clicked or resized";
    EXPECT_EQ(2, result);
    EXPECT_TRUE(answerer.Boxes().empty()) << "no message while something is marked";
    EXPECT_EQ((std::vector<int>{1, 0, 1}), Flags(items)) << "finishing changes no mark";
}

TEST_F(Form06, ADoubleClickTogglesTheRowAndWritesItsEntry)
{
    std::vector<SELECT_ITEM> items = ThreeItems(1, 0, 1);
    // The steps build on each other: each row of marks and flags is the state after all steps so
    // far. Row 0 is toggled twice and returns to its start, then row 1 goes on and row 2 off. The
    // bare notification comes first, before a click has selected a row.
    struct Step {
        int row;   // -1: the notification while no row carries the selection mark
        std::vector<std::wstring> marks;
        std::vector<int> flags;
    } steps[] = {
        {-1, {MARK, L"", MARK}, {1, 0, 1}},
        {0, {L"", L"", MARK}, {0, 0, 1}},
        {0, {MARK, L"", MARK}, {1, 0, 1}},
        {1, {MARK, MARK, MARK}, {1, 1, 1}},
        {2, {MARK, MARK, L""}, {1, 1, 0}},
    };
    CRivolta_Form06 form;
    std::vector<std::vector<std::wstring>> marks;
    std::vector<std::vector<int>> flags;
    int result = -1;
    RunForm([&] { result = form.SelectItems(items.data(), 3); return INT_PTR(0); }, IDC_F06_LIST, [&](HWND hForm) {
        for (const Step& step : steps) {
            if (step.row < 0)
                SendDoubleClickNotification(hForm);
            else
                DoubleClickRow(hForm, step.row);
            ASSERT_TRUE(WaitIdle(hForm));
            marks.push_back(Column(hForm, 0));
            // Read while the form is still open, which shows that a toggle writes the caller's
            // entry at once and not only when the form finishes.
            flags.push_back(Flags(items));
        }
        PostAppKey(hForm, 1);
    });
    // A failed assertion inside the callback leaves only the callback, so the number of recorded
    // steps is checked before they are compared.
    ASSERT_EQ(sizeof(steps) / sizeof(steps[0]), marks.size());
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(steps[i].marks, marks[i]) << "step " << i << ", row " << steps[i].row;
        EXPECT_EQ(steps[i].flags, flags[i]) << "step " << i << ", row " << steps[i].row;
    }
    // The last step leaves flags 1, 1, 0, hence two marked.
    EXPECT_EQ(2, result);
}

TEST_F(Form06, BlueMarksAllGreenClearsAllYellowDoesNothing)
{
    // Starts mixed, so the first press of key 2 has to set two entries and leave the marked one
    // marked, rather than toggle them.
    std::vector<SELECT_ITEM> items = ThreeItems(0, 1, 0);
    struct Step {
        int key;      // application key 2, 3 or 4
        bool button;  // pressed as its button rather than its key
        // Key 4 is pressed once with everything marked and once with everything clear, so an
        // effect in either direction would show.
        std::vector<int> flags;
    } steps[] = {
        {2, false, {1, 1, 1}}, {4, false, {1, 1, 1}}, {3, false, {0, 0, 0}}, {4, true, {0, 0, 0}},
        {2, true, {1, 1, 1}},  {3, true, {0, 0, 0}},
    };
    CRivolta_Form06 form;
    std::vector<std::vector<int>> flags;
    std::vector<std::vector<std::wstring>> marks;
    TermUi::MessageBoxAnswerer answerer({IDOK});
    int result = -1;
    RunForm([&] { result = form.SelectItems(items.data(), 3); return INT_PTR(0); }, IDC_F06_LIST, [&](HWND hForm) {
        for (const Step& step : steps) {
            if (step.button)
                PostPress(hForm, IDC_F06_RED + step.key - 1);
            else
                PostAppKey(hForm, step.key);
            ASSERT_TRUE(WaitIdle(hForm));
            flags.push_back(Flags(items));
            marks.push_back(Column(hForm, 0));
        }
        // The steps end with nothing marked, which would bring up the message on finishing.
        // Marking all again first gives a result of 3 and no box.
        PostPress(hForm, IDC_F06_BLUE);
        PostPress(hForm, IDC_F06_RED);
    });
    ASSERT_EQ(sizeof(steps) / sizeof(steps[0]), flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
        EXPECT_EQ(steps[i].flags, flags[i]) << "step " << i << ", key " << steps[i].key;
        std::vector<std::wstring> shown;
        for (int f : steps[i].flags)
            shown.push_back(f ? MARK : L"");
        EXPECT_EQ(shown, marks[i]) << "step " << i << ", key " << steps[i].key;
    }
    EXPECT_EQ(3, result);
    EXPECT_TRUE(answerer.Boxes().empty());
}

TEST_F(Form06, RedWithNothingMarkedShowsTheMessageAndReturnsZero)
{
    struct Case {
        const char* name;
        // An empty vector tests a count of 0, where data() may be null; the form still has to
        // open, with no rows, and end in the same message.
        std::vector<SELECT_ITEM> items;
    } cases[] = {
        {"all unmarked", ThreeItems(0, 0, 0)},
        {"no entries", {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRivolta_Form06 form;
        TermUi::MessageBoxAnswerer answerer({IDOK});
        int rows = -1;
        bool closedAfterBox = false;
        int result = -1;
        RunForm([&] { result = form.SelectItems(c.items.data(), static_cast<int>(c.items.size())); return INT_PTR(0); },
                IDC_F06_LIST, [&](HWND hForm) {
                    rows = RowCount(hForm);
                    PostAppKey(hForm, 1);
                    // Waits for the box before watching the window, so that closedAfterBox can
                    // only describe a close that follows the message.
                    ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
                    closedAfterBox = TermUi::WaitUntil([&] { return !IsWindow(hForm); }, WAIT_MS);
                });
        EXPECT_EQ(static_cast<int>(c.items.size()), rows);
        EXPECT_EQ(0, result);
        EXPECT_TRUE(closedAfterBox) << "the list closes after the message";
        std::vector<TermUi::ShownBox> boxes = answerer.Boxes();
        // Stops here unless there is exactly one box, as the checks below read boxes[0].
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(L"Symbologies", boxes[0].caption);
        EXPECT_EQ(L"No symbology is marked.\nThe default symbologies are used.", boxes[0].text);
    }
}

TEST_F(Form06, ScreenColumnWidthsFollowTheScreenWidth)
{
    // The two screens 480 wide use columns twice as wide as the others: 160 and 280 against 80 and
    // 140.
    struct Case {
        int screenType;
        int mark, name;
    } cases[] = {
        {RIVOLTA_SCREEN_OTHER, 80, 140},
        {RIVOLTA_SCREEN_480x640, 160, 280},
        {RIVOLTA_SCREEN_240x400, 80, 140},
        {RIVOLTA_SCREEN_480x800, 160, 280},
    };
    CRivolta_FormHelper::DetectScreenType();
    int type = CRivolta_FormHelper::GetScreenType();
    // Only the row for the screen the test runs on is checked. A screen type that isn't in the
    // table leaves this null and fails the assertion below instead of passing unchecked.
    const Case* expected = NULL;
    for (const Case& c : cases)
        if (c.screenType == type)
            expected = &c;
    ASSERT_NE(nullptr, expected);
    std::vector<SELECT_ITEM> items = ThreeItems(1, 1, 1);
    CRivolta_Form06 form;
    int mark = 0, name = 0;
    RunForm([&] { form.SelectItems(items.data(), 3); return INT_PTR(0); }, IDC_F06_LIST, [&](HWND hForm) {
        mark = static_cast<int>(SendDlgItemMessageW(hForm, IDC_F06_LIST, LVM_GETCOLUMNWIDTH, 0, 0));
        name = static_cast<int>(SendDlgItemMessageW(hForm, IDC_F06_LIST, LVM_GETCOLUMNWIDTH, 1, 0));
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ(expected->mark, mark) << "screen type " << type;
    EXPECT_EQ(expected->name, name) << "screen type " << type;
}
