/*
 * Holds the constant table of symbologies and answers two questions from it: which row a name
 * belongs to, and whether a row is printed in two dimensions. Callers index the table with the
 * KSV_SYM_ constants, so the rows must stand in the order of that enum; a swapped pair would still
 * compile. A row left out would leave the last one zeroed, with a null name that KsvFindSymbology
 * would follow. The length and check-digit columns are indexes into the factory numbers, not
 * values: QR's 0 and 1 point at 1 and 3500.
 */
#include "SceneSymbology.h"

// The imager's own settings are those a terminal program sends as its defaults, except
// that a fresh imager also reads TLC39, reads Aztec of 1 to 3750 characters and leaves
// OCR off.
const KSV_SYMBOLOGY g_ksvSymbologies[KSV_SYM_COUNT] = {
    // name                  setting                          n  ID   AIM  mod  min max chk  on  factory numbers, form
    {"AustralianPostal",    KSV_SYM_AUSTRALIAN_POSTAL,       0, 'A', 'X', '0', -1, -1, -1, 1, {0}, KSV_FORM_POSTAL},
    {"Aztec",               KSV_SYM_AZTEC,                   2, 'z', 'z', '0', 0, 1, -1, 1, {1, 3750}, KSV_FORM_MATRIX},
    {"BritishPostal",       KSV_SYM_BRITISH_POSTAL,          0, 'B', 'X', '0', -1, -1, -1, 1, {0}, KSV_FORM_POSTAL},
    {"CanadianPostal",      KSV_SYM_CANADIAN_POSTAL,         0, 'C', 'X', '0', -1, -1, -1, 1, {0}, KSV_FORM_POSTAL},
    {"Codabar",             KSV_SYM_CODABAR,                 5, 'a', 'F', '0', 0, 1, -1, 1, {2, 60, 0, 0, 0}, KSV_FORM_BARS},
    {"CodablockF",          KSV_SYM_CODABLOCK_F,             2, 'q', 'O', '0', 0, 1, -1, 1, {0, 2048}, KSV_FORM_STACKED},
    {"Code11",              KSV_SYM_CODE11,                  3, 'h', 'H', '0', 0, 1, -1, 1, {4, 80, 1}, KSV_FORM_BARS},
    {"Code128",             KSV_SYM_CODE128,                 2, 'j', 'C', '0', 0, 1, -1, 1, {0, 80}, KSV_FORM_BARS},
    {"Code39",              KSV_SYM_CODE39,                  6, 'b', 'A', '0', 0, 1, -1, 1, {2, 48, 0, 0, 0, 0}, KSV_FORM_BARS},
    {"Code49",              KSV_SYM_CODE49,                  2, 'l', 'T', '0', 0, 1, -1, 1, {1, 81}, KSV_FORM_STACKED},
    {"Code93",              KSV_SYM_CODE93,                  2, 'i', 'G', '0', 0, 1, -1, 1, {0, 80}, KSV_FORM_BARS},
    {"GS1DatabarComposite", KSV_SYM_GS1_DATABAR_COMPOSITE,   3, 'y', 'e', '0', 0, 1, -1, 1, {1, 2435, 0}, KSV_FORM_BARS},
    {"DataMatrix",          KSV_SYM_DATAMATRIX,              2, 'w', 'd', '1', 0, 1, -1, 1, {1, 1500}, KSV_FORM_MATRIX},
    {"DutchPostal",         KSV_SYM_DUTCH_POSTAL,            0, 'K', 'X', '0', -1, -1, -1, 1, {0}, KSV_FORM_POSTAL},
    {"EAN13",               KSV_SYM_EAN13,                   5, 'd', 'E', '0', -1, -1, 0, 1, {1, 0, 0, 1, 1}, KSV_FORM_BARS},
    {"EAN8",                KSV_SYM_EAN8,                    5, 'D', 'E', '4', -1, -1, 0, 1, {1, 0, 0, 1, 1}, KSV_FORM_BARS},
    {"IATA",                KSV_SYM_IATA,                    2, 'f', 'R', '0', 0, 1, -1, 1, {4, 80}, KSV_FORM_BARS},
    {"ITF",                 KSV_SYM_ITF,                     4, 'e', 'I', '0', 0, 1, -1, 1, {4, 80, 0, 0}, KSV_FORM_BARS},
    {"ISBT",                KSV_SYM_ISBT,                    0, 'j', 'C', '4', -1, -1, -1, 1, {0}, KSV_FORM_BARS},
    {"Maxicode",            KSV_SYM_MAXICODE,                3, 'x', 'U', '0', 0, 1, -1, 1, {1, 150, 0}, KSV_FORM_MATRIX},
    {"MicroPDF",            KSV_SYM_MICROPDF,                2, 'R', 'L', '0', 0, 1, -1, 1, {1, 2750}, KSV_FORM_STACKED},
    {"MSI",                 KSV_SYM_MSI,                     3, 'g', 'M', '0', 0, 1, -1, 1, {4, 48, 0}, KSV_FORM_BARS},
    {"PDF417",              KSV_SYM_PDF417,                  2, 'r', 'L', '0', 0, 1, -1, 1, {1, 2750}, KSV_FORM_STACKED},
    {"PlanetCode",          KSV_SYM_PLANET_CODE,             1, 'L', 'X', '0', -1, -1, 0, 1, {0}, KSV_FORM_POSTAL},
    {"Postnet",             KSV_SYM_POSTNET,                 1, 'P', 'X', '0', -1, -1, 0, 1, {0}, KSV_FORM_POSTAL},
    {"QR",                  KSV_SYM_QR,                      2, 's', 'Q', '1', 0, 1, -1, 1, {1, 3500}, KSV_FORM_MATRIX},
    {"RSS",                 KSV_SYM_RSS,                     2, 'y', 'e', '0', 0, 1, -1, 1, {1, 80}, KSV_FORM_BARS},
    {"TLC39",               KSV_SYM_TLC39,                   0, 'T', 'L', '0', -1, -1, -1, 1, {0}, KSV_FORM_BARS},
    {"UPCA",                KSV_SYM_UPCA,                    6, 'c', 'E', '0', -1, -1, 0, 1, {1, 0, 0, 1, 1, 1}, KSV_FORM_BARS},
    {"UPCE",                KSV_SYM_UPCE,                    7, 'E', 'E', '0', -1, -1, 0, 1, {1, 0, 0, 1, 1, 1, 0}, KSV_FORM_BARS},
    {"AztecMesa",           KSV_SYM_AZTEC_MESA,              5, 'Z', 'z', '0', -1, -1, -1, 1, {1, 1, 1, 1, 1}, KSV_FORM_MATRIX},
    {"JapanesePostal",      KSV_SYM_JAPANESE_POSTAL,         0, 'J', 'X', '0', -1, -1, -1, 1, {0}, KSV_FORM_POSTAL},
    {"Code32",              KSV_SYM_CODE32,                  0, '<', 'X', '0', -1, -1, -1, 1, {0}, KSV_FORM_BARS},
    {"HanXin",              KSV_SYM_HAN_XIN,                 2, 'H', 'X', '0', 0, 1, -1, 1, {1, 3750}, KSV_FORM_MATRIX},
    {"EAN128",              KSV_SYM_CODE128,                 0, 'I', 'C', '1', -1, -1, -1, 1, {0}, KSV_FORM_BARS},
    {"OCR",                 KSV_SYM_OCR,                     0, 'O', 'o', '0', -1, -1, -1, 0, {0}, KSV_FORM_BARS},
};

// Folds A to Z without asking the locale, so a name matches alike on each build and bytes beyond
// ASCII pass unchanged.
static char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Walks the rows in order and returns the first whose whole name matches. pszName needs no
// terminator, since no more than cchName characters are read, so a caller may pass a piece of a
// longer line. "qr" with length 2 gives KSV_SYM_QR; a length of 0 gives -1, because no row has an
// empty name.
int KsvFindSymbology(const char* pszName, size_t cchName)
{
    for (int i = 0; i < KSV_SYM_COUNT; ++i) {
        const char* name = g_ksvSymbologies[i].pszName;
        size_t k = 0;
        // The two end tests come before the letters are compared, which keeps k inside both the
        // given name and the row's.
        while (k < cchName && name[k] != '\0' && Lower(name[k]) == Lower(pszName[k]))
            ++k;
        // Both names must be used up. "EAN1" stops with the row's "3" left over, and "Code128X"
        // with its own X, so neither a prefix nor a longer name matches.
        if (k == cchName && name[k] == '\0')
            return i;
    }
    return -1;
}

// Goes by the printed form alone: PDF417 is true as a stack of rows, while the postal codes and
// GS1DatabarComposite, listed as bars, are false.
bool KsvIsTwoDimensional(int nSym)
{
    // The range is tested before the table is indexed, so the -1 of a failed KsvFindSymbology can
    // be passed straight in and gives false.
    return nSym >= 0 && nSym < KSV_SYM_COUNT &&
           (g_ksvSymbologies[nSym].nForm == KSV_FORM_MATRIX || g_ksvSymbologies[nSym].nForm == KSV_FORM_STACKED);
}
