// The KVR server's block protocol on the wire: one definition for the installer's
// client, the simulated server, the fleet load generator and the tests. Plain C++ with
// fixed-width types only (no windows.h), so that native and Windows code share it.
//
// A message is one or more blocks. A block is a comHeader (6 bytes) and chLen bytes of
// payload. The first block of a message starts its payload with a prcHeader (10 bytes).
// Every field is little-endian.
//
//   comHeader: chLen u16, chCmd u16, chSts u16
//   prcHeader: phMgc u16, phFlg u16, rlst u16, phSize u32
//   request  : comHeader, prcHeader, device ID code (40 bytes, NUL-padded ASCII),
//              model code u32, reqID u16                                   = 62 bytes
//   result   : comHeader, prcHeader with phSize 0                          = 16 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define KVR_COMHEADER_SIZE  6
#define KVR_PRCHEADER_SIZE  10
#define KVR_REQUEST_SIZE    62
#define KVR_RESULT_SIZE     16
#define KVR_REQUEST_DATA    46      // phSize of a request: device ID, model code, reqID
#define KVR_DEVICE_ID_BYTES 40
#define KVR_DEVICE_ID_CHARS 32
#define KVR_MAX_BLOCK       65535   // the largest chLen

#define KVR_CMD             27      // chCmd, both directions
#define KVR_STS_FIRST       0x1000  // chSts: first block, payload begins with a prcHeader
#define KVR_STS_LAST        0x8000  // chSts: last block of the message
#define KVR_MAGIC           0xCA01  // phMgc
#define KVR_FLG_REPLY       0x1000  // phFlg of a reply and of the result message

#define KVR_REQID_CAB       1       // "KVRTools.CAB"
#define KVR_REQID_SETUP     2       // "Setup.exe"

#define KVR_RLST_OK         0
#define KVR_RLST_FAILED     1       // result message: the terminal failed or gave up

// Offsets inside a request, from its first byte.
#define KVR_REQUEST_DEVICE_AT (KVR_COMHEADER_SIZE + KVR_PRCHEADER_SIZE)
#define KVR_REQUEST_MODEL_AT  (KVR_REQUEST_DEVICE_AT + KVR_DEVICE_ID_BYTES)
#define KVR_REQUEST_REQID_AT  (KVR_REQUEST_MODEL_AT + 4)

struct KVR_COMHEADER {
    uint16_t chLen;
    uint16_t chCmd;
    uint16_t chSts;
};

struct KVR_PRCHEADER {
    uint16_t phMgc;
    uint16_t phFlg;
    uint16_t rlst;
    uint32_t phSize;
};

// The fields of a request, decoded.
struct KVR_REQUEST {
    KVR_COMHEADER com;
    KVR_PRCHEADER prc;
    char szDeviceID[KVR_DEVICE_ID_BYTES + 1];  // always terminated
    uint32_t dwModelCode;
    uint16_t wReqID;
};

inline void KvrPutWord(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void KvrPutDword(uint8_t* p, uint32_t v)
{
    KvrPutWord(p, static_cast<uint16_t>(v & 0xFFFF));
    KvrPutWord(p + 2, static_cast<uint16_t>(v >> 16));
}

inline uint16_t KvrGetWord(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t KvrGetDword(const uint8_t* p)
{
    return static_cast<uint32_t>(KvrGetWord(p)) | (static_cast<uint32_t>(KvrGetWord(p + 2)) << 16);
}

inline void KvrPutComHeader(uint8_t* p, const KVR_COMHEADER& h)
{
    KvrPutWord(p, h.chLen);
    KvrPutWord(p + 2, h.chCmd);
    KvrPutWord(p + 4, h.chSts);
}

inline KVR_COMHEADER KvrGetComHeader(const uint8_t* p)
{
    KVR_COMHEADER h;
    h.chLen = KvrGetWord(p);
    h.chCmd = KvrGetWord(p + 2);
    h.chSts = KvrGetWord(p + 4);
    return h;
}

inline void KvrPutPrcHeader(uint8_t* p, const KVR_PRCHEADER& h)
{
    KvrPutWord(p, h.phMgc);
    KvrPutWord(p + 2, h.phFlg);
    KvrPutWord(p + 4, h.rlst);
    KvrPutDword(p + 6, h.phSize);
}

inline KVR_PRCHEADER KvrGetPrcHeader(const uint8_t* p)
{
    KVR_PRCHEADER h;
    h.phMgc = KvrGetWord(p);
    h.phFlg = KvrGetWord(p + 2);
    h.rlst = KvrGetWord(p + 4);
    h.phSize = KvrGetDword(p + 6);
    return h;
}

// A request for one file as the terminal sends it. pszDeviceID is ASCII; more than
// KVR_DEVICE_ID_BYTES bytes are cut. p holds KVR_REQUEST_SIZE bytes.
inline void KvrPutRequest(uint8_t* p, const char* pszDeviceID, uint32_t dwModelCode, uint16_t wReqID)
{
    memset(p, 0, KVR_REQUEST_SIZE);
    KvrPutComHeader(p, KVR_COMHEADER{KVR_REQUEST_SIZE - KVR_COMHEADER_SIZE, KVR_CMD,
                                     KVR_STS_FIRST | KVR_STS_LAST});
    KvrPutPrcHeader(p + KVR_COMHEADER_SIZE, KVR_PRCHEADER{KVR_MAGIC, 0, KVR_RLST_OK, KVR_REQUEST_DATA});
    size_t n = 0;
    while (pszDeviceID && n < KVR_DEVICE_ID_BYTES && pszDeviceID[n] != '\0')
        ++n;
    if (n)
        memcpy(p + KVR_REQUEST_DEVICE_AT, pszDeviceID, n);
    KvrPutDword(p + KVR_REQUEST_MODEL_AT, dwModelCode);
    KvrPutWord(p + KVR_REQUEST_REQID_AT, wReqID);
}

// Decodes the KVR_REQUEST_SIZE bytes of a request; checks nothing.
inline KVR_REQUEST KvrGetRequest(const uint8_t* p)
{
    KVR_REQUEST r;
    r.com = KvrGetComHeader(p);
    r.prc = KvrGetPrcHeader(p + KVR_COMHEADER_SIZE);
    memcpy(r.szDeviceID, p + KVR_REQUEST_DEVICE_AT, KVR_DEVICE_ID_BYTES);
    r.szDeviceID[KVR_DEVICE_ID_BYTES] = '\0';
    r.dwModelCode = KvrGetDword(p + KVR_REQUEST_MODEL_AT);
    r.wReqID = KvrGetWord(p + KVR_REQUEST_REQID_AT);
    return r;
}

// The terminal's result message: rlst KVR_RLST_OK or KVR_RLST_FAILED. p holds
// KVR_RESULT_SIZE bytes.
inline void KvrPutResult(uint8_t* p, uint16_t rlst)
{
    KvrPutComHeader(p, KVR_COMHEADER{KVR_PRCHEADER_SIZE, KVR_CMD, KVR_STS_FIRST | KVR_STS_LAST});
    KvrPutPrcHeader(p + KVR_COMHEADER_SIZE, KVR_PRCHEADER{KVR_MAGIC, KVR_FLG_REPLY, rlst, 0});
}

// The header of one reply block: the first carries a prcHeader with phSize, the last
// sets KVR_STS_LAST. p holds KVR_COMHEADER_SIZE bytes, or KVR_COMHEADER_SIZE +
// KVR_PRCHEADER_SIZE for the first block. Returns the bytes written.
inline size_t KvrPutReplyHead(uint8_t* p, uint16_t chLen, bool bFirst, bool bLast, uint16_t rlst,
                              uint32_t phSize)
{
    uint16_t sts = static_cast<uint16_t>((bFirst ? KVR_STS_FIRST : 0) | (bLast ? KVR_STS_LAST : 0));
    KvrPutComHeader(p, KVR_COMHEADER{chLen, KVR_CMD, sts});
    if (!bFirst)
        return KVR_COMHEADER_SIZE;
    KvrPutPrcHeader(p + KVR_COMHEADER_SIZE, KVR_PRCHEADER{KVR_MAGIC, KVR_FLG_REPLY, rlst, phSize});
    return KVR_COMHEADER_SIZE + KVR_PRCHEADER_SIZE;
}
