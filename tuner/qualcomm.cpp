// Qualcomm drivers: input boost, GPU idler, thermal core control, QoS
// latencies, low-power modes, interrupt affinity, CPU isolation and kgsl.
#include "settings.hpp"

#include <array>
#include <cstdio>

namespace thorq {
namespace {

// The two pattern rows are written to every interrupt's and every CPU's file.
// The two sleep switches come last and are written in every profile.
constexpr std::array<Setting, 27> qualcommSettings{{
    {"/sys/module/msm_performance/parameters/touchboost", {"2", "1", "0"}, Guard::None},
    {"/sys/module/cpu_boost/parameters/input_boost_ms", {"2500", "1000", "0"}, Guard::None},
    {"/sys/module/cpu_boost/parameters/dynamic_stune_boost", {"100", "50", "0"}, Guard::None},
    {"/sys/module/adreno_idler/parameters/adreno_idler_downdifferential", {"5", "20", "40"}, Guard::None},
    {"/sys/module/adreno_idler/parameters/adreno_idler_idlewait", {"5", "30", "150"}, Guard::None},
    {"/sys/module/msm_thermal/core_control/enabled", {"0", "1", "1"}, Guard::None},
    {"/sys/module/msm_thermal/parameters/enabled", {"N", "Y", "Y"}, Guard::None},
    {"/sys/module/cpu_boost/parameters/input_boost_enabled", {"1", nullptr, nullptr}, Guard::None},
    {"/sys/module/msm_thermal/parameters/vdd_rstr_en", {"0", "1", "1"}, Guard::None},
    {"/sys/devices/platform/soc/1d84000.ufshc/ddr_qos", {"200", nullptr, nullptr}, Guard::None},
    {"/sys/devices/platform/soc/aa00000.qcom,kgsl-3d0/kgsl/kgsl-3d0/pm_qos_active_latency",
     {"50", "100", "200"},
     Guard::None},
    {"/sys/module/lpm_levels/parameters/l2pc_latency", {"0", "1", "2"}, Guard::None},
    {"/proc/sys/vm/watermark_scale_factor", {"200", "100", "50"}, Guard::None},
    {"/proc/irq/*/smp_affinity", {"f", "f", "7"}, Guard::EachMatch},
    {"/sys/devices/system/cpu/cpu*/isolated", {"0", "0", "1"}, Guard::EachMatch},
    {"/sys/class/kgsl/kgsl-3d0/bus_split", {"0", "1", "1"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/throttling", {"0", "1", "1"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/min_clock_mhz", {"750", "600", "400"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/force_bus_on", {"1", "0", "0"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/force_clk_on", {"1", "0", "0"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/force_rail_on", {"1", "0", "0"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/devfreq/adrenoboost", {"3", "1", "0"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/vsync", {"0", "1", "1"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/force_no_nap", {"1", "0", "0"}, Guard::None},
    {"/sys/class/kgsl/kgsl-3d0/pwrnap", {"0", "1", "1"}, Guard::None},
    {"/sys/devices/system/cpu/qcom_lpm/parameters/sleep_disabled", {"1", "0", "0"}, Guard::None},
    {"/sys/module/lpm_levels/parameters/sleep_disabled", {"Y", "N", "N"}, Guard::None},
}};

}  // namespace

// Goes through the 27 rows from first to last. The game profile has a value in each of them; the
// other two have nullptr for input_boost_enabled and ddr_qos, so they work through 25 rows and
// leave those two files as they stand. No row needs its file to exist: a kernel with only one of
// qcom_lpm and lpm_levels takes the sleep switch it has and passes over the other.
void optimizeQualcomm(TuningProfile profile) {
    // A dry run diverts the writes but not this line, so a caller that wants clean output has to
    // hold a QuietOutput around the call.
    std::printf("Applying Thornquarry Qualcomm optimizations\n");
    applySettings(qualcommSettings, profile);
}

}  // namespace thorq
