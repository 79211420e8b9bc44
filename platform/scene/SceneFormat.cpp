/*
 * Turns a scene's bytes into codes, a picture and warnings, and writes codes and picture back as
 * text. SceneDecodeText has to run before SceneParse, which knows nothing of byte-order marks: one
 * left in front would become part of the first line's first word. SceneParse cuts each line into
 * fields and leaves their meaning to KsvFindSymbology, SceneUnescapeData and SceneParseConditions;
 * a line it cannot use costs a warning, not the rest of the scene. No state is kept between calls.
 */
#include "SceneFormat.h"

namespace {

const char BLANKS[] = " \t";

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

// Folds ASCII letters only, whatever the locale, and both strings must end together: "gloss" does
// not match "glossy".
bool SameLetters(const std::string& a, const char* b)
{
    size_t k = 0;
    for (; k < a.size() && b[k] != '\0'; ++k) {
        char x = a[k] >= 'A' && a[k] <= 'Z' ? static_cast<char>(a[k] - 'A' + 'a') : a[k];
        char y = b[k] >= 'A' && b[k] <= 'Z' ? static_cast<char>(b[k] - 'A' + 'a') : b[k];
        if (x != y)
            return false;
    }
    return k == a.size() && b[k] == '\0';
}

// Reading and writing share these rows, so a written word can be read back; their order is the
// order SceneConditionNames writes.
const struct {
    const char* name;
    unsigned bit;
} CONDITIONS[] = {
    {"glossy", KSV_COND_GLOSSY}, {"screen", KSV_COND_SCREEN}, {"moving", KSV_COND_MOVING},
    {"faint", KSV_COND_FAINT},   {"damaged", KSV_COND_DAMAGED},
};

// Does not check for surrogates; SceneDecodeText sorts them out first. U+65E5 takes the third
// branch: 0xE0|0x06, 0x80|0x17, 0x80|0x25, which is E6 97 A5.
void AppendUtf8(unsigned cp, std::string* out)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string SceneDecodeText(const std::string& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // Rounds down, so an odd last byte is dropped: 7 bytes give 2 units.
        size_t count = (bytes.size() - 2) / 2;
        auto unit = [&](size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                         (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        };
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            unsigned u = unit(i);
            // The test of i + 1 against count must stay in front of unit(i + 1), or a high
            // surrogate at the end would read past the bytes. D83D DCE6 gives 0x10000 + 0xF400 +
            // 0xE6 = U+1F4E6.
            if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
                AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), &out);
                ++i;
            } else if (u >= 0xD800 && u < 0xE000) {
                AppendUtf8(0xFFFD, &out);
            } else {
                AppendUtf8(u, &out);
            }
        }
        return out;
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    return bytes;
}

std::string SceneEscapeData(const std::string& data)
{
    std::string out;
    for (char c : data) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:   out += c; break;
        }
    }
    return out;
}

// One pass from left to right, so an escaped backslash followed by t gives a backslash and a t,
// not a tab.
std::string SceneUnescapeData(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            char e = raw[i + 1];
            if (e == '\\' || e == 't' || e == 'n' || e == 'r') {
                out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\\';
                ++i;
                continue;
            }
        }
        out += c;  // any other backslash is the character itself, as in a path
    }
    return out;
}

// On false, *conditions still holds the words before the unknown one, so use it only on true;
// *unknown is left alone on success.
bool SceneParseConditions(const std::string& text, unsigned* conditions, std::string* unknown)
{
    *conditions = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(" ,\t", i);
        if (end == std::string::npos)
            end = text.size();
        if (end > i) {
            std::string word = text.substr(i, end - i);
            bool found = false;
            for (const auto& c : CONDITIONS) {
                if (SameLetters(word, c.name)) {
                    *conditions |= c.bit;
                    found = true;
                }
            }
            if (!found) {
                *unknown = word;
                return false;
            }
        }
        i = end + 1;
    }
    return true;
}

std::string SceneConditionNames(unsigned conditions)
{
    std::string out;
    for (const auto& c : CONDITIONS) {
        if (conditions & c.bit)
            out += (out.empty() ? "" : ",") + std::string(c.name);
    }
    return out;
}

void SceneParse(const std::string& text, SCENE_TEXT* scene)
{
    scene->codes.clear();
    scene->picture.clear();
    scene->warnings.clear();

    size_t start = 0;
    // n goes up on continue too, so the line numbers in warnings count blank and comment lines.
    for (size_t n = 1; start < text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        // Serves only this test; line itself stays untrimmed, because blanks around the data
        // belong to it.
        std::string head = Trim(line);
        if (head.empty() || head[0] == '#')
            continue;
        auto warn = [&](const std::string& why) { scene->warnings.push_back("line " + std::to_string(n) + ": " + why); };

        // The symbology (or "picture") ends at the first tab; without a tab, at the first blank.
        size_t lead = line.find_first_not_of(BLANKS);
        size_t sep = line.find('\t', lead);
        // A tab further on rules out the blank: "QR x", a tab and "glossy" make the kind "QR x",
        // an unknown symbology.
        if (sep == std::string::npos)
            sep = line.find(' ', lead);
        std::string kind = line.substr(lead, sep == std::string::npos ? std::string::npos : sep - lead);
        std::string rest = sep == std::string::npos ? std::string() : line.substr(sep + 1);

        if (SameLetters(kind, SCENE_PICTURE_KEYWORD)) {
            std::string path = Trim(rest);
            if (path.empty())
                warn("picture without a file");
            else
                scene->picture = path;
            continue;
        }

        int sym = KsvFindSymbology(kind.c_str(), kind.size());
        if (sym < 0) {
            warn("unknown symbology \"" + kind + "\"");
            continue;
        }
        SCENE_CODE code;
        code.nSym = sym;
        size_t tab = rest.find('\t');
        // Cut at the raw tab before unescaping; the other way round, a \t escape in the data would
        // end it early.
        code.data = SceneUnescapeData(rest.substr(0, tab));
        if (tab != std::string::npos) {
            std::string unknown;
            if (!SceneParseConditions(rest.substr(tab + 1), &code.conditions, &unknown)) {
                warn("unknown condition \"" + unknown + "\"");
                // The code is dropped whole, not kept with the conditions read so far.
                continue;
            }
        }
        scene->codes.push_back(code);
    }
}

// code.nSym indexes the table unchecked, so it must be a row from 0 to KSV_SYM_COUNT - 1.
std::string SceneCodeLine(const SCENE_CODE& code)
{
    std::string line = std::string(g_ksvSymbologies[code.nSym].pszName) + "\t" + SceneEscapeData(code.data);
    if (code.conditions)
        line += "\t" + SceneConditionNames(code.conditions);
    return line + "\n";
}

std::string SceneWriteText(const SCENE_TEXT& scene, const std::string& comment)
{
    std::string text;
    if (!comment.empty()) {
        // A line break left in the comment would start a line without #, which SceneParse would
        // try to read as a code.
        std::string one = comment;
        for (char& c : one)
            if (c == '\n' || c == '\r')
                c = ' ';
        text += "# " + one + "\n";
    }
    for (const SCENE_CODE& code : scene.codes)
        text += SceneCodeLine(code);
    if (!scene.picture.empty())
        text += std::string(SCENE_PICTURE_KEYWORD) + "\t" + scene.picture + "\n";
    return text;
}

// Goes by the first two characters alone and does not ask the file system, so "C:x.pgm" counts as
// rooted too.
bool ScenePictureIsRooted(const std::string& path)
{
    return !path.empty() && (path[0] == '\\' || path[0] == '/' || (path.size() > 1 && path[1] == ':'));
}
