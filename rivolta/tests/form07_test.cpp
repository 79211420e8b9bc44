// Form07, the sound and vibration form, in-process: what it shows of the system's
// settings, what its keys change, and what it writes back (state and journal).

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <HalvernState.h>

#include "formtest.h"
#include "forms/Form07.h"
#include "resource.h"

using namespace FormTest;
using TestSupport::Journal;

namespace {

// Listed from 3 down to 1, the order in which the blue key steps through them before it comes
// round to 3 again.
const std::vector<int> VOLUMES = {IDC_F07_VOLUME3, IDC_F07_VOLUME2, IDC_F07_VOLUME1};
const std::vector<int> VIBRATOR = {IDC_F07_VIBRATOR_ON, IDC_F07_VIBRATOR_OFF};
const DWORD UNREADABLE = 7;   // out of range: the system library can't give it

// The tests compare only the setter calls, so the fixture shares the one filter that picks them
// out. What the form reads at opening stays out of those comparisons.
class Form07 : public FormTestBase {
protected:
    // The Halvern calls that write the sound settings.
    static std::vector<std::string> Writes(const Journal& journal)
    {
        std::vector<std::string> writes;
        // rfind with position 0 can match only at the start of the string, so it works as a prefix
        // test. The calls keep their journal order, which lets a test check that the volume is
        // written before the vibrator.
        for (const std::string& call : Calls(journal, "Halvern"))
            if (call.rfind("SysSetBuzzerVolume", 0) == 0 || call.rfind("SysSetVibratorMute", 0) == 0)
                writes.push_back(call);
        return writes;
    }
};

}  // namespace

TEST_F(Form07, OpensWithTheSystemsSettingsAndTheRedKeyWritesThemBack)
{
    struct Case {
        // mute runs opposite to the options: 1 checks the OFF option and 0 the ON option.
        DWORD volume, mute;
        std::vector<int> volumeChecked, vibratorChecked;
        // For volume 2 and mute 0 the form opens with VOLUME2 and VIBRATOR_ON checked, and the red
        // key writes SysSetBuzzerVolume(3,2), then SysSetVibratorMute(3,0).
        std::vector<std::string> writes;   // the red key right after opening
    } cases[] = {
        {1, 1, {IDC_F07_VOLUME1}, {IDC_F07_VIBRATOR_OFF}, {"SysSetBuzzerVolume(3,1)", "SysSetVibratorMute(3,1)"}},
        {2, 0, {IDC_F07_VOLUME2}, {IDC_F07_VIBRATOR_ON}, {"SysSetBuzzerVolume(3,2)", "SysSetVibratorMute(3,0)"}},
        {3, 1, {IDC_F07_VOLUME3}, {IDC_F07_VIBRATOR_OFF}, {"SysSetBuzzerVolume(3,3)", "SysSetVibratorMute(3,1)"}},
        {3, 0, {IDC_F07_VOLUME3}, {IDC_F07_VIBRATOR_ON}, {"SysSetBuzzerVolume(3,3)", "SysSetVibratorMute(3,0)"}},
        // Values the system can't give leave the options unchecked; applying them then
        // writes volume 2 and the vibrator on.
        {UNREADABLE, 1, {}, {IDC_F07_VIBRATOR_OFF}, {"SysSetBuzzerVolume(3,2)", "SysSetVibratorMute(3,1)"}},
        {1, UNREADABLE, {IDC_F07_VOLUME1}, {}, {"SysSetBuzzerVolume(3,1)", "SysSetVibratorMute(3,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " mute " << c.mute);
        // The state has to be in place before the form opens, because that is when the form reads
        // it.
        ASSERT_TRUE(SetHalvernDword(HALVERN_BUZZER_VOLUME, c.volume));
        ASSERT_TRUE(SetHalvernDword(HALVERN_VIBRATOR_MUTE, c.mute));
        Journal journal;
        CRivolta_Form07 form;
        // Filled inside the script, while the form's controls exist, and compared only after the
        // form has closed.
        std::vector<int> volumeChecked, vibratorChecked;
        INT_PTR result = RunModal(form, IDC_F07_VOLUME3, [&](HWND hForm) {
            volumeChecked = CheckedOf(hForm, VOLUMES);
            vibratorChecked = CheckedOf(hForm, VIBRATOR);
            PostAppKey(hForm, 1);
        });
        EXPECT_EQ(IDOK, result);
        EXPECT_EQ(c.volumeChecked, volumeChecked);
        EXPECT_EQ(c.vibratorChecked, vibratorChecked);
        // Calls with "Default" in their text are left out, so the list holds just the reads of the
        // current settings.
        std::vector<std::string> reads;
        for (const std::string& call : Calls(journal, "Halvern"))
            if (call.rfind("SysGet", 0) == 0 && call.find("Default") == std::string::npos)
                reads.push_back(call);
        EXPECT_EQ((std::vector<std::string>{"SysGetBuzzerVolume(3)", "SysGetVibratorMute(3)"}), reads)
            << "both settings are read once when the form opens";
        EXPECT_EQ(c.writes, Writes(journal)) << "volume first, then the vibrator";
    }
}

TEST_F(Form07, BlueCyclesTheVolumeGreenSwitchesTheVibratorRedSavesBoth)
{
    ASSERT_TRUE(SetHalvernDword(HALVERN_BUZZER_VOLUME, 3));
    ASSERT_TRUE(SetHalvernDword(HALVERN_VIBRATOR_MUTE, 1));
    Journal journal;
    CRivolta_Form07 form;
    std::vector<std::vector<int>> volumes;
    std::vector<std::vector<int>> vibrator;
    std::vector<std::string> writesBeforeRed;
    RunModal(form, IDC_F07_VOLUME3, [&](HWND hForm) {
        volumes.push_back(CheckedOf(hForm, VOLUMES));
        // Each press is followed by a wait, so CheckedOf sees the screen after that press and not
        // before it. An ASSERT in here leaves only the lambda; the test body still goes on after
        // RunModal.
        for (int i = 0; i < 3; ++i) {
            PostAppKey(hForm, 2);
            ASSERT_TRUE(WaitIdle(hForm));
            volumes.push_back(CheckedOf(hForm, VOLUMES));
        }
        // The state before the first green press comes first in the list, so two presses give
        // three entries: off, on, off.
        vibrator.push_back(CheckedOf(hForm, VIBRATOR));
        for (int i = 0; i < 2; ++i) {
            PostAppKey(hForm, 3);
            ASSERT_TRUE(WaitIdle(hForm));
            vibrator.push_back(CheckedOf(hForm, VIBRATOR));
        }
        // Volume to 2 and the vibrator on, then saved.
        PostAppKey(hForm, 2);
        // By now the volume is back at 3 and the vibrator off again, so one more press of each key
        // gives volume 2 and vibrator on.
        PostAppKey(hForm, 3);
        ASSERT_TRUE(WaitIdle(hForm));
        // Taken once the form has handled both presses but before the red key, so a write made by
        // the blue or green key would show up here.
        writesBeforeRed = Writes(journal);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ((std::vector<std::vector<int>>{
                  {IDC_F07_VOLUME3}, {IDC_F07_VOLUME2}, {IDC_F07_VOLUME1}, {IDC_F07_VOLUME3}}),
              volumes)
        << "three presses come back to where they started";
    EXPECT_EQ((std::vector<std::vector<int>>{{IDC_F07_VIBRATOR_OFF}, {IDC_F07_VIBRATOR_ON}, {IDC_F07_VIBRATOR_OFF}}),
              vibrator);
    EXPECT_TRUE(writesBeforeRed.empty()) << "nothing is written before the red key";
    // The journal covers the whole run, so this also shows that the earlier rounds of presses
    // added no writes of their own.
    EXPECT_EQ((std::vector<std::string>{"SysSetBuzzerVolume(3,2)", "SysSetVibratorMute(3,0)"}), Writes(journal));
    // What simctl halvern shows.
    EXPECT_EQ(2, HalvernDword(HALVERN_BUZZER_VOLUME));
    EXPECT_EQ(0, HalvernDword(HALVERN_VIBRATOR_MUTE));
}

TEST_F(Form07, YellowKeyAndLeavingWithoutTheRedKeyChangeNothing)
{
    ASSERT_TRUE(SetHalvernDword(HALVERN_BUZZER_VOLUME, 1));
    ASSERT_TRUE(SetHalvernDword(HALVERN_VIBRATOR_MUTE, 0));
    Journal journal;
    CRivolta_Form07 form;
    std::vector<int> volumeAfter, vibratorAfter;
    INT_PTR result = RunModal(form, IDC_F07_VOLUME3, [&](HWND hForm) {
        PostAppKey(hForm, 4);
        // The yellow key is tried both ways, as a key and as a press on its button.
        PostPress(hForm, IDC_F07_YELLOW);
        // A static button's double click is no press.
        PostMessageW(hForm, WM_COMMAND, MAKEWPARAM(IDC_F07_BLUE, STN_DBLCLK), 0);
        ASSERT_TRUE(WaitIdle(hForm));
        // Taken before the blue press further down, so the screen must still show the settings the
        // form opened with.
        volumeAfter = CheckedOf(hForm, VOLUMES);
        vibratorAfter = CheckedOf(hForm, VIBRATOR);
        // A change on screen, then the form left some other way than by the red key.
        PostAppKey(hForm, 2);
        // The blue press before this leaves a change unsaved, so a form that saved on leaving
        // would fail the checks on the journal and the state.
        PostMessageW(hForm, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(IDCANCEL, result);
    EXPECT_EQ(std::vector<int>{IDC_F07_VOLUME1}, volumeAfter);
    EXPECT_EQ(std::vector<int>{IDC_F07_VIBRATOR_ON}, vibratorAfter);
    EXPECT_TRUE(Writes(journal).empty());
    EXPECT_EQ(1, HalvernDword(HALVERN_BUZZER_VOLUME));
    EXPECT_EQ(0, HalvernDword(HALVERN_VIBRATOR_MUTE));
    EXPECT_TRUE(Calls(journal, "Kestova").empty()) << "the form makes no imager calls";
}
