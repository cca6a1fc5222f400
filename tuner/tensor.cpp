// Tensor: touch boost, memory-bandwidth boost, GPU vsync, scheduler boost,
// then two power-hint properties in game mode.
#include "settings.hpp"

#include <array>
#include <cstdio>

namespace thorq {
namespace {

constexpr std::array<Setting, 4> tensorSettings{{
    {"/sys/devices/virtual/touch/touch_dev/touch_boost", {"1", "1", "0"}, Guard::None},
    {"/sys/kernel/debug/memory/bandwidth/boost", {"1", nullptr, nullptr}, Guard::None},
    {"/sys/kernel/gpu/vsync", {"0", "1", "1"}, Guard::None},
    {"/proc/sys/kernel/sched_boost", {"1", "0", "0"}, Guard::None},
}};

// Set after the kernel writes, through the same "setprop NAME VALUE" lines.
constexpr std::array<PropertySetting, 2> tensorProperties{{
    {"vendor.powerhal.interaction", {"1", nullptr, nullptr}},
    {"vendor.powerhal.render_boost", {"1", nullptr, nullptr}},
}};

}  // namespace

void optimizeTensor(TuningProfile profile) {
    std::printf("Applying Thornquarry Tensor optimizations\n");
    applySettings(tensorSettings, profile);
    applyProperties(tensorProperties, profile);
}

}  // namespace thorq
