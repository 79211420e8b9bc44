/*
 * Describes the barcode symbologies in one table and answers two questions about them: which row
 * bears a given name, and whether a setting belongs to a two-dimensional code. A row's min, max
 * and chk are positions among its factory numbers, or -1 where there is none: Code39 has its
 * lengths 2 and 48 at positions 0 and 1, EAN13 its check-digit flag at position 0.
 * KsvFindSymbology returns a row's position, while KsvIsTwoDimensional takes the setting constant.
 * The two are not interchangeable, since the EAN128 row carries the setting of Code128.
 */
#include "KsvSymbology.h"

// The imager's own settings are those a terminal program sends as its defaults, except
// that a fresh imager also reads TLC39, reads Aztec of 1 to 3750 characters and leaves
// OCR off.
const KSV_SYMBOLOGY g_ksvSymbologies[KSV_SYM_COUNT] = {
    // name                  setting                          n  ID    AIM  mod  min max chk  on  factory numbers
    {L"AustralianPostal",    KSV_SYM_AUSTRALIAN_POSTAL,       0, L'A', L'X', L'0', -1, -1, -1, 1, {0}},
    {L"Aztec",               KSV_SYM_AZTEC,                   2, L'z', L'z', L'0', 0, 1, -1, 1, {1, 3750}},
    {L"BritishPostal",       KSV_SYM_BRITISH_POSTAL,          0, L'B', L'X', L'0', -1, -1, -1, 1, {0}},
    {L"CanadianPostal",      KSV_SYM_CANADIAN_POSTAL,         0, L'C', L'X', L'0', -1, -1, -1, 1, {0}},
    {L"Codabar",             KSV_SYM_CODABAR,                 5, L'a', L'F', L'0', 0, 1, -1, 1, {2, 60, 0, 0, 0}},
    {L"CodablockF",          KSV_SYM_CODABLOCK_F,             2, L'q', L'O', L'0', 0, 1, -1, 1, {0, 2048}},
    {L"Code11",              KSV_SYM_CODE11,                  3, L'h', L'H', L'0', 0, 1, -1, 1, {4, 80, 1}},
    {L"Code128",             KSV_SYM_CODE128,                 2, L'j', L'C', L'0', 0, 1, -1, 1, {0, 80}},
    {L"Code39",              KSV_SYM_CODE39,                  6, L'b', L'A', L'0', 0, 1, -1, 1, {2, 48, 0, 0, 0, 0}},
    {L"Code49",              KSV_SYM_CODE49,                  2, L'l', L'T', L'0', 0, 1, -1, 1, {1, 81}},
    {L"Code93",              KSV_SYM_CODE93,                  2, L'i', L'G', L'0', 0, 1, -1, 1, {0, 80}},
    {L"GS1DatabarComposite", KSV_SYM_GS1_DATABAR_COMPOSITE,   3, L'y', L'e', L'0', 0, 1, -1, 1, {1, 2435, 0}},
    {L"DataMatrix",          KSV_SYM_DATAMATRIX,              2, L'w', L'd', L'1', 0, 1, -1, 1, {1, 1500}},
    {L"DutchPostal",         KSV_SYM_DUTCH_POSTAL,            0, L'K', L'X', L'0', -1, -1, -1, 1, {0}},
    {L"EAN13",               KSV_SYM_EAN13,                   5, L'd', L'E', L'0', -1, -1, 0, 1, {1, 0, 0, 1, 1}},
    {L"EAN8",                KSV_SYM_EAN8,                    5, L'D', L'E', L'4', -1, -1, 0, 1, {1, 0, 0, 1, 1}},
    {L"IATA",                KSV_SYM_IATA,                    2, L'f', L'R', L'0', 0, 1, -1, 1, {4, 80}},
    {L"ITF",                 KSV_SYM_ITF,                     4, L'e', L'I', L'0', 0, 1, -1, 1, {4, 80, 0, 0}},
    {L"ISBT",                KSV_SYM_ISBT,                    0, L'j', L'C', L'4', -1, -1, -1, 1, {0}},
    {L"Maxicode",            KSV_SYM_MAXICODE,                3, L'x', L'U', L'0', 0, 1, -1, 1, {1, 150, 0}},
    {L"MicroPDF",            KSV_SYM_MICROPDF,                2, L'R', L'L', L'0', 0, 1, -1, 1, {1, 2750}},
    {L"MSI",                 KSV_SYM_MSI,                     3, L'g', L'M', L'0', 0, 1, -1, 1, {4, 48, 0}},
    {L"PDF417",              KSV_SYM_PDF417,                  2, L'r', L'L', L'0', 0, 1, -1, 1, {1, 2750}},
    {L"PlanetCode",          KSV_SYM_PLANET_CODE,             1, L'L', L'X', L'0', -1, -1, 0, 1, {0}},
    {L"Postnet",             KSV_SYM_POSTNET,                 1, L'P', L'X', L'0', -1, -1, 0, 1, {0}},
    {L"QR",                  KSV_SYM_QR,                      2, L's', L'Q', L'1', 0, 1, -1, 1, {1, 3500}},
    {L"RSS",                 KSV_SYM_RSS,                     2, L'y', L'e', L'0', 0, 1, -1, 1, {1, 80}},
    {L"TLC39",               KSV_SYM_TLC39,                   0, L'T', L'L', L'0', -1, -1, -1, 1, {0}},
    {L"UPCA",                KSV_SYM_UPCA,                    6, L'c', L'E', L'0', -1, -1, 0, 1, {1, 0, 0, 1, 1, 1}},
    {L"UPCE",                KSV_SYM_UPCE,                    7, L'E', L'E', L'0', -1, -1, 0, 1, {1, 0, 0, 1, 1, 1, 0}},
    {L"AztecMesa",           KSV_SYM_AZTEC_MESA,              5, L'Z', L'z', L'0', -1, -1, -1, 1, {1, 1, 1, 1, 1}},
    {L"JapanesePostal",      KSV_SYM_JAPANESE_POSTAL,         0, L'J', L'X', L'0', -1, -1, -1, 1, {0}},
    {L"Code32",              KSV_SYM_CODE32,                  0, L'<', L'X', L'0', -1, -1, -1, 1, {0}},
    {L"HanXin",              KSV_SYM_HAN_XIN,                 2, L'H', L'X', L'0', 0, 1, -1, 1, {1, 3750}},
    {L"EAN128",              KSV_SYM_CODE128,                 0, L'I', L'C', L'1', -1, -1, -1, 1, {0}},
    {L"OCR",                 KSV_SYM_OCR,                     0, L'O', L'o', L'0', -1, -1, -1, 0, {0}},
};

// The name comes with its length, so it can be a piece of a longer line and needs no terminator.
// Case doesn't matter: "code128" finds the Code128 row.
int KsvFindSymbology(LPCWSTR pszName, size_t cchName)
{
    // The names in the table all differ, so the first match is the sole one and the order of the
    // rows doesn't affect the answer.
    for (int i = 0; i < KSV_SYM_COUNT; ++i) {
        LPCWSTR name = g_ksvSymbologies[i].pszName;
        // The lengths must agree before the texts are compared. The comparison looks at cchName
        // characters of both, so without this test "EAN1" would match EAN13, and a name longer
        // than the row's would be compared past the end of the row's text.
        if (lstrlenW(name) == static_cast<int>(cchName) &&
            CompareStringOrdinal(name, static_cast<int>(cchName), pszName, static_cast<int>(cchName), TRUE) ==
                CSTR_EQUAL)
            return i;
    }
    // No row has this position, so the result has to be tested before it is used as an index. An
    // empty name ends here too, as no row's name is empty.
    return -1;
}

// Expects a KSV_SYM_ constant, which for a row of the table is its setting and not its position.
bool KsvIsTwoDimensional(int nSym)
{
    // The list is by hand: a new two-dimensional symbology counts as linear until it gets a case
    // here. The postal codes and GS1DatabarComposite take the default.
    switch (nSym) {
    case KSV_SYM_AZTEC:
    case KSV_SYM_AZTEC_MESA:
    case KSV_SYM_CODABLOCK_F:
    case KSV_SYM_CODE49:
    case KSV_SYM_DATAMATRIX:
    case KSV_SYM_HAN_XIN:
    case KSV_SYM_MAXICODE:
    case KSV_SYM_MICROPDF:
    case KSV_SYM_PDF417:
    case KSV_SYM_QR:
        return true;
    default:
        return false;
    }
}
