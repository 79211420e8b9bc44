/*
 * Keeps the latest parsed scene in one process-wide cache and hands it out as a shared pointer to
 * const. KsvCurrentScene finds the path, stamps the file and compares both with the cache; on a
 * mismatch it reads, decodes and parses into a new object, then puts that in the cache. A scene
 * already handed out is not changed afterwards, so a caller sees one consistent state while it
 * holds the pointer. The lock guards the cache fields; reading and parsing run outside it.
 */
#include "KsvScene.h"

#include "KestovaState.h"
#include "KsvImage.h"
#include "KsvText.h"

// Far more than any scene a person or test writes; keeps a wrong file from eating memory.
static const size_t SCENE_FILE_MAX_BYTES = 1024 * 1024;

void KsvParseScene(const std::string& text, const std::wstring& sceneFolder, KSV_SCENE* scene)
{
    SCENE_TEXT parsed;
    SceneParse(text, &parsed);
    scene->codes.clear();
    for (const SCENE_CODE& c : parsed.codes) {
        KSV_CODE code;
        code.nSym = c.nSym;
        code.data = KsvWide(c.data);
        code.conditions = c.conditions;
        scene->codes.push_back(code);
    }
    scene->warnings.clear();
    for (const std::string& w : parsed.warnings)
        scene->warnings.push_back(KsvWide(w));
    // Rooted ("\..." or "C:\...") paths are the terminal's; others sit beside the scene.
    scene->picturePath.clear();
    // The folder and the name are simply joined, so sceneFolder must end in its separator or be
    // empty.
    if (!parsed.picture.empty())
        scene->picturePath = ScenePictureIsRooted(parsed.picture) ? KsvWide(parsed.picture)
                                                                   : sceneFolder + KsvWide(parsed.picture);
    scene->bHasPicture = false;
    // The object may have been parsed into before; without this reset a scene with no picture
    // would keep the old pixels.
    scene->picture = KSV_PICTURE();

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
    // The call gives 0 for an unset variable and the needed size for a value that doesn't fit;
    // both fall through to the default path.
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

// An empty path or a failed query gives the default stamp, so a file that stays missing compares
// equal and causes no new reading.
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
    // Taken before the file is read: a write that lands in between makes the next call's stamp
    // differ, and the scene is read again.
    FileStamp stamp = StampOf(path);

    EnterCriticalSection(&g_cache.lock);
    std::shared_ptr<const KSV_SCENE> current = g_cache.scene;
    // The picture's path is known only from the cached scene. A picture that was missing and then
    // appears changes its stamp too, which brings a new reading.
    bool fresh = current && g_cache.path == path && g_cache.sceneStamp == stamp &&
                 g_cache.pictureStamp == StampOf(current->picturePath);
    LeaveCriticalSection(&g_cache.lock);
    if (fresh)
        return current;

    auto scene = std::make_shared<KSV_SCENE>();
    std::string bytes;
    if (stamp.bExists && KsvReadFileBytes(path.c_str(), SCENE_FILE_MAX_BYTES, &bytes, NULL)) {
        size_t slash = path.find_last_of(L"\\/");
        // The cut keeps the separator: for \Simulator\scene.txt the last one is at 10, so the
        // first 11 characters, \Simulator\, are passed.
        KsvParseScene(SceneDecodeText(bytes), slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1),
                      scene.get());
    } else if (stamp.bExists) {
        scene->warnings.push_back(L"the scene file can't be read");
    }
    for (const std::wstring& w : scene->warnings)
        OutputDebugStringW((L"Kestova: scene " + path + L", " + w + L"\r\n").c_str());

    // Two threads may both find the cache stale and parse; the later one replaces the earlier,
    // with its own version number, and path, stamps and scene change together.
    EnterCriticalSection(&g_cache.lock);
    scene->nVersion = ++g_cache.nVersions;
    g_cache.path = path;
    g_cache.sceneStamp = stamp;
    g_cache.pictureStamp = StampOf(scene->picturePath);
    g_cache.scene = scene;
    LeaveCriticalSection(&g_cache.lock);
    return scene;
}
