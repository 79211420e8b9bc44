// The symbologies of the scene, the one list: how the scene and the imager's settings file
// name them, which setter configures them, what a read reports for them, what their
// setter's numbers do to a read, and what kind of printed code they are. Plain C++ (no
// windows.h): the imager (Kestova.dll) and the host's scene tools share it.
#pragma once

#include <cstddef>

#define KSV_MAX_SETTER_ARGS 7   // numbers after the enable flag (KSVSetUPCE has the most)

struct KSV_SYMBOLOGY {
    const char* pszName;   // in the scene and the settings file: the setter's name without "KSVSet"
    int nSetting;          // row whose setting governs it (its own, or Code128's for EAN128)
    int nArgCount;         // numbers its setter takes after the enable flag
    char chCodeID;         // the imager's code-ID character
    char chAim;            // AIM identifier letter, and the modifier after it
    char chAimModifier;
    int nMinLengthArg;     // index (after the enable flag) of the shortest and longest
    int nMaxLengthArg;     //   data the imager reads, or -1
    int nCheckDigitArg;    // index of "send the check digit" (0: the last character is dropped), or -1
    int nFactoryEnable;    // the imager's own settings, before any setter or settings file
    int anFactoryArgs[KSV_MAX_SETTER_ARGS];
    int nForm;             // KSV_FORM_...: how it is printed
};

// What a code looks like on its label.
enum {
    KSV_FORM_BARS,         // one row of bars
    KSV_FORM_MATRIX,       // a square of modules
    KSV_FORM_STACKED,      // rows of bars stacked
    KSV_FORM_POSTAL,       // bars of four heights
};

// Rows of the table; the settings of the imager are kept per row.
enum {
    KSV_SYM_AUSTRALIAN_POSTAL, KSV_SYM_AZTEC, KSV_SYM_BRITISH_POSTAL, KSV_SYM_CANADIAN_POSTAL,
    KSV_SYM_CODABAR, KSV_SYM_CODABLOCK_F, KSV_SYM_CODE11, KSV_SYM_CODE128, KSV_SYM_CODE39,
    KSV_SYM_CODE49, KSV_SYM_CODE93, KSV_SYM_GS1_DATABAR_COMPOSITE, KSV_SYM_DATAMATRIX,
    KSV_SYM_DUTCH_POSTAL, KSV_SYM_EAN13, KSV_SYM_EAN8, KSV_SYM_IATA, KSV_SYM_ITF, KSV_SYM_ISBT,
    KSV_SYM_MAXICODE, KSV_SYM_MICROPDF, KSV_SYM_MSI, KSV_SYM_PDF417, KSV_SYM_PLANET_CODE,
    KSV_SYM_POSTNET, KSV_SYM_QR, KSV_SYM_RSS, KSV_SYM_TLC39, KSV_SYM_UPCA, KSV_SYM_UPCE,
    KSV_SYM_AZTEC_MESA, KSV_SYM_JAPANESE_POSTAL, KSV_SYM_CODE32, KSV_SYM_HAN_XIN,
    KSV_SYM_EAN128,        // GS1-128: a Code 128 with the GS1 start; read under Code128's setting
    KSV_SYM_OCR,           // no setter: only the settings file switches it on
    KSV_SYM_COUNT
};

extern const KSV_SYMBOLOGY g_ksvSymbologies[KSV_SYM_COUNT];

// The row of a name (ASCII letters in any case), or -1.
int KsvFindSymbology(const char* pszName, size_t cchName);

// True for the symbologies drawn as a matrix or a stack of rows rather than as bars.
bool KsvIsTwoDimensional(int nSym);
