// KVREnv: the installer's settings (device name, server address and port), kept in
// \FlashDisk\System Settings\KVREnv.ini.
#pragma once

#include <windows.h>

#define KVR_ENV_DIR  L"\\FlashDisk\\System Settings"
#define KVR_ENV_PATH KVR_ENV_DIR L"\\KVREnv.ini"

#define KVR_NAME_CHARS    33      // device name with its terminator
#define KVR_ADDRESS_CHARS 16      // dotted-decimal IPv4 address with its terminator
#define KVR_PORT_NOT_SET  99999   // no usable port stored

class CKVREnv {
public:
    CKVREnv();
    ~CKVREnv();

    // Fills the members from the file; what can't be read becomes empty text or
    // KVR_PORT_NOT_SET. Always TRUE; a missing file is the normal first run.
    BOOL ReadSettings();
    // Stores the members; TRUE only if all three values reached the file.
    BOOL WriteSettings();
    // Four dotted pieces (empty pieces don't count), none reading above 255.
    static BOOL IsValidIPAddress(LPCWSTR pszText);

    WCHAR m_szName[KVR_NAME_CHARS];
    WCHAR m_szIPAddress[KVR_ADDRESS_CHARS];
    int m_nPort;
};
