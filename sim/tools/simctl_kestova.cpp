// simctl scene ... and simctl kestova ...: the scene in front of the simulated imager and
// the imager's configuration on the terminal.
//
//   simctl scene [VERB ...]             the host's scene command line (scenetool) on this
//                                       process's scene file: show, list, clear, set, add,
//                                       load, picture, as ./terminal scene takes them
//   simctl scene view FILE.bmp [aimer]  writes what the imager sees (640 x 480 grey), with the
//                                       aimer's cross if asked
//   simctl kestova                      configuration, failures set, and what the imager holds
//   simctl kestova set NAME VALUE       a DWORD value (ReadTimeMs, PreviewFps, Result.KSVInit ...)
//   simctl kestova unset NAME
//
// Both follow TERMSIM_SCENE and TERMSIM_KESTOVA_KEY. The scene's verbs run the host's
// scenetool (TERMSIM_HOST_BIN, else the host tools' folder this was built beside), which
// Wine starts as the Linux program it is, so that simctl and ./terminal scene are one
// command line and write the same scene for the same words.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KestovaState.h"
#include "KsvImage.h"
#include "KsvScene.h"
#include "KsvText.h"

static std::wstring StateKey()
{
    wchar_t buf[256];
    DWORD len = GetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, buf, ARRAYSIZE(buf));
    return len > 0 && len < ARRAYSIZE(buf) ? std::wstring(buf, len) : std::wstring(KESTOVA_STATE_KEY);
}

#ifndef SIMCTL_HOST_BIN
#define SIMCTL_HOST_BIN ""
#endif

// The Linux path of a Windows one, as Wine maps it; empty when there is none.
static std::string UnixPath(const std::wstring& path)
{
    typedef char*(CDECL * UnixFileName)(LPCWSTR);
    UnixFileName toUnix =
        reinterpret_cast<UnixFileName>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    wchar_t full[MAX_PATH];
    DWORD len = GetFullPathNameW(path.c_str(), MAX_PATH, full, NULL);
    if (!toUnix || len == 0 || len >= MAX_PATH)
        return std::string();
    char* unix = toUnix(full);
    if (!unix)
        return std::string();
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

static std::string Quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

static std::string ReadWhole(const std::wstring& path)
{
    std::string bytes;
    KsvReadFileBytes(path.c_str(), 16 * 1024 * 1024, &bytes, NULL);
    return bytes;
}

// Runs the host's scenetool on this process's scene file with these words, prints what it
// printed, and gives its exit code. Wine keeps neither a Linux program's exit code nor its
// output, so a small shell script leaves both in a folder that both sides see.
static int HostScene(const std::vector<std::string>& words)
{
    wchar_t hostBin[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"TERMSIM_HOST_BIN", hostBin, MAX_PATH);
    std::string bin = n > 0 && n < MAX_PATH ? KsvUtf8(std::wstring(hostBin, n)) : std::string(SIMCTL_HOST_BIN);
    if (bin.empty()) {
        fprintf(stderr, "simctl: scene needs the host's scenetool: set TERMSIM_HOST_BIN to the host tools' folder\n");
        return 1;
    }
    std::wstring scene = KsvScenePath();
    size_t slash = scene.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0)
        CreateDirectoryW(scene.substr(0, slash).c_str(), NULL);  // as the scene's writer always did
    std::string sceneUnix = UnixPath(scene);
    wchar_t temp[MAX_PATH];
    DWORD t = GetTempPathW(MAX_PATH, temp);
    // A folder of this call's own: Wine soon gives a later simctl the same process id, and
    // an exit code left from an earlier call would end the wait before the tool has run.
    std::wstring folder = std::wstring(temp, t < MAX_PATH ? t : 0) + L"simctl-scene-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    std::string folderUnix = UnixPath(folder);
    if (sceneUnix.empty() || folderUnix.empty() || !CreateDirectoryW(folder.c_str(), NULL)) {
        fprintf(stderr, "simctl: scene runs the host's scenetool, which needs Wine's mapping of %ls\n", scene.c_str());
        return 1;
    }
    std::string command = Quoted(bin + "/scenetool") + " --as simctl --file " + Quoted(sceneUnix);
    for (const std::string& w : words)
        command += " " + Quoted(w);
    std::string script = command + " >" + Quoted(folderUnix + "/out") + " 2>" + Quoted(folderUnix + "/err") +
                         "\necho $? >" + Quoted(folderUnix + "/rc.new") + "\nmv " + Quoted(folderUnix + "/rc.new") +
                         " " + Quoted(folderUnix + "/rc") + "\n";
    const std::wstring files[] = {L"\\run.sh", L"\\out", L"\\err", L"\\rc", L"\\rc.new"};
    auto cleanUp = [&]() {
        for (const std::wstring& f : files)
            DeleteFileW((folder + f).c_str());
        RemoveDirectoryW(folder.c_str());
    };
    int rc = 1;
    std::wstring line = L"/bin/sh \"" + KsvWide(folderUnix) + L"/run.sh\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!KsvWriteFileWhole((folder + L"\\run.sh").c_str(), script) ||
        !CreateProcessW(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "simctl: can't start the host's scenetool (error %lu)\n", GetLastError());
        cleanUp();
        return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The script's last step puts the exit code in place whole; wait for it.
    const ULONGLONG HOST_TIMEOUT_MS = 120000;
    ULONGLONG start = GetTickCount64();
    while (GetFileAttributesW((folder + L"\\rc").c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() - start > HOST_TIMEOUT_MS) {
            fprintf(stderr, "simctl: the host's scenetool did not finish within %lu s\n",
                    static_cast<unsigned long>(HOST_TIMEOUT_MS / 1000));
            cleanUp();
            return 1;
        }
        Sleep(10);
    }
    std::string out = ReadWhole(folder + L"\\out"), err = ReadWhole(folder + L"\\err");
    // Byte for byte as the host tool printed it, line ends included.
    fflush(stdout);
    fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    fwrite(out.data(), 1, out.size(), stdout);
    fwrite(err.data(), 1, err.size(), stderr);
    rc = atoi(ReadWhole(folder + L"\\rc").c_str());
    cleanUp();
    return rc;
}

// Whether the imager last showed its aimer lit (its options in the state key).
static bool ImagerAimerLit()
{
    wchar_t options[512] = {};
    DWORD size = sizeof(options);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, StateKey().c_str(), KESTOVA_SHOW_OPTIONS, RRF_RT_REG_SZ, NULL, options,
                     &size) != ERROR_SUCCESS)
        return false;
    return std::wstring(options).find(L" Aimer=1 ") != std::wstring::npos;
}

static int ViewScene(const wchar_t* out, bool aimer)
{
    std::shared_ptr<const KSV_SCENE> scene = KsvCurrentScene();
    std::vector<BYTE> view;
    KsvRenderSensor(*scene, aimer, &view);
    if (!KsvWriteFileWhole(out, KsvEncodeGreyBmp(view.data(), 640, 480))) {
        fprintf(stderr, "simctl: can't write %ls (error %lu)\n", out, GetLastError());
        return 1;
    }
    printf("%ls: 640 x 480, %u code(s)%s\n", out, static_cast<unsigned>(scene->codes.size()),
           scene->bHasPicture ? ", from the picture" : "");
    return 0;
}

int SceneCommand(int argc, wchar_t** argv)
{
    std::wstring verb = argc > 2 ? argv[2] : L"";
    if (verb == L"view") {
        if (argc < 4) {
            fprintf(stderr, "usage: simctl scene view FILE.bmp [aimer|noaimer]\n");
            return 2;
        }
        // Without a word, the aimer as the imager holds it now (lit by a program's
        // KSVSetAimer 1, shown in the state key).
        bool aimer = argc > 4 ? lstrcmpiW(argv[4], L"aimer") == 0 : ImagerAimerLit();
        return ViewScene(argv[3], aimer);
    }
    // Files named on this side are handed over as the host names them.
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i) {
        std::wstring word = argv[i];
        bool file = i == 3 && (verb == L"picture" || verb == L"load") && GetFileAttributesW(argv[i]) != INVALID_FILE_ATTRIBUTES;
        words.push_back(file ? UnixPath(word) : KsvUtf8(word));
    }
    return HostScene(words);
}

int KestovaCommand(int argc, wchar_t** argv)
{
    std::wstring verb = argc > 2 ? argv[2] : L"";
    std::wstring keyName = StateKey();
    if (verb.empty()) {
        HKEY key;
        printf("HKLM\\%ls\n", keyName.c_str());
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            printf("(no values: defaults, ReadTimeMs %d, PreviewFps %d)\n", KESTOVA_DEFAULT_READ_TIME_MS,
                   KESTOVA_DEFAULT_PREVIEW_FPS);
            return 0;
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            BYTE data[4096];
            DWORD nameLen = ARRAYSIZE(name), dataLen = sizeof(data) - sizeof(wchar_t), type = 0;
            if (RegEnumValueW(key, i, name, &nameLen, NULL, &type, data, &dataLen) != ERROR_SUCCESS)
                break;
            if (type == REG_DWORD)
                printf("%ls = %ld\n", name, static_cast<long>(*reinterpret_cast<DWORD*>(data)));
            else if (type == REG_SZ) {
                data[dataLen] = 0;
                data[dataLen + 1] = 0;
                printf("%ls = %ls\n", name, reinterpret_cast<wchar_t*>(data));
            }
        }
        RegCloseKey(key);
        return 0;
    }
    if ((verb == L"set" && argc > 4) || (verb == L"unset" && argc > 3)) {
        HKEY key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
            ERROR_SUCCESS) {
            fprintf(stderr, "simctl: can't open HKLM\\%ls\n", keyName.c_str());
            return 1;
        }
        LONG rc;
        if (verb == L"set") {
            int value = 0;
            if (!KsvParseInt(argv[4], &value)) {
                RegCloseKey(key);
                fprintf(stderr, "simctl: %ls is not a number\n", argv[4]);
                return 2;
            }
            DWORD data = static_cast<DWORD>(value);
            rc = RegSetValueExW(key, argv[3], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
        } else {
            rc = RegDeleteValueW(key, argv[3]);
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
        }
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? 0 : 1;
    }
    fprintf(stderr, "usage: simctl kestova [set NAME VALUE | unset NAME]\n");
    return 2;
}
