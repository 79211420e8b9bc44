// Kestova.dll: the terminal maker's imager library. It exports by number only
// (Kestova.def); programs link the import library, which binds the same numbers.
// Arguments and results are 32-bit ints; texts are wide (UTF-16).
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef KESTOVA_BUILD
#define KESTOVAAPI
#else
#define KESTOVAAPI __declspec(dllimport)
#endif

// Export numbers, for programs that bind at run time (GetProcAddress with
// MAKEINTRESOURCEA(n)); the import library binds them already.
#define KSV_ORD_INIT                  1
#define KSV_ORD_DEINIT                2
#define KSV_ORD_CONNECT               3
#define KSV_ORD_DISCONNECT            4
#define KSV_ORD_DECODE                5
#define KSV_ORD_CAPTURE_IMAGE         8
#define KSV_ORD_START_PREVIEW         9
#define KSV_ORD_GET_PREVIEW_IMAGE     10
#define KSV_ORD_STOP_PREVIEW          11
#define KSV_ORD_SET_AIMER             13
#define KSV_ORD_LOAD_SETTINGS         16
#define KSV_ORD_SAVE_IMAGE            17
#define KSV_ORD_SET_MULTI_READ        19
#define KSV_ORD_SET_READ_MODE         97
#define KSV_ORD_SET_READ_ENABLE       99
#define KSV_ORD_SET_READ_INTERVAL     101
#define KSV_ORD_GET_READ_CHECK        102
#define KSV_ORD_SET_READ_CHECK        103
#define KSV_ORD_SET_AIMER_MODE        111
#define KSV_ORD_SET_SCAN_MODE         119
// Symbology setters: 21 to 85 odd (65 is not used), 115 and 117; see below.

// Results.
#define KSV_OK                0     // done; for KSVDecode: a code was read
#define KSV_ERR_FAILED        (-1)  // the imager did not do it
#define KSV_ERR_CONNECT       (-2)  // KSVConnect: the imager does not answer
#define KSV_ERR_NOT_READY     (-3)  // not initialised / not connected / reading off / no preview
#define KSV_ERR_PARAM         (-4)  // an argument out of range
#define KSV_ERR_FILE          (-5)  // a file could not be read or written
#define KSV_ERR_INIT          (-6)  // KSVInit: the imager could not be started
#define KSV_ERR_TIMEOUT       (-7)  // KSVDecode: no code within the time-out
#define KSV_STOPPED           20    // KSVDecode: the continue callback said stop

// KSVDecode's buffers, as the callers pass them (sizes in bytes).
#define KSV_DATA_BYTES        8192  // decoded text, zero-terminated (4096 wide characters)
#define KSV_ID_BYTES          128   // code-ID, AIM and spare buffers (64 wide characters)

// Image geometry: the sensor is 640 x 480, 8-bit grey; previews and stills are reduced.
#define KSV_SENSOR_WIDTH      640
#define KSV_SENSOR_HEIGHT     480
#define KSV_CAPTURE_MAX_BYTES 76800 // 320 x 240, what the callers' still buffer holds

// The continue callback of KSVDecode: nonzero while the read should go on (a trigger
// key is still held), 0 to stop it.
typedef int (*KSV_CONTINUE_PROC)(void);

// Life cycle: init, connect ... disconnect, deinit.
KESTOVAAPI int WINAPI KSVInit(void);
KESTOVAAPI int WINAPI KSVDeinit(void);
KESTOVAAPI int WINAPI KSVConnect(void);
KESTOVAAPI int WINAPI KSVDisconnect(void);

// Reads the imager settings file (its format: docs/simulator.md, "The imager").
KESTOVAAPI int WINAPI KSVLoadSettings(LPCWSTR pszPath);

// Blocking read of one code (or, in multi-read mode 2, of all codes in view).
// nTimeoutMs: how long to try; pData: KSV_DATA_BYTES; pCodeID, pAimID, pExtra:
// KSV_ID_BYTES each; pnLength: the data's length in characters; pfnContinue: NULL, or
// asked while reading, and the read ends with KSV_STOPPED when it returns 0.
KESTOVAAPI int WINAPI KSVDecode(int nTimeoutMs, LPWSTR pData, LPWSTR pCodeID, LPWSTR pAimID, LPWSTR pExtra,
                                int* pnLength, KSV_CONTINUE_PROC pfnContinue);

// Multi-read: mode 0 one code per read, 1 one code per read taking the codes in view
// in turn (the count is how many make one round), 2 up to nCount codes in one read,
// joined by the character nSeparator.
KESTOVAAPI int WINAPI KSVSetMultiRead(int nMode, int nCount, int nSeparator);
KESTOVAAPI int WINAPI KSVSetReadEnable(int nEnable);
KESTOVAAPI int WINAPI KSVSetReadInterval(int nIntervalMs);  // 0, 100, 200, 400 or 800
KESTOVAAPI int WINAPI KSVGetReadCheck(int* pnValue);
KESTOVAAPI int WINAPI KSVSetReadCheck(int nValue);
KESTOVAAPI int WINAPI KSVSetReadMode(int nMode);
KESTOVAAPI int WINAPI KSVSetAimer(int nOn);
KESTOVAAPI int WINAPI KSVSetAimerMode(int nMode, int n2, int n3, int n4, int n5);
KESTOVAAPI int WINAPI KSVSetScanMode(int nMode, int n2);  // 256, 258, 1, 2 or 3

// Preview and stills. Frames and stills are 8-bit grey, one byte per pixel, rows top
// down, no padding.
// The window (nX, nY, nWidth, nHeight) of the 640 x 480 view, reduced by 1, 2, 4 or 8;
// nFormat 2 is raw 8-bit grey.
KESTOVAAPI int WINAPI KSVStartPreview(int nX, int nY, int nWidth, int nHeight, int nReduction, int nFormat);
// Waits for the next frame (frames come at the preview rate) and copies it into
// pFrame ((nWidth / nReduction) x (nHeight / nReduction) bytes); *pnSize gets its size.
KESTOVAAPI int WINAPI KSVGetPreviewImage(BYTE* pFrame, int* pnSize);
KESTOVAAPI int WINAPI KSVStopPreview(void);
// One still of (nWidth / nReduction) x (nHeight / nReduction) pixels, at most
// KSV_CAPTURE_MAX_BYTES; nFormat 2 is raw 8-bit grey; nExposure 200 is the preview's
// brightness (100 half as bright, 400 twice, up to 2000).
KESTOVAAPI int WINAPI KSVCaptureImage(BYTE* pImage, int* pnSize, int nX, int nY, int nWidth, int nHeight,
                                      int nReduction, int nFormat, int nExposure);
// Writes an 8-bit grey picture to a file; nFileType 0 is a BMP with a grey palette.
KESTOVAAPI int WINAPI KSVSaveImage(LPCWSTR pszPath, const BYTE* pImage, int nSize, int nWidth, int nHeight,
                                   int nFileType);

// Symbology setters (export number in the comment). The first argument enables (1) or
// disables (0) the symbology; what the rest mean is in docs/simulator.md.
KESTOVAAPI int WINAPI KSVSetAustralianPostal(int e);                                      // 21
KESTOVAAPI int WINAPI KSVSetAztec(int e, int a1, int a2);                                  // 23
KESTOVAAPI int WINAPI KSVSetBritishPostal(int e);                                         // 25
KESTOVAAPI int WINAPI KSVSetCanadianPostal(int e);                                        // 27
KESTOVAAPI int WINAPI KSVSetCodabar(int e, int a1, int a2, int a3, int a4, int a5);         // 29
KESTOVAAPI int WINAPI KSVSetCodablockF(int e, int a1, int a2);                             // 31
KESTOVAAPI int WINAPI KSVSetCode11(int e, int a1, int a2, int a3);                         // 33
KESTOVAAPI int WINAPI KSVSetCode128(int e, int a1, int a2);                                // 35
KESTOVAAPI int WINAPI KSVSetCode39(int e, int a1, int a2, int a3, int a4, int a5, int a6);  // 37
KESTOVAAPI int WINAPI KSVSetCode49(int e, int a1, int a2);                                 // 39
KESTOVAAPI int WINAPI KSVSetCode93(int e, int a1, int a2);                                 // 41
KESTOVAAPI int WINAPI KSVSetGS1DatabarComposite(int e, int a1, int a2, int a3);            // 43
KESTOVAAPI int WINAPI KSVSetDataMatrix(int e, int a1, int a2);                             // 45
KESTOVAAPI int WINAPI KSVSetDutchPostal(int e);                                           // 47
KESTOVAAPI int WINAPI KSVSetEAN13(int e, int a1, int a2, int a3, int a4, int a5);           // 49
KESTOVAAPI int WINAPI KSVSetEAN8(int e, int a1, int a2, int a3, int a4, int a5);            // 51
KESTOVAAPI int WINAPI KSVSetIATA(int e, int a1, int a2);                                   // 53
KESTOVAAPI int WINAPI KSVSetITF(int e, int a1, int a2, int a3, int a4);                    // 55
KESTOVAAPI int WINAPI KSVSetISBT(int e);                                                  // 57
KESTOVAAPI int WINAPI KSVSetMaxicode(int e, int a1, int a2, int a3);                       // 59
KESTOVAAPI int WINAPI KSVSetMicroPDF(int e, int a1, int a2);                               // 61
KESTOVAAPI int WINAPI KSVSetMSI(int e, int a1, int a2, int a3);                            // 63
KESTOVAAPI int WINAPI KSVSetPDF417(int e, int a1, int a2);                                 // 67
KESTOVAAPI int WINAPI KSVSetPlanetCode(int e, int a1);                                    // 69
KESTOVAAPI int WINAPI KSVSetPostnet(int e, int a1);                                       // 71
KESTOVAAPI int WINAPI KSVSetQR(int e, int a1, int a2);                                     // 73
KESTOVAAPI int WINAPI KSVSetRSS(int e, int a1, int a2);                                    // 75
KESTOVAAPI int WINAPI KSVSetTLC39(int e);                                                 // 77
KESTOVAAPI int WINAPI KSVSetUPCA(int e, int a1, int a2, int a3, int a4, int a5, int a6);    // 79
KESTOVAAPI int WINAPI KSVSetUPCE(int e, int a1, int a2, int a3, int a4, int a5, int a6,
                                 int a7);                                                  // 81
KESTOVAAPI int WINAPI KSVSetAztecMesa(int e, int f1, int f2, int f3, int f4, int f5);       // 83
KESTOVAAPI int WINAPI KSVSetJapanesePostal(int e);                                        // 85
KESTOVAAPI int WINAPI KSVSetCode32(int e);                                                // 115
KESTOVAAPI int WINAPI KSVSetHanXin(int e, int a1, int a2);                                 // 117

// The settings file the imager reads.
#define KSV_SETTINGS_FILE L"\\FlashDisk\\System Settings\\KSVSet.ini"

#ifdef __cplusplus
}
#endif
