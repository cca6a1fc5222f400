// Frequency and devfreq texts: any two kernel-file texts parse without
// undefined behaviour, and a valid range gives targets inside it.
#include "settings.hpp"
#include "sysfs.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two texts, as two 32-byte reads of a kernel file would give them.
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* split = std::memchr(bytes, '|', size);
    std::size_t first = split ? static_cast<std::size_t>(static_cast<const char*>(split) - bytes) : size;
    std::string minText(bytes, first < 31 ? first : 31);
    std::string maxText = split ? std::string(bytes + first + 1, std::min<std::size_t>(size - first - 1, 31)) : "";
    std::int64_t minimum = thorq::parseKernelNumber(minText.c_str());
    std::int64_t maximum = thorq::parseKernelNumber(maxText.c_str());
    if (minimum <= 0 || maximum <= 0) return 0;
    for (int percent : {0, 20, 40, 80, 90, 100}) {
        std::int64_t target = thorq::pointBetween(minimum, maximum, percent);
        if (maximum >= minimum && (target < minimum || target > maximum)) std::abort();
        if (percent == 100 && target != maximum) std::abort();
        if (percent == 0 && target != minimum) std::abort();
    }
    return 0;
}
