// MediaTek drivers: cpufreq modes, DVFS resource controller, battery
// throttling, low-power manager, GED GPU boosts, fpsgo and perfmgr.
#include "settings.hpp"

#include <array>
#include <cstdio>

namespace thorq {
namespace {

// power_efficient and the online switches of CPUs 2 and 3 are written earlier
// in the run too; the values here are the ones left in place.
constexpr std::array<Setting, 57> mediatekSettings{{
    {"/proc/cpufreq/cpufreq_cci_mode", {"1", "1", "0"}, Guard::None},
    {"/proc/cpufreq/cpufreq_power_mode", {"3", "2", "1"}, Guard::None},
    {"/sys/devices/system/cpu/eas/enable", {"0", "1", "1"}, Guard::None},
    {"/sys/devices/platform/10012000.dvfsrc/helio-dvfsrc/dvfsrc_req_ddr_opp", {"0", "1", "2"}, Guard::None},
    {"/sys/kernel/helio-dvfsrc/dvfsrc_force_vcore_dvfs_opp", {"0", "1", "2"}, Guard::None},
    {"/sys/class/devfreq/mtk-dvfsrc-devfreq/governor", {"performance", "schedutil", "powersave"}, Guard::None},
    {"/proc/mtk_batoc_throttling/battery_oc_protect_stop", {"stop 1", "stop 0", "stop 0"}, Guard::None},
    {"/proc/mtk_lpm/lpm/rc/syspll/enable", {"0", "1", "1"}, Guard::None},
    {"/proc/mtk_lpm/lpm/rc/dram/enable", {"0", "1", "1"}, Guard::None},
    {"/proc/mtk_lpm/lpm/rc/cpu-buck-ldo/enable", {"0", "1", "1"}, Guard::None},
    {"/proc/mtk_lpm/lpm/rc/bus26m/enable", {"0", "1", "1"}, Guard::None},
    {"/sys/kernel/ged/hal/loading_base_dvfs_step", {"2", "1", "0"}, Guard::None},
    {"/sys/kernel/ged/hal/loading_stride_size", {"1", "2", "4"}, Guard::None},
    {"/sys/kernel/ged/hal/loading_window_size", {"16", "32", "64"}, Guard::None},
    {"/sys/kernel/ged/hal/gpu_boost_level", {"100", "50", "20"}, Guard::None},
    {"/sys/dcm/dcm_state", {"disable 0xFFFFFFF", "disable 0xFFFFF", "enable 0xFFFFF"}, Guard::None},
    {"/proc/mtk_lpm/suspend/suspend_state", {"kernel_suspend 0", "kernel_suspend 1", "kernel_suspend 1"}, Guard::None},
    {"/proc/mtk_lpm/cpuidle/control/armpll_mode", {"2", "1", "0"}, Guard::None},
    {"/proc/mtk_lpm/cpuidle/control/buck_mode", {"2", "1", "0"}, Guard::None},
    {"/proc/mtk_lpm/cpuidle/cpc/auto_off", {"0", "1", "1"}, Guard::None},
    {"/proc/mtk_lpm/cpuidle/state/enabled", {"100 7 0", "50 5 1", "20 3 1"}, Guard::None},
    {"/proc/mtk_lpm/cpuidle/state/latency", {"100 7 200", "200 10 400", "500 20 800"}, Guard::None},
    {"/sys/module/workqueue/parameters/power_efficient", {"N", "Y", "Y"}, Guard::None},
    {"/sys/module/workqueue/parameters/disable_numa", {"N", "Y", "Y"}, Guard::None},
    {"/sys/devices/system/cpu/cpu2/online", {"1", "1", "0"}, Guard::None},
    {"/sys/devices/system/cpu/cpu3/online", {"1", "1", "0"}, Guard::None},
    {"/sys/devices/system/cpu/perf/gpu_pmu_enable", {"1", "1", "0"}, Guard::None},
    {"/sys/devices/system/cpu/perf/fuel_gauge_enable", {"1", "0", "0"}, Guard::None},
    {"/sys/devices/system/cpu/perf/enable", {"1", "1", "0"}, Guard::None},
    {"/sys/devices/system/cpu/perf/charger_enable", {"1", "0", "0"}, Guard::None},
    {"/proc/perfmgr/syslimiter/syslimiter_force_disable", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/ged_smart_boost", {"1", "1", "0"}, Guard::None},
    {"/sys/module/ged/parameters/boost_upper_bound", {"100", "70", "30"}, Guard::None},
    {"/sys/module/ged/parameters/enable_gpu_boost", {"1", "1", "0"}, Guard::None},
    {"/sys/module/ged/parameters/enable_cpu_boost", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/ged_boost_enable", {"1", "1", "0"}, Guard::None},
    {"/sys/module/ged/parameters/boost_gpu_enable", {"1", "1", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gpu_dvfs_enable", {"1", "1", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gx_frc_mode", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gx_dfps", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gx_force_cpu_boost", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gx_boost_on", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gx_game_mode", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gx_3D_benchmark_on", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gx_fb_dvfs_margin", {"50", "30", "10"}, Guard::None},
    {"/sys/module/ged/parameters/gx_fb_dvfs_threshold", {"80", "60", "40"}, Guard::None},
    {"/sys/module/ged/parameters/cpu_boost_policy", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/boost_extra", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/is_GED_KPI_enabled", {"0", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/ged_force_mdp_enable", {"1", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/force_fence_timeout_dump_enable", {"0", "0", "0"}, Guard::None},
    {"/sys/module/ged/parameters/gpu_idle", {"0", "1", "1"}, Guard::None},
    {"/sys/module/mtk_fpsgo/parameters/uboost_enhance_f", {"100", "50", "20"}, Guard::None},
    {"/sys/module/mtk_fpsgo/parameters/isolation_limit_cap", {"0", "1", "1"}, Guard::None},
    {"/sys/pnpmgr/fpsgo_boost/boost_enable", {"1", "1", "0"}, Guard::None},
    {"/sys/pnpmgr/fpsgo_boost/boost_mode", {"1", "0", "0"}, Guard::None},
    {"/sys/pnpmgr/install", {"1", "1", "1"}, Guard::None},
}};

}  // namespace

// Larger numbers do not always mean more speed in this table. The two opp rows go 0, 1, 2 from the
// first column to the third, while gpu_boost_level goes 100, 50, 20, so check a row's direction
// before changing it. Several values are a command with its argument, such as "stop 1" or "disable
// 0xFFFFF", and the cpuidle rows carry three numbers, such as "100 7 200". Each of these is one
// write and must stay one string. The online rows take CPUs 2 and 3 out of use in the third
// column.
void optimizeMediatek(TuningProfile profile) {
    // This line is printed whenever the group runs, also when planProfile runs it only to collect
    // the writes. That is why planProfile holds a QuietOutput around the run. Progress text added
    // here falls under the same rule.
    std::printf("Applying Thornquarry MediaTek optimizations\n");
    // Running last matters for the repeated files. If power_efficient shows Y and the plan holds 1
    // from the kernel group and then Y from here, differingWrites keeps both: Y does not match 1,
    // and after that 1 does not match Y. The file ends at Y. Table order holds for a direct run,
    // but applyDifferences regroups the rows by feltRank: the CPU rows come first, then the ged,
    // devfreq and dvfsrc rows, then the rest, such as mtk_lpm and fpsgo.
    applySettings(mediatekSettings, profile);
}

}  // namespace thorq
