// The refresh rate of kov's configuration line: rejected (0) or positive and
// within int, equal to what the digits say, and printed whole.
#include "kov.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char line[16] = {};
    std::memcpy(line, data, size < 15 ? size : 15);
    int rate = kov::parseRate(line);
    if (rate < 0) std::abort();
    // strtoll sees the same digits; with at most 15 characters it cannot overflow.
    errno = 0;
    long long expected = std::strtoll(line, nullptr, 10);
    bool valid = expected > 0 && expected <= INT_MAX;
    if (valid != (rate > 0)) std::abort();
    if (valid && rate != expected) std::abort();
    if (valid) {
        char whole[16];
        std::snprintf(whole, sizeof whole, "%d", rate);
        if (std::to_string(expected) != whole) std::abort();
    }
    return 0;
}
