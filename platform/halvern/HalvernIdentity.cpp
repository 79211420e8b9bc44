// Identity: the device ID code and the model, as the terminal was made.

#include "Halvern.h"

#include <cstring>

#include "HalvernState.h"
#include "HalvernStore.h"

using SimJournal::Args;

// An output pointer in the journal: the value the caller got, NULL for no pointer.
static void Output(Args& args, const DWORD* p)
{
    // The pointer is followed when the entry is written, so this has to run after the outputs are
    // filled.
    if (p)
        args.Unsigned(*p);
    else
        args.TextA(NULL);
}

extern "C" int WINAPI SysGetDeviceIDCode(LPWSTR pszIDCode)
{
    int result;
    // The null check comes before the override, so a forced result can't replace the parameter
    // error here.
    if (!pszIDCode) {
        result = HALVERN_ERR_PARAM;
    } else if (!HalvernStore::ResultOverride("SysGetDeviceIDCode", &result)) {
        // Starts zeroed, and the default copy below takes at most 32 of the 33 characters, so the
        // last one stays a terminator.
        wchar_t code[HALVERN_ID_CODE_CHARS] = {};
        switch (HalvernStore::ReadText(HALVERN_DEVICE_ID_CODE, code, HALVERN_ID_CODE_CHARS)) {
        case HalvernStore::PRESENT:
            result = HALVERN_OK;
            break;
        case HalvernStore::MISSING:
            wcsncpy(code, HALVERN_DEFAULT_DEVICE_ID_CODE, HALVERN_ID_CODE_CHARS - 1);
            result = HALVERN_OK;
            break;
        // Any status other than present or missing is a failure; the default code stands in only
        // for a missing value.
        default:
            result = HALVERN_ERR_FAIL;
            break;
        }
        // The whole 33-character array is copied however short the code is, so the caller's buffer
        // must have that full size.
        if (result == HALVERN_OK)
            memcpy(pszIDCode, code, sizeof(code));
    }
    HalvernStore::Journal("SysGetDeviceIDCode", Args().Text(pszIDCode), result);
    return result;
}

extern "C" int WINAPI SysGetModelName(DWORD* pdwModelCode, DWORD* pdwSubModel, DWORD* pdwRevision)
{
    int result;
    if (!HalvernStore::ResultOverride("SysGetModelName", &result)) {
        // All three values are read into locals before any output is written. If one read fails,
        // the caller's variables keep what they held, and no mix of old and new values appears.
        DWORD model = 0, sub = 0, revision = 0;
        if (HalvernStore::ReadDwordOr(HALVERN_MODEL_CODE, HALVERN_DEFAULT_MODEL_CODE, &model)
            && HalvernStore::ReadDwordOr(HALVERN_MODEL_SUB_CODE, HALVERN_DEFAULT_MODEL_SUB_CODE, &sub)
            && HalvernStore::ReadDwordOr(HALVERN_MODEL_REVISION, HALVERN_DEFAULT_MODEL_REVISION, &revision)) {
            if (pdwModelCode)
                *pdwModelCode = model;
            if (pdwSubModel)
                *pdwSubModel = sub;
            if (pdwRevision)
                *pdwRevision = revision;
            result = HALVERN_OK;
        } else {
            result = HALVERN_ERR_FAIL;
        }
    }
    Args args;
    Output(args, pdwModelCode);
    Output(args, pdwSubModel);
    Output(args, pdwRevision);
    HalvernStore::Journal("SysGetModelName", args, result);
    return result;
}
