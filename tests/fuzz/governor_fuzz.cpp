// Governor names from an override file: only a leading run of ASCII letters,
// '-' and '_' survives, so nothing else can reach a kernel file.
#include "settings.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char name[32] = {};
    std::memcpy(name, data, size < 31 ? size : 31);
    char original[32];
    std::memcpy(original, name, sizeof name);
    bool kept = thorq::keepGovernorName(name);
    std::size_t length = std::strlen(name);
    if (kept != (length > 0)) std::abort();
    if (std::memcmp(name, original, length) != 0) std::abort();  // a prefix of what was read
    for (std::size_t i = 0; i < length; ++i) {
        char c = name[i];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!allowed) std::abort();
    }
    char next = original[length];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '-' || next == '_') std::abort();
    return 0;
}
