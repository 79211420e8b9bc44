// Reading journal lines back: the one parser that tests and tools share.

#include "SimJournal.h"

namespace SimJournal {

namespace {

const size_t FIELD_COUNT = 6;

bool ParseNumber(const std::string& text, unsigned long* value)
{
    // Ten digits are enough for any 32-bit value and keep the sum below far inside 64 bits.
    // 4294967296 also has ten digits, so it passes here and is refused by the range check after
    // the loop.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = 0;
    for (char c : text)
        v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFull)
        return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

}  // namespace

bool ParseLine(const std::string& text, Line* line)
{
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = text.find('\t', start);
        f.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        // A seventh field already proves the line wrong, so splitting stops there however many
        // tabs follow.
        if (tab == std::string::npos || f.size() > FIELD_COUNT)
            break;
        start = tab + 1;
    }
    // Texts carry tabs as escapes, so a whole line has exactly six fields.
    if (f.size() != FIELD_COUNT || f[2].empty() || f[3].empty())
        return false;
    // Filled apart from the caller's Line, which stays untouched when a number is refused.
    Line parsed;
    if (!ParseNumber(f[0], &parsed.ms) || !ParseNumber(f[1], &parsed.pid))
        return false;
    parsed.library = f[2];
    parsed.function = f[3];
    // May be empty, as for a call without arguments; only library and function must hold text.
    parsed.args = f[4];
    parsed.result = f[5];
    *line = parsed;
    return true;
}

std::vector<Line> ParseLines(const std::string& text)
{
    std::vector<Line> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // the rest is a line still being written
        size_t len = end - start;
        if (len > 0 && text[end - 1] == '\r')
            --len;
        Line line;
        if (ParseLine(text.substr(start, len), &line))
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> SplitArgs(const std::string& args, std::vector<bool>* quotedFields)
{
    std::vector<std::string> fields;
    // Cleared before the early return, so the flags match the fields in number even for an empty
    // list.
    if (quotedFields)
        quotedFields->clear();
    if (args.empty())
        return fields;
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < args.size(); ++i) {
        char c = args[i];
        if (quoted) {
            // The character after a backslash is taken here, so an escaped quote doesn't end the
            // text: "a\"b,c",5 gives a"b,c and 5.
            if (c == '\\' && i + 1 < args.size()) {
                char e = args[++i];
                field += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            // wasQuoted outlasts the closing quote, until the comma or the end of the list stores
            // it with its field.
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            if (quotedFields)
                quotedFields->push_back(wasQuoted);
            field.clear();
            wasQuoted = false;
        } else {
            field += c;
        }
    }
    // No comma follows the last field, so it is stored here; "5," therefore gives 5 and an empty
    // field.
    fields.push_back(field);
    if (quotedFields)
        quotedFields->push_back(wasQuoted);
    return fields;
}

}  // namespace SimJournal
