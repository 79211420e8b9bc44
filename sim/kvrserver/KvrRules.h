// The fault rules of the simulated KVR management server: what a reply does wrong (or
// differently) for the requests a rule matches, and the one-line text form of a rule
// ("req=1 device=T9 rlst=5") that --fault, --script and the tests write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KVRWire.h"

namespace kvr {

constexpr int FOREVER = -1;             // a stall that lasts until the peer closes

// What to do wrong (or differently) in one reply.
struct Fault {
    std::optional<uint16_t> rlst;       // reply with this result and nothing else
    std::optional<uint16_t> chCmd;      // first block's fields as given
    std::optional<uint16_t> chSts;
    std::optional<uint16_t> chLen;      // payload cut or zero-padded to this length
    std::optional<uint16_t> magic;
    std::optional<uint16_t> phFlg;
    std::optional<uint32_t> phSize;     // announced size; the real file is still sent
    int extraBlocks = 0;                // blocks sent after the last one
    int stallBeforeMs = 0;              // pause before the reply (FOREVER: until closed)
    int stallAtBlock = -1;              // pause after this many blocks...
    int stallMs = 0;                    // ...for this long (FOREVER: until closed)
    int closeAfterBlocks = -1;          // close after this many blocks (0: after request)
    bool refuseResult = false;          // reset the connection instead of reading the result
    int slowMs = 0;                     // pause before every block after the first
    size_t blockSize = KVR_MAX_BLOCK;   // largest chLen
};

// A fault for the requests it matches: by reqID, device ID code and/or the number of the
// connection (1 = first accepted). The first matching rule applies.
struct Rule {
    int reqId = 0;                      // 0: any
    std::optional<std::string> device;
    int nth = 0;                        // 0: any
    Fault fault;
};

// "req=1 device=T9 rlst=5 ..." -> rule; false with a message naming the bad word.
bool ParseRule(const std::string& text, Rule& rule, std::string& error);
// One rule per line; blank lines and lines starting with '#' are skipped.
bool LoadScript(const std::string& path, std::vector<Rule>& rules, std::string& error);

}  // namespace kvr
