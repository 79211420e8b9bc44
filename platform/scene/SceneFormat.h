// The scene file: what lies in front of the imager, one code per line, and optionally a
// picture. The one reader and writer of the format, for the imager (Kestova.dll) and the
// host's scene command line (scenetool). Plain C++ on UTF-8 text (no windows.h), so that
// the Windows and the native build share it.
//
//   # a comment; blank lines are ignored
//   QR<TAB>https://example.com/item/42
//   Code128<TAB>ABC-12345<TAB>glossy
//   picture<TAB>shelf.pgm
//
// A code line is the symbology, a tab (without a tab, the first blank), the data (escapes
// \t \n \r \\; any other backslash is itself) and, after another tab, its conditions.
#pragma once

#include <string>
#include <vector>

#include "SceneSymbology.h"

// Conditions a code is seen under; all but "damaged" need a scan mode that copes.
#define KSV_COND_GLOSSY   0x01   // on a reflecting surface: scan mode 258
#define KSV_COND_SCREEN   0x02   // shown on a display: scan mode 1
#define KSV_COND_MOVING   0x04   // passing by: scan mode 2
#define KSV_COND_FAINT    0x08   // low contrast: scan mode 3
#define KSV_COND_DAMAGED  0x10   // decodes, but never twice the same: only with read check 0

// The picture line's keyword.
#define SCENE_PICTURE_KEYWORD "picture"

struct SCENE_CODE {
    int nSym = 0;              // row of g_ksvSymbologies
    std::string data;          // UTF-8, escapes undone
    unsigned conditions = 0;   // KSV_COND_...
};

struct SCENE_TEXT {
    std::vector<SCENE_CODE> codes;      // the first is in the middle of the view, under the aimer
    std::string picture;                // the last picture line's file, as written; empty: none
    std::vector<std::string> warnings;  // lines that were skipped, and why ("line 3: ...")
};

// The text of a scene file's bytes as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16LE
// with its mark is converted (a lone surrogate becomes U+FFFD); anything else is taken as
// UTF-8 as it is.
std::string SceneDecodeText(const std::string& bytes);

// Reads a scene's text (UTF-8): its codes, its picture and the lines it skipped.
void SceneParse(const std::string& text, SCENE_TEXT* scene);

// Data as a scene line holds it: backslash, tab, CR and LF escaped; and back.
std::string SceneEscapeData(const std::string& data);
std::string SceneUnescapeData(const std::string& raw);

// Condition words separated by blanks, commas or tabs; false (and the word in *unknown)
// when one of them is not a condition.
bool SceneParseConditions(const std::string& text, unsigned* conditions, std::string* unknown);

// The names of the conditions, comma-separated ("glossy,screen"); empty for none.
std::string SceneConditionNames(unsigned conditions);

// One code's line, LF included: symbology, tab, escaped data, and a tab and its conditions
// when it has any.
std::string SceneCodeLine(const SCENE_CODE& code);

// A whole scene file's text: the comment (if any, one line), the codes, then the picture
// line (if any). Read back with SceneParse it gives the same codes and picture.
std::string SceneWriteText(const SCENE_TEXT& scene, const std::string& comment = std::string());

// True for a picture path that names the terminal's own file ("\...", "/...", "C:...")
// rather than one beside the scene file.
bool ScenePictureIsRooted(const std::string& path);
