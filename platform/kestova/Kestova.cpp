// Placeholder bodies: every operation answers 0 until the simulated imager lands.
#include "Kestova.h"

extern "C" int WINAPI KSVInit(void) { return 0; }
extern "C" int WINAPI KSVDeinit(void) { return 0; }
extern "C" int WINAPI KSVConnect(void) { return 0; }
extern "C" int WINAPI KSVDisconnect(void) { return 0; }
extern "C" int WINAPI KSVLoadSettings(LPCWSTR pszPath) { return 0; }
extern "C" int WINAPI KSVDecode(int nTimeoutMs, LPWSTR pData, LPWSTR pCodeID, LPWSTR pAimID, LPWSTR pExtra, int* pnLength, KSV_CONTINUE_PROC pfnContinue) { return 0; }
extern "C" int WINAPI KSVSetMultiRead(int nMode, int nCount, int nSeparator) { return 0; }
extern "C" int WINAPI KSVSetReadEnable(int nEnable) { return 0; }
extern "C" int WINAPI KSVSetReadInterval(int nIntervalMs) { return 0; }
extern "C" int WINAPI KSVGetReadCheck(int* pnValue) { return 0; }
extern "C" int WINAPI KSVSetReadCheck(int nValue) { return 0; }
extern "C" int WINAPI KSVSetReadMode(int nMode) { return 0; }
extern "C" int WINAPI KSVSetAimer(int nOn) { return 0; }
extern "C" int WINAPI KSVSetAimerMode(int nMode, int n2, int n3, int n4, int n5) { return 0; }
extern "C" int WINAPI KSVSetScanMode(int nMode, int n2) { return 0; }
extern "C" int WINAPI KSVStartPreview(int nX, int nY, int nWidth, int nHeight, int nReduction, int nFormat) { return 0; }
extern "C" int WINAPI KSVGetPreviewImage(BYTE* pFrame, int* pnSize) { return 0; }
extern "C" int WINAPI KSVStopPreview(void) { return 0; }
extern "C" int WINAPI KSVCaptureImage(BYTE* pImage, int* pnSize, int nX, int nY, int nWidth, int nHeight, int nReduction, int nFormat, int nWaitMs) { return 0; }
extern "C" int WINAPI KSVSaveImage(LPCWSTR pszPath, const BYTE* pImage, int nSize, int nWidth, int nHeight, int nFileType) { return 0; }
extern "C" int WINAPI KSVSetAustralianPostal(int e) { return 0; }
extern "C" int WINAPI KSVSetAztec(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetBritishPostal(int e) { return 0; }
extern "C" int WINAPI KSVSetCanadianPostal(int e) { return 0; }
extern "C" int WINAPI KSVSetCodabar(int e, int a1, int a2, int a3, int a4, int a5) { return 0; }
extern "C" int WINAPI KSVSetCodablockF(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetCode11(int e, int a1, int a2, int a3) { return 0; }
extern "C" int WINAPI KSVSetCode128(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetCode39(int e, int a1, int a2, int a3, int a4, int a5, int a6) { return 0; }
extern "C" int WINAPI KSVSetCode49(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetCode93(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetGS1DatabarComposite(int e, int a1, int a2, int a3) { return 0; }
extern "C" int WINAPI KSVSetDataMatrix(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetDutchPostal(int e) { return 0; }
extern "C" int WINAPI KSVSetEAN13(int e, int a1, int a2, int a3, int a4, int a5) { return 0; }
extern "C" int WINAPI KSVSetEAN8(int e, int a1, int a2, int a3, int a4, int a5) { return 0; }
extern "C" int WINAPI KSVSetIATA(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetITF(int e, int a1, int a2, int a3, int a4) { return 0; }
extern "C" int WINAPI KSVSetISBT(int e) { return 0; }
extern "C" int WINAPI KSVSetMaxicode(int e, int a1, int a2, int a3) { return 0; }
extern "C" int WINAPI KSVSetMicroPDF(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetMSI(int e, int a1, int a2, int a3) { return 0; }
extern "C" int WINAPI KSVSetPDF417(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetPlanetCode(int e, int a1) { return 0; }
extern "C" int WINAPI KSVSetPostnet(int e, int a1) { return 0; }
extern "C" int WINAPI KSVSetQR(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetRSS(int e, int a1, int a2) { return 0; }
extern "C" int WINAPI KSVSetTLC39(int e) { return 0; }
extern "C" int WINAPI KSVSetUPCA(int e, int a1, int a2, int a3, int a4, int a5, int a6) { return 0; }
extern "C" int WINAPI KSVSetUPCE(int e, int a1, int a2, int a3, int a4, int a5, int a6, int a7) { return 0; }
extern "C" int WINAPI KSVSetAztecMesa(int e, int f1, int f2, int f3, int f4, int f5) { return 0; }
extern "C" int WINAPI KSVSetJapanesePostal(int e) { return 0; }
extern "C" int WINAPI KSVSetCode32(int e) { return 0; }
extern "C" int WINAPI KSVSetHanXin(int e, int a1, int a2) { return 0; }
