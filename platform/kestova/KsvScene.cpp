#include "KsvScene.h"

#include "KestovaState.h"
#include "KsvImage.h"
#include "KsvSymbology.h"
#include "KsvText.h"

// Far more than any scene a person or test writes; keeps a wrong file from eating memory.
static const size_t SCENE_FILE_MAX_BYTES = 1024 * 1024;

static std::wstring Unescape(const std::wstring& raw)
{
    std::wstring out;
    for (size_t i = 0; i < raw.size(); ++i) {
        wchar_t c = raw[i];
        if (c == L'\\' && i + 1 < raw.size()) {
            wchar_t e = raw[i + 1];
            if (e == L'\\' || e == L't' || e == L'n' || e == L'r') {
                out += e == L't' ? L'\t' : e == L'n' ? L'\n' : e == L'r' ? L'\r' : L'\\';
                ++i;
                continue;
            }
        }
        out += c;  // any other backslash is the character itself, as in a path
    }
    return out;
}

std::wstring KsvEscapeSceneData(const std::wstring& data)
{
    std::wstring out;
    for (wchar_t c : data) {
        switch (c) {
        case L'\\': out += L"\\\\"; break;
        case L'\t': out += L"\\t"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        default:    out += c; break;
        }
    }
    return out;
}

static bool ParseConditions(const std::wstring& text, unsigned* conditions, std::wstring* unknown)
{
    static const struct { LPCWSTR name; unsigned bit; } NAMES[] = {
        {L"glossy", KSV_COND_GLOSSY}, {L"screen", KSV_COND_SCREEN}, {L"moving", KSV_COND_MOVING},
        {L"faint", KSV_COND_FAINT},   {L"damaged", KSV_COND_DAMAGED},
    };
    *conditions = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(L" ,\t", i);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > i) {
            std::wstring word = text.substr(i, end - i);
            bool found = false;
            for (const auto& n : NAMES) {
                if (CompareStringOrdinal(word.c_str(), -1, n.name, -1, TRUE) == CSTR_EQUAL) {
                    *conditions |= n.bit;
                    found = true;
                }
            }
            if (!found) {
                *unknown = word;
                return false;
            }
        }
        i = end + 1;
    }
    return true;
}

void KsvParseScene(const std::wstring& text, const std::wstring& sceneFolder, KSV_SCENE* scene)
{
    scene->codes.clear();
    scene->warnings.clear();
    scene->picturePath.clear();
    scene->bHasPicture = false;
    scene->picture = KSV_PICTURE();

    std::vector<std::wstring> lines = KsvSplitLines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::wstring& line = lines[n];
        std::wstring head = KsvTrim(line);
        if (head.empty() || head[0] == L'#')
            continue;
        auto warn = [&](const std::wstring& why) {
            scene->warnings.push_back(L"line " + std::to_wstring(n + 1) + L": " + why);
        };

        // The symbology (or "picture") ends at the first tab; without a tab, at the first blank.
        size_t lead = line.find_first_not_of(L" \t");
        size_t sep = line.find(L'\t', lead);
        if (sep == std::wstring::npos)
            sep = line.find(L' ', lead);
        std::wstring kind = line.substr(lead, sep == std::wstring::npos ? std::wstring::npos : sep - lead);
        std::wstring rest = sep == std::wstring::npos ? std::wstring() : line.substr(sep + 1);

        if (CompareStringOrdinal(kind.c_str(), -1, L"picture", -1, TRUE) == CSTR_EQUAL) {
            std::wstring path = KsvTrim(rest);
            if (path.empty()) {
                warn(L"picture without a file");
                continue;
            }
            // Rooted ("\..." or "C:\...") paths are the terminal's; others sit beside the scene.
            bool rooted = path[0] == L'\\' || path[0] == L'/' || (path.size() > 1 && path[1] == L':');
            scene->picturePath = rooted ? path : sceneFolder + path;
            continue;
        }

        int sym = KsvFindSymbology(kind.c_str(), kind.size());
        if (sym < 0) {
            warn(L"unknown symbology \"" + kind + L"\"");
            continue;
        }
        KSV_CODE code;
        code.nSym = sym;
        code.conditions = 0;
        size_t tab = rest.find(L'\t');
        code.data = Unescape(rest.substr(0, tab));
        if (tab != std::wstring::npos) {
            std::wstring unknown;
            if (!ParseConditions(rest.substr(tab + 1), &code.conditions, &unknown)) {
                warn(L"unknown condition \"" + unknown + L"\"");
                continue;
            }
        }
        scene->codes.push_back(code);
    }

    if (!scene->picturePath.empty()) {
        std::wstring why;
        if (KsvLoadPicture(scene->picturePath.c_str(), &scene->picture, &why))
            scene->bHasPicture = true;
        else
            scene->warnings.push_back(L"picture " + scene->picturePath + L": " + why);
    }
}

std::wstring KsvScenePath()
{
    wchar_t buf[MAX_PATH];
    DWORD len = GetEnvironmentVariableW(KESTOVA_SCENE_VARIABLE, buf, MAX_PATH);
    if (len > 0 && len < MAX_PATH)
        return std::wstring(buf, len);
    return KESTOVA_SCENE_FILE;
}

// What identifies one version of a file: its time and size (or that it is missing).
struct FileStamp {
    bool bExists = false;
    FILETIME time = {0, 0};
    DWORD nSizeLow = 0;
    bool operator==(const FileStamp& o) const
    {
        return bExists == o.bExists && time.dwLowDateTime == o.time.dwLowDateTime &&
               time.dwHighDateTime == o.time.dwHighDateTime && nSizeLow == o.nSizeLow;
    }
};

static FileStamp StampOf(const std::wstring& path)
{
    FileStamp s;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path.empty() && GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        s.bExists = true;
        s.time = data.ftLastWriteTime;
        s.nSizeLow = data.nFileSizeLow;
    }
    return s;
}

static struct SceneCache {
    CRITICAL_SECTION lock;
    std::wstring path;
    FileStamp sceneStamp;
    FileStamp pictureStamp;
    std::shared_ptr<const KSV_SCENE> scene;
    unsigned long nVersions = 0;
    SceneCache() { InitializeCriticalSection(&lock); }
    ~SceneCache() { DeleteCriticalSection(&lock); }
} g_cache;

std::shared_ptr<const KSV_SCENE> KsvCurrentScene()
{
    std::wstring path = KsvScenePath();
    FileStamp stamp = StampOf(path);

    EnterCriticalSection(&g_cache.lock);
    std::shared_ptr<const KSV_SCENE> current = g_cache.scene;
    bool fresh = current && g_cache.path == path && g_cache.sceneStamp == stamp &&
                 g_cache.pictureStamp == StampOf(current->picturePath);
    LeaveCriticalSection(&g_cache.lock);
    if (fresh)
        return current;

    auto scene = std::make_shared<KSV_SCENE>();
    std::wstring text;
    if (stamp.bExists && KsvReadTextFile(path.c_str(), SCENE_FILE_MAX_BYTES, &text, NULL)) {
        size_t slash = path.find_last_of(L"\\/");
        KsvParseScene(text, slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1), scene.get());
    } else if (stamp.bExists) {
        scene->warnings.push_back(L"the scene file can't be read");
    }
    for (const std::wstring& w : scene->warnings)
        OutputDebugStringW((L"Kestova: scene " + path + L", " + w + L"\r\n").c_str());

    EnterCriticalSection(&g_cache.lock);
    scene->nVersion = ++g_cache.nVersions;
    g_cache.path = path;
    g_cache.sceneStamp = stamp;
    g_cache.pictureStamp = StampOf(scene->picturePath);
    g_cache.scene = scene;
    LeaveCriticalSection(&g_cache.lock);
    return scene;
}
