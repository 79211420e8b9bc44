// What the imager holds: its reading options and one setting per symbology. The
// setters and the options change it; the settings file replaces it.
#pragma once

#include <windows.h>

#include <string>

#include "SceneSymbology.h"

struct KSV_SYM_SETTING {
    int nEnable;
    int anArgs[KSV_MAX_SETTER_ARGS];
};

// Scan modes: which codes besides plain printed ones the imager can read.
#define KSV_SCAN_STANDARD      256   // printed codes only
#define KSV_SCAN_GLARE         258   // also codes on glossy, reflecting surfaces
#define KSV_SCAN_DISPLAY       1     // also codes shown on a screen
#define KSV_SCAN_MOTION        2     // also codes moving past
#define KSV_SCAN_LOW_CONTRAST  3     // also faint, washed-out codes

// Read modes: what a read does when a look finds nothing.
#define KSV_READ_ONE_LOOK      0     // gives up at once
#define KSV_READ_UNTIL_TIMEOUT 1     // keeps looking until the time-out
#define KSV_READ_PACED         2     // keeps looking; the read interval spaces every code

struct KSV_SETTINGS {
    KSV_SYM_SETTING sym[KSV_SYM_COUNT];  // rows that govern themselves (see nSetting)
    int nReadEnable;
    int nReadMode;
    int nReadCheck;                      // extra looks that must agree before a code counts
    int nReadInterval;                   // ms before the same code (read mode 2: any code) again
    int nMultiMode;
    int nMultiCount;
    int nMultiSeparator;
    int nAimer;
    int anAimerMode[5];                  // [0]: 0 any code in view, 1 only the code under the aimer
    int anScanMode[2];
};

// The imager's own settings, which KSVInit restores.
void KsvFactorySettings(KSV_SETTINGS* s);

// Checks of the values the setters and options take. KSV_OK or KSV_ERR_PARAM.
int KsvCheckSymbology(int nSym, const int* pnValues, int nCount);   // enable flag first
int KsvCheckMultiRead(int nMode, int nCount, int nSeparator);
int KsvCheckReadInterval(int nMs);
int KsvCheckReadCheck(int nValue);
int KsvCheckReadMode(int nMode);
int KsvCheckFlag(int nValue);
int KsvCheckScanMode(int nMode);

// Reads the settings file into *s: the factory settings, then what the file says. On
// any fault *s is untouched, *pszError names the line and the fault, and the result is
// KSV_ERR_FILE (file missing or unreadable) or KSV_ERR_PARAM (bad content).
int KsvLoadSettingsFile(LPCWSTR pszPath, KSV_SETTINGS* s, std::wstring* pszError);

// One-line texts of the options and of the enabled symbologies, for the simulator.
std::wstring KsvDescribeOptions(const KSV_SETTINGS& s);
std::wstring KsvDescribeEnabled(const KSV_SETTINGS& s);
