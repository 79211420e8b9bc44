// simctl scene ... and simctl kestova ...: the scene in front of the simulated imager and
// the imager's configuration on the terminal.
//
//   simctl scene                        the scene file, its codes and picture, and any bad lines
//   simctl scene set SYM DATA [COND]    the scene becomes this one code
//   simctl scene add SYM DATA [COND]    one more code (the first added is in the middle)
//   simctl scene picture FILE|none      the scene's picture (its other lines stay)
//   simctl scene clear                  nothing in front of the imager
//   simctl scene view FILE.bmp [aimer]  writes what the imager sees (640 x 480 grey), with the
//                                       aimer's cross if asked
//   simctl kestova                      configuration, failures set, and what the imager holds
//   simctl kestova set NAME VALUE       a DWORD value (ReadTimeMs, PreviewFps, Result.KSVInit ...)
//   simctl kestova unset NAME
//
// SYM is a symbology as the scene names it (QR, Code128, EAN13 ...); COND words such as
// "glossy" or "screen,moving". Both follow TERMSIM_SCENE and TERMSIM_KESTOVA_KEY.

#include <windows.h>

#include <cstdio>
#include <string>

#include "KestovaState.h"
#include "KsvImage.h"
#include "KsvScene.h"
#include "KsvSymbology.h"
#include "KsvText.h"

static std::wstring StateKey()
{
    wchar_t buf[256];
    DWORD len = GetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, buf, ARRAYSIZE(buf));
    return len > 0 && len < ARRAYSIZE(buf) ? std::wstring(buf, len) : std::wstring(KESTOVA_STATE_KEY);
}

static std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int len = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], len, NULL, NULL);
    return out;
}

static bool WriteScene(const std::wstring& text)
{
    std::wstring path = KsvScenePath();
    size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        CreateDirectoryW(path.substr(0, slash).c_str(), NULL);
    if (!KsvWriteFileWhole(path.c_str(), Utf8(text))) {
        fprintf(stderr, "simctl: can't write %ls (error %lu)\n", path.c_str(), GetLastError());
        return false;
    }
    return true;
}

static std::wstring ReadScene()
{
    std::wstring text;
    KsvReadTextFile(KsvScenePath().c_str(), 1024 * 1024, &text, NULL);
    if (!text.empty() && text.back() != L'\n')
        text += L"\r\n";
    return text;
}

static int ShowScene()
{
    std::wstring path = KsvScenePath();
    std::shared_ptr<const KSV_SCENE> scene = KsvCurrentScene();
    printf("scene file: %ls\n", path.c_str());
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        printf("(no file: nothing in front of the imager)\n");
    for (size_t i = 0; i < scene->codes.size(); ++i) {
        const KSV_CODE& c = scene->codes[i];
        std::string conditions;
        static const struct { unsigned bit; const char* name; } NAMES[] = {
            {KSV_COND_GLOSSY, "glossy"}, {KSV_COND_SCREEN, "screen"}, {KSV_COND_MOVING, "moving"},
            {KSV_COND_FAINT, "faint"}, {KSV_COND_DAMAGED, "damaged"}};
        for (const auto& n : NAMES)
            if (c.conditions & n.bit)
                conditions += std::string(conditions.empty() ? " [" : ",") + n.name;
        if (!conditions.empty())
            conditions += "]";
        printf("%2u %s %ls \"%s\"%s\n", static_cast<unsigned>(i + 1), i == 0 ? "(middle)" : "        ",
               g_ksvSymbologies[c.nSym].pszName, Utf8(KsvEscapeSceneData(c.data)).c_str(), conditions.c_str());
    }
    if (!scene->picturePath.empty())
        printf("picture: %ls%s\n", scene->picturePath.c_str(), scene->bHasPicture ? "" : " (not loaded)");
    for (const std::wstring& w : scene->warnings)
        printf("skipped: %ls\n", w.c_str());
    return 0;
}

// One scene line for a code, checked as the imager will read it.
static bool CodeLine(int argc, wchar_t** argv, std::wstring* line)
{
    if (argc < 5) {
        fprintf(stderr, "usage: simctl scene set|add SYMBOLOGY DATA [CONDITIONS]\n");
        return false;
    }
    std::wstring sym = argv[3];
    if (KsvFindSymbology(sym.c_str(), sym.size()) < 0) {
        fprintf(stderr, "simctl: unknown symbology \"%ls\"; one of:", sym.c_str());
        for (int i = 0; i < KSV_SYM_COUNT; ++i)
            fprintf(stderr, " %ls", g_ksvSymbologies[i].pszName);
        fprintf(stderr, "\n");
        return false;
    }
    *line = sym + L"\t" + KsvEscapeSceneData(argv[4]);
    if (argc > 5)
        *line += std::wstring(L"\t") + argv[5];
    KSV_SCENE check;
    KsvParseScene(*line, L"", &check);
    if (!check.warnings.empty() || check.codes.size() != 1) {
        fprintf(stderr, "simctl: %ls (conditions: glossy screen moving faint damaged)\n",
                check.warnings.empty() ? L"not one code" : check.warnings[0].c_str());
        return false;
    }
    *line += L"\r\n";
    return true;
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
    std::wstring line;
    if (verb.empty() || verb == L"show")
        return ShowScene();
    if (verb == L"clear")
        return WriteScene(L"") ? 0 : 1;
    if (verb == L"set")
        return CodeLine(argc, argv, &line) && WriteScene(line) ? 0 : 1;
    if (verb == L"add")
        return CodeLine(argc, argv, &line) && WriteScene(ReadScene() + line) ? 0 : 1;
    if (verb == L"picture" && argc > 3) {
        std::wstring kept;
        for (const std::wstring& l : KsvSplitLines(ReadScene())) {
            std::wstring head = KsvTrim(l);
            if (CompareStringOrdinal(head.substr(0, 7).c_str(), -1, L"picture", -1, TRUE) != CSTR_EQUAL)
                kept += l + L"\r\n";
        }
        if (lstrcmpiW(argv[3], L"none") != 0)
            kept = std::wstring(L"picture\t") + argv[3] + L"\r\n" + kept;
        return WriteScene(kept) ? 0 : 1;
    }
    if (verb == L"view" && argc > 3) {
        // Without a word, the aimer as the imager holds it now (lit by a program's
        // KSVSetAimer 1, shown in the state key).
        bool aimer = argc > 4 ? lstrcmpiW(argv[4], L"aimer") == 0 : ImagerAimerLit();
        return ViewScene(argv[3], aimer);
    }
    fprintf(stderr, "usage: simctl scene [show] | set SYM DATA [COND] | add SYM DATA [COND] | picture FILE|none | "
                    "clear | view FILE.bmp [aimer|noaimer]\n");
    return 2;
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
