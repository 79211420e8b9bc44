// Form05, the symbology selection and reading test, in-process against the imager
// stand-in: the list in both orders and what the form sends for it when it opens, the
// read check it borrows and gives back, the variant title, the selection list's result
// (nothing left marked brings the defaults back), and the reading test: released at
// once, held over quick codes for the full ten seconds, and reads that fail.

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Kestova.h>
#include <KestovaState.h>

#include "RivoltaDriver.h"
#include "TermUi.h"
#include "formtest.h"
#include "forms/Form05.h"
#include "resource.h"

using namespace FormTest;
using TestSupport::Journal;

namespace {

// What the form sends for each symbology, the enable flag written as %d.
struct SetterCall {
    const wchar_t* name;
    // A printf format in which each %d takes the entry's mark. AztecMesa has six of them and no
    // other format has more, which is why SetterCalls passes the mark six times.
    const char* call;
};
// The order here doesn't matter, because SetterCalls follows the order of the list it is given.
// The names must match the form's names character for character: a list entry without a row here
// yields no call, and the comparison then comes out one short.
const SetterCall SETTER_CALLS[] = {
    {L"Code39", "KSVSetCode39(%d,2,48,0,0,0,0)"},
    {L"Codabar(NW-7)", "KSVSetCodabar(%d,2,60,0,0,0)"},
    {L"EAN-8/JAN-8", "KSVSetEAN8(%d,0,0,0,0,0)"},
    {L"EAN-13/JAN-13", "KSVSetEAN13(%d,0,0,0,0,0)"},
    {L"UPC-A", "KSVSetUPCA(%d,0,0,0,0,0,1)"},
    {L"UPC-E", "KSVSetUPCE(%d,0,0,0,0,0,0,0)"},
    {L"QR", "KSVSetQR(%d,1,3500)"},
    {L"Code93", "KSVSetCode93(%d,0,80)"},
    {L"PDF417", "KSVSetPDF417(%d,1,2750)"},
    {L"DataMatrix", "KSVSetDataMatrix(%d,1,1500)"},
    {L"Chinese Sensible Code (Han Xin)", "KSVSetHanXin(%d,1,6000)"},
    {L"Australian Postal(4 state)", "KSVSetAustralianPostal(%d)"},
    {L"Aztec", "KSVSetAztec(%d,1,3750)"},
    {L"AztecMesa", "KSVSetAztecMesa(%d,%d,%d,%d,%d,%d)"},
    {L"British Postal(4 state)", "KSVSetBritishPostal(%d)"},
    {L"Canadian Postal(4 state)", "KSVSetCanadianPostal(%d)"},
    {L"Codablock F", "KSVSetCodablockF(%d,0,2048)"},
    {L"Code11", "KSVSetCode11(%d,4,80,1)"},
    {L"Code128", "KSVSetCode128(%d,0,80)"},
    {L"Code32", "KSVSetCode32(%d)"},
    {L"Code49", "KSVSetCode49(%d,1,81)"},
    {L"GS1-Databar/Composite", "KSVSetGS1DatabarComposite(%d,1,2435,0)"},
    {L"Dutch Postal", "KSVSetDutchPostal(%d)"},
    {L"IATA", "KSVSetIATA(%d,4,80)"},
    {L"ITF(Interleaved 2 of 5)", "KSVSetITF(%d,4,80,0,0)"},
    {L"ISBT", "KSVSetISBT(%d)"},
    {L"Japanese Postal", "KSVSetJapanesePostal(%d)"},
    {L"Maxicode", "KSVSetMaxicode(%d,1,150,0)"},
    {L"MicroPDF", "KSVSetMicroPDF(%d,1,2750)"},
    {L"MSI", "KSVSetMSI(%d,4,48,0)"},
    {L"Planet Code", "KSVSetPlanetCode(%d,0)"},
    {L"Postnet", "KSVSetPostnet(%d,0)"},
    {L"RSS", "KSVSetRSS(%d,1,80)"},
    {L"TLC39", "KSVSetTLC39(%d)"},
};

// The 23 names that follow the 11 language-dependent ones in both orders, none marked by default;
// 11 + 23 makes the 34 the tests count on.
const std::vector<std::wstring> TAIL = {
    L"Australian Postal(4 state)", L"Aztec", L"AztecMesa", L"British Postal(4 state)", L"Canadian Postal(4 state)",
    L"Codablock F", L"Code11", L"Code128", L"Code32", L"Code49", L"GS1-Databar/Composite", L"Dutch Postal", L"IATA",
    L"ITF(Interleaved 2 of 5)", L"ISBT", L"Japanese Postal", L"Maxicode", L"MicroPDF", L"MSI", L"Planet Code",
    L"Postnet", L"RSS", L"TLC39",
};

// A SELECT_ITEM in comparable form: it holds its own copy of the name, so whole lists can be
// compared by text and mark, where the item itself has only a pointer.
struct Entry {
    std::wstring name;
    int mark;
    bool operator==(const Entry& o) const { return name == o.name && mark == o.mark; }
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry.
// A failed list comparison then prints entries such as Code39=1 instead of raw bytes.
void PrintTo(const Entry& e, std::ostream* os) { *os << TestSupport::Utf8(e.name) << "=" << e.mark; }

// The list as the language's defaults give it.
std::vector<Entry> Defaults(int nLanguage)
{
    // Japanese has an order of its own and every other language index shares the second one. The
    // two differ in marks as well as order: Code39 and QR are marked only for Japanese, PDF417,
    // DataMatrix and Han Xin only for the others.
    std::vector<Entry> list;
    if (nLanguage == RIVOLTA_LANG_JAPANESE)
        list = {{L"Code39", 1}, {L"Codabar(NW-7)", 1}, {L"EAN-8/JAN-8", 1}, {L"EAN-13/JAN-13", 1},
                {L"UPC-A", 1},  {L"UPC-E", 1},         {L"QR", 1},          {L"Code93", 0},
                {L"PDF417", 0}, {L"DataMatrix", 0},    {L"Chinese Sensible Code (Han Xin)", 0}};
    else
        list = {{L"Code39", 0}, {L"Codabar(NW-7)", 1}, {L"EAN-8/JAN-8", 1},
                {L"EAN-13/JAN-13", 1}, {L"UPC-A", 1}, {L"UPC-E", 1}, {L"PDF417", 1}, {L"DataMatrix", 1},
                {L"Chinese Sensible Code (Han Xin)", 1}, {L"QR", 0}, {L"Code93", 0}};
    for (const std::wstring& name : TAIL)
        list.push_back({name, 0});
    return list;
}

// The setter calls a list makes, in its order.
std::vector<std::string> SetterCalls(const std::vector<Entry>& list)
{
    std::vector<std::string> calls;
    for (const Entry& entry : list) {
        for (const SetterCall& s : SETTER_CALLS) {
            // Compares characters, not pointers, as the left side is a std::wstring.
            if (entry.name == s.name) {
                char text[128];
                // Arguments beyond those the format uses are ignored, so one call serves every
                // row. Code39 with mark 0 gives "KSVSetCode39(0,2,48,0,0,0,0)", and AztecMesa with
                // mark 1 gives "KSVSetAztecMesa(1,1,1,1,1,1)".
                snprintf(text, sizeof(text), s.call, entry.mark, entry.mark, entry.mark, entry.mark, entry.mark,
                         entry.mark);
                calls.push_back(text);
            }
        }
    }
    return calls;
}

bool IsSetter(const std::string& call)
{
    for (const SetterCall& s : SETTER_CALLS) {
        // The head runs up to and including the parenthesis: for KSVSetQR the parenthesis is at
        // index 8, so 9 characters are taken. Without it "KSVSetAztec" would also match a call to
        // KSVSetAztecMesa.
        std::string head(s.call, static_cast<size_t>(strchr(s.call, '(') - s.call + 1));
        // rfind with position 0 can only match at the start, which makes this a prefix test.
        if (call.rfind(head, 0) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> SettersOf(const std::vector<std::string>& calls)
{
    // Keeps the journal's order, so the result can be compared directly with what SetterCalls
    // builds from a list.
    std::vector<std::string> setters;
    for (const std::string& call : calls)
        if (IsSetter(call))
            setters.push_back(call);
    return setters;
}

// Every text a static control is given, recorded on its own thread.
class TextRecorder {
public:
    // Subclasses the control for as long as the recorder lives. The optional onText runs inside
    // the control's window procedure, on the thread that owns the control, so whoever sets the
    // text waits until it returns.
    TextRecorder(HWND hCtrl, std::function<void(const std::wstring&)> onText = nullptr)
        : m_hCtrl(hCtrl), m_onText(std::move(onText))
    {
        // The property goes on before the procedure is swapped, because Proc finds its recorder
        // only through it.
        SetPropW(hCtrl, PROP, this);
        m_prev = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hCtrl, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TextRecorder::Proc)));
    }
    ~TextRecorder()
    {
        // The form may have closed and taken the control with it, and then there is nothing to
        // restore.
        if (IsWindow(m_hCtrl)) {
            // The old procedure returns before the property goes. In the other order, a message
            // arriving in between would reach Proc without a recorder and be handled by
            // DefWindowProcW instead of the control.
            SetWindowLongPtrW(m_hCtrl, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_prev));
            RemovePropW(m_hCtrl, PROP);
        }
    }
    std::vector<std::wstring> Texts() const
    {
        // Returns a copy made under the lock, since Proc can append on the control's thread while
        // the test thread reads.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    static constexpr const wchar_t* PROP = L"rivolta.test.recorder";
    static LRESULT CALLBACK Proc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        TextRecorder* self = static_cast<TextRecorder*>(GetPropW(hWnd, PROP));
        if (msg == WM_SETTEXT && self != NULL) {
            // WM_SETTEXT may carry a null pointer, which is recorded as an empty text.
            std::wstring text = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            {
                // The lock is released before onText runs, so the callback may call Texts()
                // without deadlocking on this non-recursive mutex.
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_texts.push_back(text);
            }
            // Runs before the message is passed on, so the callback acts while the control still
            // shows its old text.
            if (self->m_onText)
                self->m_onText(text);
        }
        // Recording only observes: each message still goes on to the control's own procedure, so
        // the text is really set. DefWindowProcW stands in when the property is absent.
        WNDPROC prev = self != NULL ? self->m_prev : DefWindowProcW;
        return CallWindowProcW(prev, hWnd, msg, wParam, lParam);
    }

    HWND m_hCtrl;
    WNDPROC m_prev = NULL;
    std::function<void(const std::wstring&)> m_onText;
    // Mutable so that the const Texts() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_texts;
};

// Elapsed milliseconds of a "%5d.%03d" text; -1 when it isn't one.
int ElapsedMs(const std::wstring& text)
{
    static const std::wregex FORMAT(L"^ *([0-9]{1,5})\\.([0-9]{3})$");
    std::wsmatch m;
    // The format pads seconds to five places, so a real text has at least 5 + 1 + 3 = 9
    // characters. The length check turns away unpadded texts such as "10.000", which the pattern
    // alone would accept; that is the form in which the end of the test is shown.
    if (text.size() < 9 || !std::regex_match(text, m, FORMAT))
        return -1;
    // "   10.012" gives 10 * 1000 + 12 = 10012. Five digits of seconds at most keep the result
    // well inside an int.
    return std::stoi(m[1].str()) * 1000 + std::stoi(m[2].str());
}

// The tests index the texts by this order: 0 data, 1 symbology, 2 length, 3 count, 4 time. Moving
// an id here means changing those indexes too.
const std::vector<int> RESULT_FIELDS = {IDC_F05_DATA, IDC_F05_SYMBOLOGY, IDC_F05_LENGTH, IDC_F05_COUNT, IDC_F05_TIME};

std::vector<std::wstring> ResultFields(HWND hForm)
{
    std::vector<std::wstring> texts;
    for (int id : RESULT_FIELDS)
        texts.push_back(Text(hForm, id));
    return texts;
}

// Fixture for the tests that open the form. The Form05List tests use no fixture, as they call only
// static functions of the form and open no window.
class Form05 : public FormTestBase {
protected:
    void SetUp() override
    {
        FormTestBase::SetUp();
        // Has to come before the tests ask GetLanguage(), since they derive the expected default
        // list from its answer.
        CRivolta_FormHelper::DetectLanguage();
        // Quick looks; the form itself asks for read check 0 and interval 100.
        ASSERT_TRUE(SetKestovaDword(KESTOVA_READ_TIME_MS, 5));
    }
};

}  // namespace

TEST(Form05List, BothOrdersHoldTheSameThirtyFourNamesWithTheirDefaultMarks)
{
    for (int language : {RIVOLTA_LANG_JAPANESE, RIVOLTA_LANG_ENGLISH_US, RIVOLTA_LANG_ENGLISH_UK,
                         RIVOLTA_LANG_CHINESE}) {
        // Zeroed, so the entry after the last one filled still has a null name unless FillItems
        // wrote too far.
        SELECT_ITEM items[RIVOLTA_SELECT_ITEMS] = {};
        EXPECT_EQ(34, CRivolta_Form05::FillItems(items, language));
        std::vector<Entry> list;
        for (int i = 0; i < 34; ++i)
            list.push_back({items[i].pszName, items[i].nFlag});
        EXPECT_EQ(Defaults(language), list) << "language index " << language;
        EXPECT_EQ(nullptr, items[34].pszName) << "nothing past the 34";
    }
}

TEST(Form05List, TheElapsedTimeIsSecondsInFivePlacesAndThreeDigitsOfMilliseconds)
{
    // Five places is a minimum width, not a limit: 7 ms pads to "    0.007", while 123456789 ms
    // needs six digits for the seconds and gives "123456.789" uncut.
    struct Case {
        int ms;
        const wchar_t* text;
    } cases[] = {
        {0, L"    0.000"}, {7, L"    0.007"}, {999, L"    0.999"}, {1000, L"    1.000"},
        {9999, L"    9.999"}, {10012, L"   10.012"}, {123456789, L"123456.789"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, static_cast<LPCWSTR>(CRivolta_Form05::FormatElapsed(c.ms))) << c.ms;
    }
}

TEST_F(Form05, OpensWithTheLanguagesDefaultsAppliedAndTheReadOptions)
{
    // The runs under other locales say which index they expect.
    if (const char* want = getenv("RIVOLTA_EXPECT_LANGUAGE_INDEX")) {
        ASSERT_EQ(atoi(want), CRivolta_FormHelper::GetLanguage());
    }
    int language = CRivolta_FormHelper::GetLanguage();
    // Created before the form, so that it holds the calls made while the form opens.
    Journal journal;
    CRivolta_Form05 form;
    std::vector<std::string> calls;
    std::wstring label, title;
    RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
        // Copied while the form is still open, which keeps the calls made on closing out of the
        // list.
        calls = Calls(journal, "Kestova");
        label = Text(hForm, IDC_F05_LABEL_COUNT);
        title = Text(hForm, IDC_F05_TITLE);
        PostAppKey(hForm, 1);
    });
    std::vector<std::string> expected = {"KSVLoadSettings(\"\\\\FlashDisk\\\\System Settings\\\\KSVSet.ini\")",
                                         "KSVSetReadEnable(1)", "KSVSetReadMode(2)"};
    // 5 calls to load and set up, 34 setters and 2 read options make 41. Stopping here when there
    // are fewer keeps the iterator arithmetic below inside the vector.
    ASSERT_GE(calls.size(), 5u + 34 + 2);
    EXPECT_EQ(expected, std::vector<std::string>(calls.begin(), calls.begin() + 3));
    // Only the start is compared, since the test doesn't fix what the journal writes as this
    // call's argument.
    EXPECT_EQ(0u, calls[3].rfind("KSVGetReadCheck(", 0)) << calls[3];
    EXPECT_EQ("KSVSetReadCheck(0)", calls[4]);
    // Indexes 5 to 38 are the setters in list order, marked or not; 39 and 40 are the two read
    // options that must follow them.
    EXPECT_EQ(SetterCalls(Defaults(language)), std::vector<std::string>(calls.begin() + 5, calls.begin() + 39));
    EXPECT_EQ((std::vector<std::string>{"KSVSetMultiRead(0,0,44)", "KSVSetReadInterval(100)"}),
              std::vector<std::string>(calls.begin() + 39, calls.begin() + 41));
    EXPECT_EQ(L"Codes read in 10 seconds", label);
    EXPECT_EQ(L"Symbology Test", title);
}

TEST_F(Form05, TheReadCheckHeldBeforeOpeningIsPutBackWhenItCloses)
{
    // Neither value is the 0 that the form sets for itself, and there are two of them, so
    // restoring a fixed value or not restoring at all would fail.
    for (int before : {3, 1}) {
        ASSERT_EQ(KSV_OK, KSVSetReadCheck(before));
        CRivolta_Form05 form;
        int whileOpen = -1;
        RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
            KSVGetReadCheck(&whileOpen);
            PostAppKey(hForm, 1);
        });
        // Read only after RunModal has returned, when the form has closed. The -1 shows up in the
        // comparison if the getter writes nothing.
        int after = -1;
        KSVGetReadCheck(&after);
        EXPECT_EQ(0, whileOpen);
        EXPECT_EQ(before, after);
    }
}

TEST_F(Form05, VariantDevicesTitleTheFormWithString1127)
{
    struct Case {
        bool variant;
        const wchar_t* title;
    } cases[] = {{false, L"Symbology Test"}, {true, L"Decoding Test"}};
    for (const Case& c : cases) {
        // Set before the form is constructed and opened, so that the form finds the device kind in
        // place whenever it asks.
        SetVariantDevice(c.variant);
        Journal journal;
        CRivolta_Form05 form;
        std::wstring title;
        RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
            title = Text(hForm, IDC_F05_TITLE);
            PostAppKey(hForm, 1);
        });
        EXPECT_EQ(c.title, title) << (c.variant ? "variant" : "standard");
        // The journal covers the form's whole life here, so SettersOf drops the calls for loading,
        // read mode and read check before the lists are compared.
        EXPECT_EQ(SetterCalls(Defaults(CRivolta_FormHelper::GetLanguage())), SettersOf(Calls(journal, "Kestova")))
            << "the same list on every device";
    }
}

TEST_F(Form05, TheSelectionListsMarksAreAppliedAndNothingMarkedBringsTheDefaultsBack)
{
    struct Case {
        const char* name;
        int key;               // in the list: 2 marks all, 3 clears all
        bool message;          // the list says nothing is marked
        bool allMarked;        // else the defaults
    } cases[] = {
        {"mark all", 2, false, true},
        {"clear all", 3, true, false},
    };
    int language = CRivolta_FormHelper::GetLanguage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        CRivolta_Form05 form;
        // Answers the "nothing marked" message with OK. Without it the clear-all case would wait
        // on an open box and the selection list would not close.
        TermUi::MessageBoxAnswerer answerer({IDOK});
        std::vector<std::string> applied;
        RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
            // Drops the calls from opening, whose 34 setters would otherwise be counted together
            // with those sent after the selection.
            journal.Skip();
            PostAppKey(hForm, 2);
            HWND hSelect = RivoltaDriver::WaitForWindow(GetCurrentProcessId(), IDC_F06_LIST, WAIT_MS);
            ASSERT_NE(nullptr, hSelect) << "blue opens the selection list";
            PostAppKey(hSelect, c.key);
            PostAppKey(hSelect, 1);
            ASSERT_TRUE(TermUi::WaitUntil([&] { return !IsWindow(hSelect); }, WAIT_MS));
            // The list window being gone doesn't mean the form has finished sending its setters,
            // so the journal is read only once the form is idle.
            ASSERT_TRUE(WaitIdle(hForm));
            applied = Calls(journal, "Kestova");
            PostAppKey(hForm, 1);
        });
        // Clearing all has to give the language's defaults again rather than 34 zeros, so only the
        // mark-all case changes the expected marks.
        std::vector<Entry> want = Defaults(language);
        if (c.allMarked)
            for (Entry& e : want)
                e.mark = 1;
        EXPECT_EQ(SetterCalls(want), applied) << "the 34 setters and nothing else";
        EXPECT_EQ(c.message ? 1u : 0u, answerer.Boxes().size());
    }
}

TEST_F(Form05, ATriggerReleasedAtOnceEndsTheTestWithEveryFieldEmpty)
{
    // Codabar is marked in both orders of the list.
    SetScene("Codabar\tFIRST-TEST");
    Journal journal;
    CRivolta_Form05 form;
    // Shortens the test from its default of 10000 ms. The end text follows this value: 300 ms is
    // shown as "0.300".
    form.m_nTestDurationMs = 300;
    std::vector<std::wstring> afterFirst, afterSecond;
    std::vector<std::string> secondReads, secondCalls;
    RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
        // The unpadded text marks the end of the test. A read that started at 300 ms would show "
        // 0.300", so it can't be taken for the end.
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Text(hForm, IDC_F05_TIME) == L"0.300"; }));
        afterFirst = ResultFields(hForm);
        // Leaves only the second press in the journal, so that exactly one read can be expected
        // from it.
        journal.Skip();
        // A press whose key is already up when the test asks.
        PostMessageW(hForm, WM_HOTKEY, 1, MAKELPARAM(0, 0x87));
        ASSERT_TRUE(WaitIdle(hForm));
        afterSecond = ResultFields(hForm);
        secondReads = Results(journal, "Kestova", "KSVDecode");
        secondCalls = Reads(journal);
        PostAppKey(hForm, 1);
    });
    ASSERT_EQ(5u, afterFirst.size());
    EXPECT_EQ(L"FIRST-TEST", afterFirst[0]);
    EXPECT_EQ(L"Codabar(NW-7)", afterFirst[1]);
    EXPECT_EQ(L"10", afterFirst[2]);
    // How many reads fit into 300 ms depends on the machine, so the count only has to be there.
    EXPECT_FALSE(afterFirst[3].empty());
    // The fields were filled by the first test, so five empty texts show that the second press
    // cleared them and wrote nothing afterwards, not even an end time.
    EXPECT_EQ((std::vector<std::wstring>(5, L"")), afterSecond);
    EXPECT_EQ(std::vector<std::string>{"20"}, secondReads) << "one read, stopped";
    // The time-out stays 10000 although this test lasts 300 ms: it doesn't follow
    // m_nTestDurationMs.
    EXPECT_EQ(std::vector<std::string>{HeldRead(10000)}, secondCalls) << "each read's time-out";
}

TEST_F(Form05, AHeldTriggerCountsEveryReadForTenSecondsAndShowsEachReadsStartTime)
{
    SetScene("Codabar\tTEN SECONDS OF NW-7");
    Journal journal;
    CRivolta_Form05 form;
    EXPECT_EQ(10000, form.m_nTestDurationMs) << "the documented test time";
    std::vector<std::wstring> times;
    std::vector<std::wstring> fields;
    std::vector<std::string> reads, calls;
    RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
        {
            // Lives in an inner block so that the control gets its own procedure back before the
            // form is told to close.
            TextRecorder recorder(GetDlgItem(hForm, IDC_F05_TIME));
            journal.Skip();
            ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Text(hForm, IDC_F05_TIME) == L"10.000"; },
                                         [&] {
                                             reads = Results(journal, "Kestova", "KSVDecode");
                                             calls = Reads(journal);
                                         }));
            times = recorder.Texts();
        }
        fields = ResultFields(hForm);
        PostAppKey(hForm, 1);
    });
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(std::vector<std::string>(reads.size(), HeldRead(10000)), calls) << "each read's time-out";
    int successes = 0;
    // Adds 1 for each read that returned "0"; the count field has to equal this sum, so reads that
    // ended otherwise are left out.
    for (const std::string& r : reads)
        successes += r == "0";
    // With a single success, a count that never went past 1 would pass unnoticed.
    ASSERT_GE(successes, 2);
    ASSERT_EQ(5u, fields.size());
    EXPECT_EQ(L"TEN SECONDS OF NW-7", fields[0]);
    EXPECT_EQ(L"Codabar(NW-7)", fields[1]);
    EXPECT_EQ(L"19", fields[2]);
    EXPECT_EQ(std::to_wstring(successes), fields[3]) << "every read counted";
    EXPECT_EQ(L"10.000", fields[4]);

    // Cleared, then one time per read, then the end.
    ASSERT_EQ(reads.size() + 2, times.size());
    EXPECT_EQ(L"", times.front());
    EXPECT_EQ(L"10.000", times.back());
    int previous = -1;
    // Leaves out the clearing text at the front and the end text at the back. With 5 texts, i runs
    // from 1 to 3, and 3 is the last read because 3 + 2 equals 5.
    for (size_t i = 1; i + 1 < times.size(); ++i) {
        int ms = ElapsedMs(times[i]);
        ASSERT_GE(ms, 0) << TestSupport::Utf8(times[i]);
        // Equal times are allowed, as two reads can start within the same millisecond.
        EXPECT_GE(ms, previous) << "read " << i;
        bool last = i + 2 == times.size();
        // The limit is expected to be judged by a read's own start time, so exactly one recorded
        // time, the last, lies at or beyond 10000.
        if (last) {
            EXPECT_GE(ms, 10000) << "the last read starts at ten seconds or later";
        } else {
            EXPECT_LT(ms, 10000) << "read " << i << " started within the ten seconds";
        }
        previous = ms;
    }
}

TEST_F(Form05, AFailedReadKeepsTheCountAndTheDataButShowsItsTime)
{
    SetScene("Codabar\tREAD ONCE");
    Journal journal;
    CRivolta_Form05 form;
    form.m_nTestDurationMs = 400;
    std::vector<std::wstring> counts, times, fields;
    RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
        {
            // From the first success on, every read fails.
            TextRecorder countRecorder(GetDlgItem(hForm, IDC_F05_COUNT), [](const std::wstring& text) {
                // The recorder calls this before the control has taken the "1", and the sender
                // waits for it, so the forced result is in place before the form can go on to its
                // next read.
                if (text == L"1")
                    SetKestovaDword(L"Result.KSVDecode", static_cast<DWORD>(KSV_ERR_FAILED));
            });
            TextRecorder timeRecorder(GetDlgItem(hForm, IDC_F05_TIME));
            ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Text(hForm, IDC_F05_TIME) == L"0.400"; }));
            counts = countRecorder.Texts();
            times = timeRecorder.Texts();
        }
        fields = ResultFields(hForm);
        PostAppKey(hForm, 1);
    });
    // The clearing and the one success are the only writes; a failed read must not touch the
    // count, not even to write the same number again.
    EXPECT_EQ((std::vector<std::wstring>{L"", L"1"}), counts);
    ASSERT_EQ(5u, fields.size());
    EXPECT_EQ((std::vector<std::wstring>{L"READ ONCE", L"Codabar(NW-7)", L"9", L"1", L"0.400"}), fields);
    std::vector<std::string> results = Results(journal, "Kestova", "KSVDecode");
    size_t failed = 0;
    for (const std::string& r : results)
        failed += r == std::to_string(KSV_ERR_FAILED);
    // Without at least one failure the checks above would hold trivially and prove nothing.
    ASSERT_GE(failed, 1u);
    // The cleared field, one time per read (the success and every failure), the end.
    EXPECT_EQ(results.size() + 2, times.size());
}
