// Where the simulated imager keeps what the terminal, the simulator and the tests set:
// its configuration and failures under HKEY_LOCAL_MACHINE\Software\TerminalSim\Kestova,
// and the scene in front of it in a text file. Names only: no windows.h, so tools on
// either side can share it.
#pragma once

#define KESTOVA_STATE_KEY           L"Software\\TerminalSim\\Kestova"
// A process (a test, and the programs it starts) can keep its own configuration under
// another key of HKEY_LOCAL_MACHINE, named by this environment variable.
#define KESTOVA_STATE_KEY_VARIABLE  L"TERMSIM_KESTOVA_KEY"

// Configuration (REG_DWORD).
#define KESTOVA_READ_TIME_MS        L"ReadTimeMs"      // one decode pass; default below
#define KESTOVA_PREVIEW_FPS         L"PreviewFps"      // preview frames per second, 1..60
#define KESTOVA_DEFAULT_READ_TIME_MS 80
#define KESTOVA_DEFAULT_PREVIEW_FPS  15

// Failures on demand: a REG_DWORD named "Result.<function>" (for instance
// "Result.KSVInit" = -6) makes that function return this value, as a signed 32-bit
// number, and do nothing else.
#define KESTOVA_RESULT_PREFIX       L"Result."

// What the imager holds, written after every change for the simulator to show (REG_SZ):
// the options, and the symbologies it decodes.
#define KESTOVA_SHOW_OPTIONS        L"Show.Options"
#define KESTOVA_SHOW_ENABLED        L"Show.Enabled"

// The scene: a text file, one code per line (format in docs/simulator.md).
#define KESTOVA_SCENE_FILE          L"\\Simulator\\scene.txt"
#define KESTOVA_SCENE_VARIABLE      L"TERMSIM_SCENE"
