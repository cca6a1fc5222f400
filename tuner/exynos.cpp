// Exynos: interactive-governor boost, exynos-gpu, CPU hot-plugging, mali_kbase.
#include "settings.hpp"

#include <array>
#include <cstdio>

namespace thorq {
namespace {

// The second and third columns are equal in every row, so only the first column's profile behaves
// differently here. It turns both boosts on and vsync, hot-plugging and automatic scaling off.
constexpr std::array<Setting, 5> exynosSettings{{
    {"/sys/devices/system/cpu/cpufreq/interactive/boost", {"1", "0", "0"}, Guard::None},
    {"/sys/class/devfreq/exynos-gpu/boost", {"1", "0", "0"}, Guard::None},
    {"/sys/class/devfreq/exynos-gpu/vsync", {"0", "1", "1"}, Guard::None},
    {"/sys/power/cpuhotplug/enabled", {"0", "1", "1"}, Guard::None},
    {"/sys/module/mali_kbase/parameters/auto_hw_scaling_enabled", {"0", "1", "1"}, Guard::None},
}};

}  // namespace

// Runs from optimizeVendor, after the common, bus and CPU groups.
void optimizeExynos(TuningProfile profile) {
    std::printf("Applying Thornquarry Exynos optimizations\n");
    applySettings(exynosSettings, profile);
}

}  // namespace thorq
