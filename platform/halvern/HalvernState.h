// Where the simulated terminal keeps the system library's state: values under
// HKEY_LOCAL_MACHINE\Software\TerminalSim\Halvern. The library reads and writes them;
// the simulator's tools (keypad, simctl) and the tests read and set them. Names only:
// no windows.h, so host-side and Windows code can share it.
#pragma once

#define HALVERN_STATE_KEY         L"Software\\TerminalSim\\Halvern"
// A process (a test, and the programs it starts) can keep its own state under another
// key of HKEY_LOCAL_MACHINE, named by this environment variable.
#define HALVERN_STATE_KEY_VARIABLE L"TERMSIM_HALVERN_KEY"

// Identity.
#define HALVERN_DEVICE_ID_CODE    L"DeviceIDCode"        // REG_SZ, at most 32 characters
#define HALVERN_MODEL_CODE        L"ModelCode"           // REG_DWORD
#define HALVERN_MODEL_SUB_CODE    L"ModelSubCode"        // REG_DWORD
#define HALVERN_MODEL_REVISION    L"ModelRevision"       // REG_DWORD
// A fresh terminal is a standard device: its code starts with none of the variant
// prefixes PA..PH, and it is not one of the models (23, 24) with mouse emulation.
#define HALVERN_DEFAULT_DEVICE_ID_CODE L"TS01A0000001"
#define HALVERN_DEFAULT_MODEL_CODE     21
#define HALVERN_DEFAULT_MODEL_SUB_CODE 0
#define HALVERN_DEFAULT_MODEL_REVISION 1

// Keys. A key definition is 64 bytes; its first 32-bit field is the virtual key.
#define HALVERN_KEY_RECORD_BYTES  64
#define HALVERN_USER_KEY_STATE    L"UserDefineKeyState"  // REG_DWORD, 0 or 1
#define HALVERN_USER_KEY_FMT      L"UserDefineKey%d"     // REG_BINARY, 64 bytes, keys 20..23
#define HALVERN_FIRST_APP_KEY     20                     // the four coloured keys: 20..23
#define HALVERN_APP_KEY_COUNT     4
// What the coloured keys send by default (their definitions before any program
// changes them, and while the user-define key state is off): F1 to F4.
#define HALVERN_DEFAULT_APP_VK    0x70
#define HALVERN_FN_KEY_LOCK       L"FnKeyLock"           // REG_DWORD, 0 or 1
#define HALVERN_EMULATE_MOUSE     L"EmulateMouseState"   // REG_DWORD, 0 or 1
#define HALVERN_DEFAULT_EMULATE_MOUSE 0

// Sound.
#define HALVERN_BUZZER_VOLUME     L"BuzzerVolume"        // REG_DWORD, 1..3
#define HALVERN_VIBRATOR_MUTE     L"VibratorMute"        // REG_DWORD, 0 (vibrator on) or 1
#define HALVERN_DEFAULT_BUZZER_VOLUME 2
#define HALVERN_DEFAULT_VIBRATOR_MUTE 0

// Power.
#define HALVERN_AUTO_POWER_OFF    L"AutoPowerOff"        // REG_DWORD, 1 on, 0 off
#define HALVERN_DEFAULT_AUTO_POWER_OFF 1

// Soft reset: how many resets the terminal has had.
#define HALVERN_RESET_COUNT       L"ResetCount"          // REG_DWORD
// A terminal session is the set of programs started on one desktop: the launcher puts
// them into the job object named "TermSimSession.<desktop>" (their children inherit
// it), and the reset ends that job. The launcher may also create the manual-reset
// event "TermSimReset.<desktop>"; the reset sets it, so that the launcher knows the
// programs ended by a reset and can boot the terminal again.
#define HALVERN_SESSION_JOB_PREFIX   L"TermSimSession."
#define HALVERN_RESET_EVENT_PREFIX   L"TermSimReset."
// The exit code of every process the reset ends ("RSET").
#define HALVERN_RESET_EXIT_CODE      0x52534554u

// Failures on demand: a REG_DWORD named "Result.<function>" makes that function return
// this value (and change nothing) instead of doing its work.
#define HALVERN_RESULT_FMT        L"Result.%s"
#define HALVERN_RESULT_PREFIX     L"Result."
