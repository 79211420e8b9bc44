// Kestova.dll: the simulated imager. It reads the codes of the scene in front of it
// (KsvScene) as its settings (KsvSettings) allow, delivers preview frames and stills of
// the scene (KsvImage), and writes bitmap files. Every call is journaled; any call can be
// made to fail through the terminal's registry.

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kestova.h"
#include "KestovaState.h"
#include "KsvImage.h"
#include "KsvScene.h"
#include "KsvSettings.h"
#include "KsvText.h"
#include "SceneSymbology.h"
#include "SimJournal.h"

using SimJournal::Args;

static const char LIBRARY[] = "Kestova";
// How often a read asks its continue callback, at most this many ms apart.
static const DWORD CALLBACK_SLICE_MS = 10;
static const DWORD MAX_READ_TIME_MS = 60000;
static const DWORD MAX_PREVIEW_FPS = 60;
static const int NORMAL_EXPOSURE = 200;  // the exposure at which a still is as bright as the preview
static const int MAX_SAVE_SIDE = 4096;

// ---------------------------------------------------------------------------
// The terminal's configuration of the imager
// ---------------------------------------------------------------------------

static std::wstring StateKey()
{
    wchar_t buf[256];
    DWORD len = GetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, buf, ARRAYSIZE(buf));
    if (len > 0 && len < ARRAYSIZE(buf))
        return std::wstring(buf, len);
    return KESTOVA_STATE_KEY;
}

static bool ReadDword(LPCWSTR name, DWORD* value)
{
    DWORD size = sizeof(*value);
    return RegGetValueW(HKEY_LOCAL_MACHINE, StateKey().c_str(), name, RRF_RT_REG_DWORD, NULL, value, &size) ==
           ERROR_SUCCESS;
}

static DWORD ReadSetting(LPCWSTR name, DWORD fallback, DWORD lo, DWORD hi)
{
    DWORD value = 0;
    if (!ReadDword(name, &value) || value < lo || value > hi)
        return fallback;
    return value;
}

// A failure set for this function: "Result.<function>", a signed 32-bit value.
static bool Injected(LPCSTR function, int* result)
{
    wchar_t wide[48];
    MultiByteToWideChar(CP_ACP, 0, function, -1, wide, ARRAYSIZE(wide));
    std::wstring name = std::wstring(KESTOVA_RESULT_PREFIX) + wide;
    DWORD value = 0;
    if (!ReadDword(name.c_str(), &value))
        return false;
    *result = static_cast<int>(value);
    return true;
}

static int Done(LPCSTR function, const Args& args, int result)
{
    SimJournal::Record(LIBRARY, function, args, result);
    return result;
}

#define KSV_FAIL_IF_SET(function, args)                  \
    do {                                                 \
        int injected_;                                   \
        if (Injected(function, &injected_))              \
            return Done(function, args, injected_);      \
    } while (0)

// ---------------------------------------------------------------------------
// The imager's state
// ---------------------------------------------------------------------------

static struct Imager {
    CRITICAL_SECTION lock;
    bool bInit = false;
    bool bConnected = false;
    KSV_SETTINGS settings;

    // What has been read: when each code was last delivered, when any was, and which
    // codes the current multi-read round has given already.
    std::map<std::wstring, ULONGLONG> lastDelivered;
    ULONGLONG lastAnyDelivery = 0;
    bool bAnyDelivered = false;
    std::vector<std::wstring> round;

    // After it has delivered a code the imager goes on looking: the look it is in ends at
    // this time, and a read asked for before then takes that look as its first. 0 when it
    // is not looking (nothing delivered since an option, the connection or the sensor's
    // use changed, or that look ended with no read waiting).
    ULONGLONG lookEnds = 0;

    // Preview: the window of the sensor, the reduction, and the frame clock.
    bool bPreview = false;
    int nX = 0, nY = 0, nWidth = 0, nHeight = 0, nReduction = 1;
    ULONGLONG previewStart = 0;
    long long lastSlot = -1;
    DWORD framePeriodMs = 1000 / KESTOVA_DEFAULT_PREVIEW_FPS;

    // The sensor's view, drawn again only when the scene or the aimer changes.
    unsigned long sensorSceneVersion = 0;
    bool bSensorAimer = false;
    std::shared_ptr<const std::vector<BYTE>> sensor;

    // What the simulator was last shown.
    std::wstring shownOptions, shownEnabled;

    Imager()
    {
        InitializeCriticalSection(&lock);
        KsvFactorySettings(&settings);
    }
    ~Imager() { DeleteCriticalSection(&lock); }
} g;

class Locked {
public:
    Locked() { EnterCriticalSection(&g.lock); }
    ~Locked() { LeaveCriticalSection(&g.lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

static void ForgetReads()
{
    g.lastDelivered.clear();
    g.bAnyDelivered = false;
    g.round.clear();
}

// Writes what the imager holds where the simulator shows it, when that changed.
static void Show()
{
    std::wstring options, enabled;
    {
        Locked l;
        options = KsvDescribeOptions(g.settings);
        enabled = KsvDescribeEnabled(g.settings);
        if (options == g.shownOptions && enabled == g.shownEnabled)
            return;
        g.shownOptions = options;
        g.shownEnabled = enabled;
    }
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, StateKey().c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return;
    for (const auto& v : {std::make_pair(KESTOVA_SHOW_OPTIONS, &options), std::make_pair(KESTOVA_SHOW_ENABLED, &enabled)})
        RegSetValueExW(key, v.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second->c_str()),
                       static_cast<DWORD>((v.second->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Changes the settings under the lock when the check passes; journals the call.
template <typename Change>
static int Setting(LPCSTR function, const Args& args, int check, Change change)
{
    if (check == KSV_OK) {
        {
            Locked l;
            change(g.settings);
            g.lookEnds = 0;
        }
        Show();
    }
    return Done(function, args, check);
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

extern "C" int WINAPI KSVInit(void)
{
    KSV_FAIL_IF_SET("KSVInit", Args());
    {
        Locked l;
        if (!g.bInit) {
            // A started imager holds its own settings until a program sends others.
            g.bInit = true;
            KsvFactorySettings(&g.settings);
            ForgetReads();
        }
        // Show the simulator afresh, whatever it was shown before.
        g.shownOptions.clear();
        g.shownEnabled.clear();
    }
    Show();
    return Done("KSVInit", Args(), KSV_OK);
}

extern "C" int WINAPI KSVConnect(void)
{
    KSV_FAIL_IF_SET("KSVConnect", Args());
    Locked l;
    if (!g.bInit)
        return Done("KSVConnect", Args(), KSV_ERR_NOT_READY);
    g.bConnected = true;
    g.lookEnds = 0;
    return Done("KSVConnect", Args(), KSV_OK);
}

extern "C" int WINAPI KSVDisconnect(void)
{
    KSV_FAIL_IF_SET("KSVDisconnect", Args());
    Locked l;
    g.bPreview = false;
    g.bConnected = false;
    g.lookEnds = 0;
    return Done("KSVDisconnect", Args(), KSV_OK);
}

extern "C" int WINAPI KSVDeinit(void)
{
    KSV_FAIL_IF_SET("KSVDeinit", Args());
    Locked l;
    g.bPreview = false;
    g.bConnected = false;
    g.lookEnds = 0;
    g.bInit = false;
    return Done("KSVDeinit", Args(), KSV_OK);
}

extern "C" int WINAPI KSVLoadSettings(LPCWSTR pszPath)
{
    Args args;
    args.Text(pszPath);
    KSV_FAIL_IF_SET("KSVLoadSettings", args);
    KSV_SETTINGS loaded;
    std::wstring error;
    int rc = KsvLoadSettingsFile(pszPath, &loaded, &error);
    if (rc != KSV_OK) {
        // The imager keeps what it held; the reason goes to the debug output.
        OutputDebugStringW((L"Kestova: KSVLoadSettings " + std::wstring(pszPath ? pszPath : L"(none)") + L": " +
                            error + L"\r\n").c_str());
        return Done("KSVLoadSettings", args, rc);
    }
    {
        Locked l;
        g.settings = loaded;
        g.round.clear();
        g.lookEnds = 0;
    }
    Show();
    return Done("KSVLoadSettings", args, KSV_OK);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

static std::wstring KeyOf(const KSV_CODE& code)
{
    return KsvWide(g_ksvSymbologies[code.nSym].pszName) + L'\x1f' + code.data;
}

// Which conditions the scan mode copes with, beyond plain printed codes.
static unsigned Copes(int scanMode)
{
    switch (scanMode) {
    case KSV_SCAN_GLARE:        return KSV_COND_GLOSSY;
    case KSV_SCAN_DISPLAY:      return KSV_COND_SCREEN;
    case KSV_SCAN_MOTION:       return KSV_COND_MOVING;
    case KSV_SCAN_LOW_CONTRAST: return KSV_COND_FAINT;
    default:                    return 0;
    }
}

static bool Readable(const KSV_CODE& code, size_t index, const KSV_SETTINGS& s)
{
    const KSV_SYMBOLOGY& sym = g_ksvSymbologies[code.nSym];
    const KSV_SYMBOLOGY& governing = g_ksvSymbologies[sym.nSetting];
    const KSV_SYM_SETTING& setting = s.sym[sym.nSetting];
    if (!setting.nEnable)
        return false;
    int length = static_cast<int>(code.data.size());
    if (governing.nMinLengthArg >= 0 && length < setting.anArgs[governing.nMinLengthArg])
        return false;
    if (governing.nMaxLengthArg >= 0 && length > setting.anArgs[governing.nMaxLengthArg])
        return false;
    // Aimer mode 1: only the code under the aimer, in the middle of the view.
    if (s.anAimerMode[0] == 1 && index != 0)
        return false;
    unsigned needs = code.conditions & (KSV_COND_GLOSSY | KSV_COND_SCREEN | KSV_COND_MOVING | KSV_COND_FAINT);
    if (needs & ~Copes(s.anScanMode[0]))
        return false;
    // A damaged code never decodes the same twice, so no read check confirms it.
    if ((code.conditions & KSV_COND_DAMAGED) && s.nReadCheck > 0)
        return false;
    return true;
}

// The text the imager sends for a code: without the check digit when told so.
static std::wstring Output(const KSV_CODE& code, const KSV_SETTINGS& s)
{
    const KSV_SYMBOLOGY& sym = g_ksvSymbologies[code.nSym];
    const KSV_SYMBOLOGY& governing = g_ksvSymbologies[sym.nSetting];
    if (governing.nCheckDigitArg >= 0 && s.sym[sym.nSetting].anArgs[governing.nCheckDigitArg] == 0 &&
        !code.data.empty())
        return code.data.substr(0, code.data.size() - 1);
    return code.data;
}

// The code(s) one look at the scene yields now, under the settings and what was read.
// When the read interval alone holds back a code the look would otherwise give,
// *pHeldUntil gets the earliest time one of them may go out (else 0).
static std::vector<const KSV_CODE*> Look(const KSV_SCENE& scene, const KSV_SETTINGS& s, ULONGLONG now,
                                         ULONGLONG* pHeldUntil)
{
    Locked l;
    *pHeldUntil = 0;
    // The time the code may be delivered again; 0 when that is now already.
    auto freeAt = [&](const std::wstring& key) -> ULONGLONG {
        if (s.nReadInterval <= 0)
            return 0;
        ULONGLONG last = 0;
        if (s.nReadMode == KSV_READ_PACED) {
            if (!g.bAnyDelivered)
                return 0;
            last = g.lastAnyDelivery;
        } else {
            auto it = g.lastDelivered.find(key);
            if (it == g.lastDelivered.end())
                return 0;
            last = it->second;
        }
        ULONGLONG until = last + static_cast<ULONGLONG>(s.nReadInterval);
        return now < until ? until : 0;
    };
    auto waiting = [&](const std::wstring& key) {
        ULONGLONG until = freeAt(key);
        if (until != 0 && (*pHeldUntil == 0 || until < *pHeldUntil))
            *pHeldUntil = until;
        return until != 0;
    };
    std::vector<const KSV_CODE*> readable;
    for (size_t i = 0; i < scene.codes.size(); ++i)
        if (Readable(scene.codes[i], i, s))
            readable.push_back(&scene.codes[i]);

    std::vector<const KSV_CODE*> seen;
    if (s.nMultiMode == 2) {
        size_t limit = s.nMultiCount > 0 ? static_cast<size_t>(s.nMultiCount) : readable.size();
        for (const KSV_CODE* c : readable)
            if (seen.size() < limit && !waiting(KeyOf(*c)))
                seen.push_back(c);
        if (!seen.empty())
            *pHeldUntil = 0;
        return seen;
    }
    if (s.nMultiMode == 1) {
        // In turn: codes this round has not given yet; a full or exhausted round starts again.
        size_t roundSize = s.nMultiCount > 0 ? static_cast<size_t>(s.nMultiCount) : readable.size();
        bool fresh = false;
        for (const KSV_CODE* c : readable)
            if (std::find(g.round.begin(), g.round.end(), KeyOf(*c)) == g.round.end())
                fresh = true;
        if (g.round.size() >= roundSize || !fresh)
            g.round.clear();
        for (const KSV_CODE* c : readable) {
            std::wstring key = KeyOf(*c);
            if (std::find(g.round.begin(), g.round.end(), key) == g.round.end() && !waiting(key)) {
                seen.push_back(c);
                *pHeldUntil = 0;
                break;
            }
        }
        return seen;
    }
    for (const KSV_CODE* c : readable) {
        if (!waiting(KeyOf(*c))) {
            seen.push_back(c);
            *pHeldUntil = 0;
            break;
        }
    }
    return seen;
}

static std::wstring KeyOf(const std::vector<const KSV_CODE*>& codes)
{
    std::wstring key;
    for (const KSV_CODE* c : codes)
        key += KeyOf(*c) + L'\x1e';
    return key;
}

static void Deliver(const std::vector<const KSV_CODE*>& codes, const KSV_SETTINGS& s, ULONGLONG now, LPWSTR pData,
                    LPWSTR pCodeID, LPWSTR pAimID, LPWSTR pExtra, int* pnLength)
{
    std::wstring text;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (i > 0)
            text += static_cast<wchar_t>(s.nMultiSeparator);
        text += Output(*codes[i], s);
    }
    const size_t capacity = KSV_DATA_BYTES / sizeof(WCHAR) - 1;
    if (text.size() > capacity)
        text.resize(capacity);
    CopyMemory(pData, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    const KSV_SYMBOLOGY& first = g_ksvSymbologies[codes[0]->nSym];
    if (pCodeID) {
        pCodeID[0] = static_cast<WCHAR>(first.chCodeID);
        pCodeID[1] = 0;
    }
    if (pAimID) {
        pAimID[0] = static_cast<WCHAR>(first.chAim);
        pAimID[1] = static_cast<WCHAR>(first.chAimModifier);
        pAimID[2] = 0;
    }
    if (pExtra)
        pExtra[0] = 0;
    if (pnLength)
        *pnLength = static_cast<int>(text.size());

    Locked l;
    for (const KSV_CODE* c : codes) {
        std::wstring key = KeyOf(*c);
        g.lastDelivered[key] = now;
        if (s.nMultiMode == 1)
            g.round.push_back(key);
    }
    g.lastAnyDelivery = now;
    g.bAnyDelivered = true;
}

// The clock reads keep to, in ms. Under Wine the tick count moves in steps of up to 16 ms
// while nothing else wakes the wine server, which would add to every read that waits for
// its look or its interval; the performance counter does not.
static ULONGLONG ReadClockMs()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<ULONGLONG>(counter.QuadPart / (frequency.QuadPart / 1000));
}

// Waits until the time comes, asking the continue callback at most CALLBACK_SLICE_MS
// apart; a read that is not a single attempt ends at its deadline. KSV_OK when the time
// came (*pNow: the clock then), else the read's result.
static int WaitFor(ULONGLONG until, bool once, ULONGLONG deadline, KSV_CONTINUE_PROC pfnContinue, ULONGLONG* pNow)
{
    ULONGLONG now = ReadClockMs();
    while (now < until) {
        if (!once && now >= deadline)
            return KSV_ERR_TIMEOUT;
        ULONGLONG end = std::min<ULONGLONG>(until, now + CALLBACK_SLICE_MS);
        if (!once)
            end = std::min<ULONGLONG>(end, deadline);
        Sleep(static_cast<DWORD>(end - now));
        if (pfnContinue && !pfnContinue())
            return KSV_STOPPED;
        now = ReadClockMs();
    }
    *pNow = now;
    return KSV_OK;
}

static int Read(int nTimeoutMs, LPWSTR pData, LPWSTR pCodeID, LPWSTR pAimID, LPWSTR pExtra, int* pnLength,
                KSV_CONTINUE_PROC pfnContinue)
{
    if (!pData)
        return KSV_ERR_PARAM;
    KSV_SETTINGS s;
    {
        Locked l;
        if (!g.bConnected || !g.settings.nReadEnable)
            return KSV_ERR_NOT_READY;
        s = g.settings;
    }
    const DWORD passMs = ReadSetting(KESTOVA_READ_TIME_MS, KESTOVA_DEFAULT_READ_TIME_MS, 1, MAX_READ_TIME_MS);
    const int looksNeeded = s.nReadCheck + 1;
    const bool once = nTimeoutMs <= 0 || s.nReadMode == KSV_READ_ONE_LOOK;
    const ULONGLONG start = ReadClockMs();
    const ULONGLONG deadline = start + static_cast<ULONGLONG>(nTimeoutMs > 0 ? nTimeoutMs : 0);

    // The first look is the one still going on since the code before went out, if any;
    // else a look from now.
    ULONGLONG lookEnd = start + passMs;
    {
        Locked l;
        if (g.lookEnds >= start && g.lookEnds <= start + passMs)
            lookEnd = g.lookEnds;
        g.lookEnds = 0;
    }
    if (pfnContinue && !pfnContinue())
        return KSV_STOPPED;
    // Delivers and notes where the imager's looks go on: the first end after now of the
    // looks that follow the last one (which ended at lastEnd).
    ULONGLONG lastEnd = start;
    auto deliver = [&](const std::vector<const KSV_CODE*>& codes, ULONGLONG now) {
        Deliver(codes, s, now, pData, pCodeID, pAimID, pExtra, pnLength);
        ULONGLONG next = lastEnd + passMs * ((now - lastEnd) / passMs + 1);
        Locked l;
        g.lookEnds = next;
    };
    int looks = 0, agreeing = 0;
    std::wstring lastKey;
    for (;;) {
        // One look takes the read time, one after the other (a late one does not move
        // the next); the callback is asked all along.
        ULONGLONG now = 0;
        int rc = WaitFor(lookEnd, once, deadline, pfnContinue, &now);
        if (rc != KSV_OK)
            return rc;
        ++looks;
        lastEnd = lookEnd;
        lookEnd = lastEnd + passMs > now ? lastEnd + passMs : now + passMs;

        std::shared_ptr<const KSV_SCENE> scene = KsvCurrentScene();
        ULONGLONG heldUntil = 0;
        std::vector<const KSV_CODE*> seen = Look(*scene, s, now, &heldUntil);
        // A code the interval holds back is decoded all the same: it counts towards the
        // read check, and once that is met it goes out the moment the interval has
        // passed, not a look later.
        const bool held = seen.empty() && heldUntil != 0 && !once;
        std::vector<const KSV_CODE*> decoded = seen;
        if (held) {
            ULONGLONG ignored = 0;
            decoded = Look(*scene, s, heldUntil, &ignored);
        }
        std::wstring key = KeyOf(decoded);
        agreeing = !decoded.empty() && key == lastKey ? agreeing + 1 : (decoded.empty() ? 0 : 1);
        lastKey = key;
        if (held && agreeing >= looksNeeded) {
            rc = WaitFor(heldUntil, false, deadline, pfnContinue, &now);
            if (rc != KSV_OK)
                return rc;
            scene = KsvCurrentScene();
            seen = Look(*scene, s, now, &heldUntil);
            if (!seen.empty() && KeyOf(seen) == key) {
                deliver(seen, now);
                return KSV_OK;
            }
            // The view changed while it waited: look afresh, at the next end of the looks
            // that went on meanwhile.
            agreeing = 0;
            lastKey.clear();
            lookEnd = lastEnd + passMs * ((now - lastEnd) / passMs + 1);
            continue;
        }
        if (agreeing >= looksNeeded) {
            deliver(seen, now);
            return KSV_OK;
        }
        if (once && looks >= looksNeeded)
            return nTimeoutMs <= 0 ? KSV_ERR_TIMEOUT : KSV_ERR_FAILED;
        if (!once && now >= deadline)
            return KSV_ERR_TIMEOUT;
    }
}

extern "C" int WINAPI KSVDecode(int nTimeoutMs, LPWSTR pData, LPWSTR pCodeID, LPWSTR pAimID, LPWSTR pExtra,
                                int* pnLength, KSV_CONTINUE_PROC pfnContinue)
{
    Args args;
    args.Num(nTimeoutMs).Handle(pData).Handle(pCodeID).Handle(pAimID).Handle(pExtra).Handle(pnLength);
    args.Handle(reinterpret_cast<const void*>(pfnContinue));
    KSV_FAIL_IF_SET("KSVDecode", args);
    return Done("KSVDecode", args, Read(nTimeoutMs, pData, pCodeID, pAimID, pExtra, pnLength, pfnContinue));
}

// ---------------------------------------------------------------------------
// Reading options
// ---------------------------------------------------------------------------

extern "C" int WINAPI KSVSetMultiRead(int nMode, int nCount, int nSeparator)
{
    Args args;
    args.Num(nMode).Num(nCount).Num(nSeparator);
    KSV_FAIL_IF_SET("KSVSetMultiRead", args);
    return Setting("KSVSetMultiRead", args, KsvCheckMultiRead(nMode, nCount, nSeparator), [&](KSV_SETTINGS& s) {
        s.nMultiMode = nMode;
        s.nMultiCount = nCount;
        s.nMultiSeparator = nSeparator;
        g.round.clear();
    });
}

extern "C" int WINAPI KSVSetReadEnable(int nEnable)
{
    Args args;
    args.Num(nEnable);
    KSV_FAIL_IF_SET("KSVSetReadEnable", args);
    return Setting("KSVSetReadEnable", args, KsvCheckFlag(nEnable), [&](KSV_SETTINGS& s) { s.nReadEnable = nEnable; });
}

extern "C" int WINAPI KSVSetReadInterval(int nIntervalMs)
{
    Args args;
    args.Num(nIntervalMs);
    KSV_FAIL_IF_SET("KSVSetReadInterval", args);
    return Setting("KSVSetReadInterval", args, KsvCheckReadInterval(nIntervalMs),
                   [&](KSV_SETTINGS& s) { s.nReadInterval = nIntervalMs; });
}

extern "C" int WINAPI KSVGetReadCheck(int* pnValue)
{
    Args args;
    args.Handle(pnValue);
    KSV_FAIL_IF_SET("KSVGetReadCheck", args);
    if (!pnValue)
        return Done("KSVGetReadCheck", args, KSV_ERR_PARAM);
    Locked l;
    *pnValue = g.settings.nReadCheck;
    return Done("KSVGetReadCheck", args, KSV_OK);
}

extern "C" int WINAPI KSVSetReadCheck(int nValue)
{
    Args args;
    args.Num(nValue);
    KSV_FAIL_IF_SET("KSVSetReadCheck", args);
    return Setting("KSVSetReadCheck", args, KsvCheckReadCheck(nValue), [&](KSV_SETTINGS& s) { s.nReadCheck = nValue; });
}

extern "C" int WINAPI KSVSetReadMode(int nMode)
{
    Args args;
    args.Num(nMode);
    KSV_FAIL_IF_SET("KSVSetReadMode", args);
    return Setting("KSVSetReadMode", args, KsvCheckReadMode(nMode), [&](KSV_SETTINGS& s) { s.nReadMode = nMode; });
}

extern "C" int WINAPI KSVSetAimer(int nOn)
{
    Args args;
    args.Num(nOn);
    KSV_FAIL_IF_SET("KSVSetAimer", args);
    return Setting("KSVSetAimer", args, KsvCheckFlag(nOn), [&](KSV_SETTINGS& s) { s.nAimer = nOn; });
}

extern "C" int WINAPI KSVSetAimerMode(int nMode, int n2, int n3, int n4, int n5)
{
    Args args;
    args.Num(nMode).Num(n2).Num(n3).Num(n4).Num(n5);
    KSV_FAIL_IF_SET("KSVSetAimerMode", args);
    return Setting("KSVSetAimerMode", args, KsvCheckFlag(nMode), [&](KSV_SETTINGS& s) {
        const int values[5] = {nMode, n2, n3, n4, n5};
        CopyMemory(s.anAimerMode, values, sizeof(values));
    });
}

extern "C" int WINAPI KSVSetScanMode(int nMode, int n2)
{
    Args args;
    args.Num(nMode).Num(n2);
    KSV_FAIL_IF_SET("KSVSetScanMode", args);
    return Setting("KSVSetScanMode", args, KsvCheckScanMode(nMode), [&](KSV_SETTINGS& s) {
        s.anScanMode[0] = nMode;
        s.anScanMode[1] = n2;
    });
}

// ---------------------------------------------------------------------------
// Symbology setters
// ---------------------------------------------------------------------------

static int SetSymbology(LPCSTR function, int nSym, std::initializer_list<int> values)
{
    Args args;
    for (int v : values)
        args.Num(v);
    KSV_FAIL_IF_SET(function, args);
    const int* v = values.begin();
    int count = static_cast<int>(values.size());
    return Setting(function, args, KsvCheckSymbology(nSym, v, count), [&](KSV_SETTINGS& s) {
        s.sym[nSym].nEnable = v[0];
        for (int i = 1; i < count; ++i)
            s.sym[nSym].anArgs[i - 1] = v[i];
    });
}

#define KSV_SETTER(name, sym, params, ...) \
    extern "C" int WINAPI name params { return SetSymbology(#name, sym, {__VA_ARGS__}); }

KSV_SETTER(KSVSetAustralianPostal, KSV_SYM_AUSTRALIAN_POSTAL, (int e), e)
KSV_SETTER(KSVSetAztec, KSV_SYM_AZTEC, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetBritishPostal, KSV_SYM_BRITISH_POSTAL, (int e), e)
KSV_SETTER(KSVSetCanadianPostal, KSV_SYM_CANADIAN_POSTAL, (int e), e)
KSV_SETTER(KSVSetCodabar, KSV_SYM_CODABAR, (int e, int a1, int a2, int a3, int a4, int a5), e, a1, a2, a3, a4, a5)
KSV_SETTER(KSVSetCodablockF, KSV_SYM_CODABLOCK_F, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetCode11, KSV_SYM_CODE11, (int e, int a1, int a2, int a3), e, a1, a2, a3)
KSV_SETTER(KSVSetCode128, KSV_SYM_CODE128, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetCode39, KSV_SYM_CODE39, (int e, int a1, int a2, int a3, int a4, int a5, int a6), e, a1, a2, a3, a4,
           a5, a6)
KSV_SETTER(KSVSetCode49, KSV_SYM_CODE49, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetCode93, KSV_SYM_CODE93, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetGS1DatabarComposite, KSV_SYM_GS1_DATABAR_COMPOSITE, (int e, int a1, int a2, int a3), e, a1, a2, a3)
KSV_SETTER(KSVSetDataMatrix, KSV_SYM_DATAMATRIX, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetDutchPostal, KSV_SYM_DUTCH_POSTAL, (int e), e)
KSV_SETTER(KSVSetEAN13, KSV_SYM_EAN13, (int e, int a1, int a2, int a3, int a4, int a5), e, a1, a2, a3, a4, a5)
KSV_SETTER(KSVSetEAN8, KSV_SYM_EAN8, (int e, int a1, int a2, int a3, int a4, int a5), e, a1, a2, a3, a4, a5)
KSV_SETTER(KSVSetIATA, KSV_SYM_IATA, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetITF, KSV_SYM_ITF, (int e, int a1, int a2, int a3, int a4), e, a1, a2, a3, a4)
KSV_SETTER(KSVSetISBT, KSV_SYM_ISBT, (int e), e)
KSV_SETTER(KSVSetMaxicode, KSV_SYM_MAXICODE, (int e, int a1, int a2, int a3), e, a1, a2, a3)
KSV_SETTER(KSVSetMicroPDF, KSV_SYM_MICROPDF, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetMSI, KSV_SYM_MSI, (int e, int a1, int a2, int a3), e, a1, a2, a3)
KSV_SETTER(KSVSetPDF417, KSV_SYM_PDF417, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetPlanetCode, KSV_SYM_PLANET_CODE, (int e, int a1), e, a1)
KSV_SETTER(KSVSetPostnet, KSV_SYM_POSTNET, (int e, int a1), e, a1)
KSV_SETTER(KSVSetQR, KSV_SYM_QR, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetRSS, KSV_SYM_RSS, (int e, int a1, int a2), e, a1, a2)
KSV_SETTER(KSVSetTLC39, KSV_SYM_TLC39, (int e), e)
KSV_SETTER(KSVSetUPCA, KSV_SYM_UPCA, (int e, int a1, int a2, int a3, int a4, int a5, int a6), e, a1, a2, a3, a4, a5,
           a6)
KSV_SETTER(KSVSetUPCE, KSV_SYM_UPCE, (int e, int a1, int a2, int a3, int a4, int a5, int a6, int a7), e, a1, a2, a3,
           a4, a5, a6, a7)
KSV_SETTER(KSVSetAztecMesa, KSV_SYM_AZTEC_MESA, (int e, int f1, int f2, int f3, int f4, int f5), e, f1, f2, f3, f4,
           f5)
KSV_SETTER(KSVSetJapanesePostal, KSV_SYM_JAPANESE_POSTAL, (int e), e)
KSV_SETTER(KSVSetCode32, KSV_SYM_CODE32, (int e), e)
KSV_SETTER(KSVSetHanXin, KSV_SYM_HAN_XIN, (int e, int a1, int a2), e, a1, a2)

// ---------------------------------------------------------------------------
// Preview, stills and bitmap files
// ---------------------------------------------------------------------------

static bool ValidWindow(int x, int y, int w, int h, int reduction)
{
    if (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8)
        return false;
    return x >= 0 && y >= 0 && w >= reduction && h >= reduction && x + w <= KSV_SENSOR_WIDTH &&
           y + h <= KSV_SENSOR_HEIGHT;
}

// The sensor's view of the scene as it is now.
static std::shared_ptr<const std::vector<BYTE>> Sensor()
{
    std::shared_ptr<const KSV_SCENE> scene = KsvCurrentScene();
    bool aimer;
    {
        Locked l;
        aimer = g.settings.nAimer != 0;
        if (g.sensor && g.sensorSceneVersion == scene->nVersion && g.bSensorAimer == aimer)
            return g.sensor;
    }
    auto view = std::make_shared<std::vector<BYTE>>();
    KsvRenderSensor(*scene, aimer, view.get());
    Locked l;
    g.sensor = view;
    g.sensorSceneVersion = scene->nVersion;
    g.bSensorAimer = aimer;
    return view;
}

static DWORD FramePeriodMs()
{
    return 1000 / ReadSetting(KESTOVA_PREVIEW_FPS, KESTOVA_DEFAULT_PREVIEW_FPS, 1, MAX_PREVIEW_FPS);
}

extern "C" int WINAPI KSVStartPreview(int nX, int nY, int nWidth, int nHeight, int nReduction, int nFormat)
{
    Args args;
    args.Num(nX).Num(nY).Num(nWidth).Num(nHeight).Num(nReduction).Num(nFormat);
    KSV_FAIL_IF_SET("KSVStartPreview", args);
    if (!ValidWindow(nX, nY, nWidth, nHeight, nReduction) || nFormat != 2)
        return Done("KSVStartPreview", args, KSV_ERR_PARAM);
    DWORD period = FramePeriodMs();
    Locked l;
    if (!g.bConnected)
        return Done("KSVStartPreview", args, KSV_ERR_NOT_READY);
    g.bPreview = true;
    g.lookEnds = 0;
    g.nX = nX;
    g.nY = nY;
    g.nWidth = nWidth;
    g.nHeight = nHeight;
    g.nReduction = nReduction;
    g.framePeriodMs = period;
    g.previewStart = GetTickCount64();
    g.lastSlot = -1;
    return Done("KSVStartPreview", args, KSV_OK);
}

extern "C" int WINAPI KSVGetPreviewImage(BYTE* pFrame, int* pnSize)
{
    Args args;
    args.Handle(pFrame).Handle(pnSize);
    KSV_FAIL_IF_SET("KSVGetPreviewImage", args);
    if (!pFrame)
        return Done("KSVGetPreviewImage", args, KSV_ERR_PARAM);
    // Frames come at a steady rate: each call takes the next frame the sensor makes,
    // waiting for it if the caller is quicker than the rate. Without a preview the call
    // still waits one frame time for a frame that does not come, so that a caller that
    // polls does not spin (and fill the journal).
    bool waitedForNone = false;
    int x = 0, y = 0, w = 0, h = 0, reduction = 1;
    for (;;) {
        ULONGLONG due = 0;
        bool running;
        {
            Locked l;
            running = g.bPreview;
            if (running) {
                ULONGLONG now = GetTickCount64();
                long long slot = static_cast<long long>((now - g.previewStart) / g.framePeriodMs);
                if (slot > g.lastSlot) {
                    g.lastSlot = slot;
                    x = g.nX;
                    y = g.nY;
                    w = g.nWidth;
                    h = g.nHeight;
                    reduction = g.nReduction;
                    break;
                }
                due = g.previewStart + static_cast<ULONGLONG>(g.lastSlot + 1) * g.framePeriodMs;
                due = due > now ? due - now : 0;
            }
        }
        if (!running) {
            if (waitedForNone)
                return Done("KSVGetPreviewImage", args, KSV_ERR_NOT_READY);
            waitedForNone = true;
            due = FramePeriodMs();
        }
        Sleep(static_cast<DWORD>(due));
    }
    std::shared_ptr<const std::vector<BYTE>> view = Sensor();
    KsvReduce(*view, x, y, w, h, reduction, pFrame);
    if (pnSize)
        *pnSize = (w / reduction) * (h / reduction);
    return Done("KSVGetPreviewImage", args, KSV_OK);
}

extern "C" int WINAPI KSVStopPreview(void)
{
    KSV_FAIL_IF_SET("KSVStopPreview", Args());
    Locked l;
    g.bPreview = false;
    return Done("KSVStopPreview", Args(), KSV_OK);
}

extern "C" int WINAPI KSVCaptureImage(BYTE* pImage, int* pnSize, int nX, int nY, int nWidth, int nHeight,
                                      int nReduction, int nFormat, int nExposure)
{
    Args args;
    args.Handle(pImage).Handle(pnSize).Num(nX).Num(nY).Num(nWidth).Num(nHeight).Num(nReduction).Num(nFormat);
    args.Num(nExposure);
    KSV_FAIL_IF_SET("KSVCaptureImage", args);
    if (!pImage || !ValidWindow(nX, nY, nWidth, nHeight, nReduction) || nFormat != 2 || nExposure < 1 ||
        nExposure > 10 * NORMAL_EXPOSURE ||
        (nWidth / nReduction) * (nHeight / nReduction) > KSV_CAPTURE_MAX_BYTES)
        return Done("KSVCaptureImage", args, KSV_ERR_PARAM);
    {
        Locked l;
        if (!g.bConnected)
            return Done("KSVCaptureImage", args, KSV_ERR_NOT_READY);
        g.lookEnds = 0;
    }
    // A still is the sensor's next frame.
    Sleep(FramePeriodMs());
    std::shared_ptr<const std::vector<BYTE>> view = Sensor();
    int size = (nWidth / nReduction) * (nHeight / nReduction);
    KsvReduce(*view, nX, nY, nWidth, nHeight, nReduction, pImage);
    for (int i = 0; i < size; ++i)
        pImage[i] = static_cast<BYTE>(std::min(255, pImage[i] * nExposure / NORMAL_EXPOSURE));
    if (pnSize)
        *pnSize = size;
    return Done("KSVCaptureImage", args, KSV_OK);
}

extern "C" int WINAPI KSVSaveImage(LPCWSTR pszPath, const BYTE* pImage, int nSize, int nWidth, int nHeight,
                                   int nFileType)
{
    Args args;
    args.Text(pszPath).Handle(pImage).Num(nSize).Num(nWidth).Num(nHeight).Num(nFileType);
    KSV_FAIL_IF_SET("KSVSaveImage", args);
    if (!pszPath || !*pszPath || !pImage || nWidth < 1 || nHeight < 1 || nWidth > MAX_SAVE_SIDE ||
        nHeight > MAX_SAVE_SIDE || nSize < nWidth * nHeight || nFileType != 0)
        return Done("KSVSaveImage", args, KSV_ERR_PARAM);
    bool ok = KsvWriteFileWhole(pszPath, KsvEncodeGreyBmp(pImage, nWidth, nHeight));
    return Done("KSVSaveImage", args, ok ? KSV_OK : KSV_ERR_FILE);
}
