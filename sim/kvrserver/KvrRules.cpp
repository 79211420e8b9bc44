// The fault rules' text form (see KvrRules.h).

#include "KvrRules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kvr {

namespace {

// Turns rule text such as "nth=2 stall-at=3:500" into Rule objects. LoadScript passes each line
// that is neither blank nor a # comment to ParseRule, which splits it at white space, looks each
// key up in RULE_WORDS and lets that entry's function write into the rule. Numbers all go through
// ParseNumber, which takes decimal, 0x hexadecimal and leading-zero octal, and sets value only
// when the whole text is a number in range.
bool ParseNumber(const std::string& text, long long min, long long max, long long& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

// Milliseconds, or "forever".
bool ParseDuration(const std::string& text, int& ms)
{
    // The word skips the range check, so FOREVER need not lie within 0 to 3600000.
    if (text == "forever") {
        ms = FOREVER;
        return true;
    }
    long long v;
    if (!ParseNumber(text, 0, 3600000, v))
        return false;
    ms = static_cast<int>(v);
    return true;
}

// A field of the first block, as given.
bool ReadField16(const std::string& value, std::optional<uint16_t>& field)
{
    long long v;
    if (!ParseNumber(value, 0, 0xFFFF, v))
        return false;
    // The range check makes the cast exact. A field whose word is not given stays empty, which
    // keeps it apart from one given as 0.
    field = static_cast<uint16_t>(v);
    return true;
}

// A whole number into an int field, within [min, max].
bool ReadInt(const std::string& value, long long min, long long max, int& field)
{
    long long v;
    if (!ParseNumber(value, min, max, v))
        return false;
    field = static_cast<int>(v);
    return true;
}

// One word of a rule: its key, whether it stands alone (no "=value"), and how its value
// goes into the rule (false: a bad value).
struct RuleWord {
    const char* key;
    bool alone;
    bool (*read)(const std::string& value, Rule& rule);
};

// The keys are distinct, so the order of entries does not matter. "silent" and "stall-before"
// write the same field; the later one in a rule wins.
const RuleWord RULE_WORDS[] = {
    {"req", false, [](const std::string& v, Rule& r) { return ReadInt(v, 1, 2, r.reqId); }},
    {"device", false, [](const std::string& v, Rule& r) { r.device = v; return true; }},
    {"nth", false, [](const std::string& v, Rule& r) { return ReadInt(v, 1, 1000000000, r.nth); }},
    {"rlst", false, [](const std::string& v, Rule& r) { return ReadField16(v, r.fault.rlst); }},
    {"chcmd", false, [](const std::string& v, Rule& r) { return ReadField16(v, r.fault.chCmd); }},
    {"chsts", false, [](const std::string& v, Rule& r) { return ReadField16(v, r.fault.chSts); }},
    {"chlen", false, [](const std::string& v, Rule& r) { return ReadField16(v, r.fault.chLen); }},
    {"magic", false, [](const std::string& v, Rule& r) { return ReadField16(v, r.fault.magic); }},
    {"phflg", false, [](const std::string& v, Rule& r) { return ReadField16(v, r.fault.phFlg); }},
    {"phsize", false, [](const std::string& v, Rule& r) {
         long long n;
         // Read as long long because the upper half of the 32-bit range does not fit the int that
         // ReadInt fills.
         if (!ParseNumber(v, 0, 0xFFFFFFFFLL, n))
             return false;
         r.fault.phSize = static_cast<uint32_t>(n);
         return true;
     }},
    {"extra-blocks", false, [](const std::string& v, Rule& r) { return ReadInt(v, 0, 1000000, r.fault.extraBlocks); }},
    {"stall-before", false, [](const std::string& v, Rule& r) { return ParseDuration(v, r.fault.stallBeforeMs); }},
    // stall-at=BLOCKS:MS
    {"stall-at", false, [](const std::string& v, Rule& r) {
         // "3:500" sets stallAtBlock to 3 and stallMs to 500; without a colon the value is bad.
         size_t colon = v.find(':');
         return colon != std::string::npos && ReadInt(v.substr(0, colon), 0, 1000000000, r.fault.stallAtBlock) &&
                ParseDuration(v.substr(colon + 1), r.fault.stallMs);
     }},
    {"close-after", false,
     [](const std::string& v, Rule& r) { return ReadInt(v, 0, 1000000000, r.fault.closeAfterBlocks); }},
    {"silent", true, [](const std::string&, Rule& r) { r.fault.stallBeforeMs = FOREVER; return true; }},
    {"refuse-result", true, [](const std::string&, Rule& r) { r.fault.refuseResult = true; return true; }},
    {"slow", false,
     [](const std::string& v, Rule& r) { return ParseDuration(v, r.fault.slowMs) && r.fault.slowMs != FOREVER; }},
    {"block", false, [](const std::string& v, Rule& r) {
         long long n;
         // The smallest block leaves room for one byte beyond the header size.
         if (!ParseNumber(v, KVR_PRCHEADER_SIZE + 1, KVR_MAX_BLOCK, n))
             return false;
         r.fault.blockSize = static_cast<size_t>(n);
         return true;
     }},
};

}  // namespace

// Words apply from left to right and a repeated one overwrites. Empty text gives a default rule;
// after a failure the rule keeps what the earlier words set.
bool ParseRule(const std::string& text, Rule& rule, std::string& error)
{
    rule = Rule();
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        size_t eq = word.find('=');
        // Only the first '=' splits, so "device=a=b" has the value "a=b". Without one, substr
        // takes the whole word as the key.
        std::string key = word.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        const RuleWord* known = nullptr;
        // "silent=1" matches no entry and is an unknown word, while a bare "nth" is found and then
        // fails on its empty value.
        for (const RuleWord& w : RULE_WORDS)
            if (key == w.key && (!w.alone || eq == std::string::npos))
                known = &w;
        if (!known) {
            error = "unknown fault word '" + word + "'";
            return false;
        }
        if (!known->read(value, rule)) {
            error = "bad value in '" + word + "'";
            return false;
        }
    }
    return true;
}

// Appends to rules without clearing it, and stops at the first bad line with the rules before it
// already added.
bool LoadScript(const std::string& path, std::vector<Rule>& rules, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read script " + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Counting '\r' as blank lets empty lines of a CRLF file be skipped.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        Rule rule;
        std::string why;
        if (!ParseRule(line, rule, why)) {
            // A bad third line reads, for example, "path:3: bad value in 'nth=0'".
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        rules.push_back(rule);
    }
    return true;
}

}  // namespace kvr
