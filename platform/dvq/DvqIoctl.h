// I/O control codes of the terminal's system driver, device file "DVQ1:".
// Plain numbers, passed to DeviceIoControl as they are.
#pragma once

#define DVQ_DEVICE_NAME     L"DVQ1:"

#define IOCTL_DVQ_WLAN_OFF  0xC01   // switch the WLAN radio off
#define IOCTL_DVQ_WLAN_ON   0xC02   // switch the WLAN radio on

// Where the simulated driver keeps its state (HKEY_LOCAL_MACHINE).
#define DVQ_STATE_KEY       L"Software\\TerminalSim\\DVQ"
#define DVQ_STATE_WLAN      L"WlanRadio"     // REG_DWORD: 1 on, 0 off
