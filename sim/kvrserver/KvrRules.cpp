// The fault rules' text form (see KvrRules.h).

#include "KvrRules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kvr {

namespace {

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

}  // namespace

bool ParseRule(const std::string& text, Rule& rule, std::string& error)
{
    rule = Rule();
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        std::string key = word, value;
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            key = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        Fault& f = rule.fault;
        long long v = 0;
        bool ok = true;
        auto num16 = [&](std::optional<uint16_t>& field) {
            ok = ParseNumber(value, 0, 0xFFFF, v);
            if (ok)
                field = static_cast<uint16_t>(v);
        };
        if (key == "req") {
            ok = ParseNumber(value, 1, 2, v);
            rule.reqId = static_cast<int>(v);
        } else if (key == "device") {
            rule.device = value;
        } else if (key == "nth") {
            ok = ParseNumber(value, 1, 1000000000, v);
            rule.nth = static_cast<int>(v);
        } else if (key == "rlst") {
            num16(f.rlst);
        } else if (key == "chcmd") {
            num16(f.chCmd);
        } else if (key == "chsts") {
            num16(f.chSts);
        } else if (key == "chlen") {
            num16(f.chLen);
        } else if (key == "magic") {
            num16(f.magic);
        } else if (key == "phflg") {
            num16(f.phFlg);
        } else if (key == "phsize") {
            ok = ParseNumber(value, 0, 0xFFFFFFFFLL, v);
            f.phSize = static_cast<uint32_t>(v);
        } else if (key == "extra-blocks") {
            ok = ParseNumber(value, 0, 1000000, v);
            f.extraBlocks = static_cast<int>(v);
        } else if (key == "stall-before") {
            ok = ParseDuration(value, f.stallBeforeMs);
        } else if (key == "stall-at") {
            // stall-at=BLOCKS:MS
            size_t colon = value.find(':');
            ok = colon != std::string::npos && ParseNumber(value.substr(0, colon), 0, 1000000000, v) &&
                 ParseDuration(value.substr(colon + 1), f.stallMs);
            f.stallAtBlock = static_cast<int>(v);
        } else if (key == "close-after") {
            ok = ParseNumber(value, 0, 1000000000, v);
            f.closeAfterBlocks = static_cast<int>(v);
        } else if (key == "silent" && eq == std::string::npos) {
            f.stallBeforeMs = FOREVER;
        } else if (key == "refuse-result" && eq == std::string::npos) {
            f.refuseResult = true;
        } else if (key == "slow") {
            ok = ParseDuration(value, f.slowMs) && f.slowMs != FOREVER;
        } else if (key == "block") {
            ok = ParseNumber(value, KVR_PRCHEADER_SIZE + 1, KVR_MAX_BLOCK, v);
            f.blockSize = static_cast<size_t>(v);
        } else {
            error = "unknown fault word '" + word + "'";
            return false;
        }
        if (!ok) {
            error = "bad value in '" + word + "'";
            return false;
        }
    }
    return true;
}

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
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        Rule rule;
        std::string why;
        if (!ParseRule(line, rule, why)) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        rules.push_back(rule);
    }
    return true;
}

}  // namespace kvr
