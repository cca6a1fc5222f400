// Unisoc: sprdemand boost, mali0 scaling and vsync, scheduler boost and
// the power-efficient workqueue.
#include "settings.hpp"

#include <array>
#include <cstdio>

namespace thorq {
namespace {

constexpr std::array<Setting, 5> unisocSettings{{
    {"/sys/devices/system/cpu/cpufreq/sprdemand/boost", {"1", "0", "0"}, Guard::None},
    {"/sys/class/misc/mali0/device/dvfs", {"0", nullptr, nullptr}, Guard::None},
    {"/sys/class/misc/mali0/device/vsync", {"0", "1", "1"}, Guard::None},
    {"/proc/sys/kernel/sched_boost", {"1", "0", "0"}, Guard::None},
    {"/sys/module/workqueue/parameters/power_efficient", {"N", "Y", "Y"}, Guard::None},
}};

}  // namespace

void optimizeUnisoc(TuningProfile profile) {
    std::printf("Applying Thornquarry Unisoc optimizations\n");
    applySettings(unisocSettings, profile);
}

}  // namespace thorq
