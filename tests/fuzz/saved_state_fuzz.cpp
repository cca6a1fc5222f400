// A saved state (or any device description) from outside: parsing either
// refuses it with an error or gives a device that formats back to itself.
#include "description/device.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    description::Device device;
    try {
        device = description::parseDevice(text, "fuzz");
    } catch (const std::runtime_error&) {
        return 0;
    }
    description::Device again =
        description::parseDevice(description::withEndLine(description::formatDevice(device)), "again");
    if (again.nodes != device.nodes || again.properties != device.properties || again.settings != device.settings ||
        again.absent != device.absent || again.unknownSettings != device.unknownSettings ||
        again.unknownFiles != device.unknownFiles || again.identity != device.identity ||
        again.memory != device.memory || again.kinds != device.kinds || !again.ended) {
        std::abort();
    }
    return 0;
}
