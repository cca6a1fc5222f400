// The five vendor groups: their targets in order, per profile, the pattern
// rows of the Qualcomm group, and the files several groups write.
#include "run_tool.hpp"

#include <algorithm>

namespace e2e {
namespace {

using sandbox::Effect;
using sandbox::Fault;

// Each group's targets in table order, as the tables name them.
const std::vector<std::string> qualcommRows{
    "/sys/module/msm_performance/parameters/touchboost",
    "/sys/module/cpu_boost/parameters/input_boost_ms",
    "/sys/module/cpu_boost/parameters/dynamic_stune_boost",
    "/sys/module/adreno_idler/parameters/adreno_idler_downdifferential",
    "/sys/module/adreno_idler/parameters/adreno_idler_idlewait",
    "/sys/module/msm_thermal/core_control/enabled",
    "/sys/module/msm_thermal/parameters/enabled",
    "/sys/module/cpu_boost/parameters/input_boost_enabled",
    "/sys/module/msm_thermal/parameters/vdd_rstr_en",
    "/sys/devices/platform/soc/1d84000.ufshc/ddr_qos",
    "/sys/devices/platform/soc/aa00000.qcom,kgsl-3d0/kgsl/kgsl-3d0/pm_qos_active_latency",
    "/sys/module/lpm_levels/parameters/l2pc_latency",
    "/proc/sys/vm/watermark_scale_factor",
    "/proc/irq/*/smp_affinity",
    "/sys/devices/system/cpu/cpu*/isolated",
    "/sys/class/kgsl/kgsl-3d0/bus_split",
    "/sys/class/kgsl/kgsl-3d0/throttling",
    "/sys/class/kgsl/kgsl-3d0/min_clock_mhz",
    "/sys/class/kgsl/kgsl-3d0/force_bus_on",
    "/sys/class/kgsl/kgsl-3d0/force_clk_on",
    "/sys/class/kgsl/kgsl-3d0/force_rail_on",
    "/sys/class/kgsl/kgsl-3d0/devfreq/adrenoboost",
    "/sys/class/kgsl/kgsl-3d0/vsync",
    "/sys/class/kgsl/kgsl-3d0/force_no_nap",
    "/sys/class/kgsl/kgsl-3d0/pwrnap",
    "/sys/devices/system/cpu/qcom_lpm/parameters/sleep_disabled",
    "/sys/module/lpm_levels/parameters/sleep_disabled"};
// The first entry doubles as the marker from which opensFrom starts collecting, so no earlier
// group may open it for writing. Rows are counted from 1 in the tests: 24 is disable_numa and 25
// is cpu2/online.
const std::vector<std::string> mediatekRows{"/proc/cpufreq/cpufreq_cci_mode",
                                            "/proc/cpufreq/cpufreq_power_mode",
                                            "/sys/devices/system/cpu/eas/enable",
                                            "/sys/devices/platform/10012000.dvfsrc/helio-dvfsrc/dvfsrc_req_ddr_opp",
                                            "/sys/kernel/helio-dvfsrc/dvfsrc_force_vcore_dvfs_opp",
                                            "/sys/class/devfreq/mtk-dvfsrc-devfreq/governor",
                                            "/proc/mtk_batoc_throttling/battery_oc_protect_stop",
                                            "/proc/mtk_lpm/lpm/rc/syspll/enable",
                                            "/proc/mtk_lpm/lpm/rc/dram/enable",
                                            "/proc/mtk_lpm/lpm/rc/cpu-buck-ldo/enable",
                                            "/proc/mtk_lpm/lpm/rc/bus26m/enable",
                                            "/sys/kernel/ged/hal/loading_base_dvfs_step",
                                            "/sys/kernel/ged/hal/loading_stride_size",
                                            "/sys/kernel/ged/hal/loading_window_size",
                                            "/sys/kernel/ged/hal/gpu_boost_level",
                                            "/sys/dcm/dcm_state",
                                            "/proc/mtk_lpm/suspend/suspend_state",
                                            "/proc/mtk_lpm/cpuidle/control/armpll_mode",
                                            "/proc/mtk_lpm/cpuidle/control/buck_mode",
                                            "/proc/mtk_lpm/cpuidle/cpc/auto_off",
                                            "/proc/mtk_lpm/cpuidle/state/enabled",
                                            "/proc/mtk_lpm/cpuidle/state/latency",
                                            "/sys/module/workqueue/parameters/power_efficient",
                                            "/sys/module/workqueue/parameters/disable_numa",
                                            "/sys/devices/system/cpu/cpu2/online",
                                            "/sys/devices/system/cpu/cpu3/online",
                                            "/sys/devices/system/cpu/perf/gpu_pmu_enable",
                                            "/sys/devices/system/cpu/perf/fuel_gauge_enable",
                                            "/sys/devices/system/cpu/perf/enable",
                                            "/sys/devices/system/cpu/perf/charger_enable",
                                            "/proc/perfmgr/syslimiter/syslimiter_force_disable",
                                            "/sys/module/ged/parameters/ged_smart_boost",
                                            "/sys/module/ged/parameters/boost_upper_bound",
                                            "/sys/module/ged/parameters/enable_gpu_boost",
                                            "/sys/module/ged/parameters/enable_cpu_boost",
                                            "/sys/module/ged/parameters/ged_boost_enable",
                                            "/sys/module/ged/parameters/boost_gpu_enable",
                                            "/sys/module/ged/parameters/gpu_dvfs_enable",
                                            "/sys/module/ged/parameters/gx_frc_mode",
                                            "/sys/module/ged/parameters/gx_dfps",
                                            "/sys/module/ged/parameters/gx_force_cpu_boost",
                                            "/sys/module/ged/parameters/gx_boost_on",
                                            "/sys/module/ged/parameters/gx_game_mode",
                                            "/sys/module/ged/parameters/gx_3D_benchmark_on",
                                            "/sys/module/ged/parameters/gx_fb_dvfs_margin",
                                            "/sys/module/ged/parameters/gx_fb_dvfs_threshold",
                                            "/sys/module/ged/parameters/cpu_boost_policy",
                                            "/sys/module/ged/parameters/boost_extra",
                                            "/sys/module/ged/parameters/is_GED_KPI_enabled",
                                            "/sys/module/ged/parameters/ged_force_mdp_enable",
                                            "/sys/module/ged/parameters/force_fence_timeout_dump_enable",
                                            "/sys/module/ged/parameters/gpu_idle",
                                            "/sys/module/mtk_fpsgo/parameters/uboost_enhance_f",
                                            "/sys/module/mtk_fpsgo/parameters/isolation_limit_cap",
                                            "/sys/pnpmgr/fpsgo_boost/boost_enable",
                                            "/sys/pnpmgr/fpsgo_boost/boost_mode",
                                            "/sys/pnpmgr/install"};
// The Exynos test picks these files' writes out of the whole trace, not only the vendor group's
// part, so its count of five holds only while no other group writes one of them.
const std::vector<std::string> exynosRows{"/sys/devices/system/cpu/cpufreq/interactive/boost",
                                          "/sys/class/devfreq/exynos-gpu/boost", "/sys/class/devfreq/exynos-gpu/vsync",
                                          "/sys/power/cpuhotplug/enabled",
                                          "/sys/module/mali_kbase/parameters/auto_hw_scaling_enabled"};
// Row 2, the GPU scaling file, is written in the game profile only. The last row is refused by the
// kernel, but its attempted open still counts.
const std::vector<std::string> unisocRows{"/sys/devices/system/cpu/cpufreq/sprdemand/boost",
                                          "/sys/class/misc/mali0/device/dvfs", "/sys/class/misc/mali0/device/vsync",
                                          "/proc/sys/kernel/sched_boost",
                                          "/sys/module/workqueue/parameters/power_efficient"};
// Row 2 is again game-only. sched_boost closes this list, so its last write marks the end of the
// group's kernel writes in the test of the power hints.
const std::vector<std::string> tensorRows{"/sys/devices/virtual/touch/touch_dev/touch_boost",
                                          "/sys/kernel/debug/memory/bandwidth/boost", "/sys/kernel/gpu/vsync",
                                          "/proc/sys/kernel/sched_boost"};

// Paths opened for writing from the first open of `first` on (the vendor
// group runs last), leaving out the closing cache drop.
std::vector<std::string> opensFrom(const sandbox::RunResult& result, const std::string& first) {
    std::vector<std::string> paths;
    bool started = false;
    for (const Effect& open : result.toolEffects(Effect::Kind::Open)) {
        // Reads and the closing cache drop must go, as the result is compared for equality with
        // the row lists. Refused opens stay in, which is why rows without a store appear too.
        if (!open.flags.starts_with("O_WRONLY") || open.path == "/proc/sys/vm/drop_caches") continue;
        // Once set, it stays set, so whatever another group might open later would show as an
        // extra path. If the first path is absent, the result is empty and the comparison fails.
        started = started || open.path == first;
        if (started) paths.push_back(open.path);
    }
    return paths;
}

// The numbers in skipped count rows from 1, as the tables do: without(unisocRows, {2}) drops the
// element at index 1, the dvfs file. An empty list keeps the rows as they are.
std::vector<std::string> without(std::vector<std::string> rows, std::initializer_list<std::size_t> skipped) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::find(skipped.begin(), skipped.end(), i + 1) == skipped.end()) kept.push_back(rows[i]);
    }
    return kept;
}

// The Qualcomm rows with the two patterns expanded over the device's
// interrupts and CPUs, in numeric order.
std::vector<std::string> qualcommExpanded(std::initializer_list<std::size_t> skipped) {
    std::vector<std::string> rows;
    // Rows are dropped before the patterns are expanded, so the numbers refer to the 27-row table.
    // With nothing skipped the result has 25 plain rows, 5 interrupts and 8 CPUs, 38 paths;
    // without rows 8 and 10 it has 36.
    for (const std::string& row : without(qualcommRows, skipped)) {
        if (row == "/proc/irq/*/smp_affinity") {
            // The interrupts to which the qualcomm device gives an smp_affinity file. Numeric
            // order matters: sorted as text, 11 and 130 would come before 3.
            for (int irq : {3, 8, 11, 27, 130}) rows.push_back("/proc/irq/" + std::to_string(irq) + "/smp_affinity");
        } else if (row == "/sys/devices/system/cpu/cpu*/isolated") {
            for (int cpu = 0; cpu < 8; ++cpu)
                rows.push_back("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/isolated");
        } else {
            rows.push_back(row);
        }
    }
    return rows;
}

class VendorGroups : public SandboxTest {};

TEST_F(VendorGroups, QualcommWritesItsRowsInOrderWithThePatternsExpanded) {
    auto game = runOn(device("qualcomm"), thorq({"--game"}));
    EXPECT_EQ(opensFrom(game, qualcommRows[0]), qualcommExpanded({}));
    for (const char* option : {"--daytoday", "--efficiency"}) {
        auto result = runOn(device("qualcomm"), thorq({option}));
        EXPECT_EQ(opensFrom(result, qualcommRows[0]), qualcommExpanded({8, 10})) << option;
        EXPECT_EQ(result.after.read("/sys/module/cpu_boost/parameters/input_boost_enabled"), "0\n")
            << "rows 8 and 10 are game-only";
        EXPECT_EQ(errWithoutSchedulerRefusals(result), "");
    }
    // A kernel parameter of type bool reads back as Y or N, so this file shows Y while the file of
    // the same name under qcom_lpm shows the number 1.
    EXPECT_EQ(game.after.read("/sys/module/lpm_levels/parameters/sleep_disabled"), "Y\n");
    EXPECT_EQ(game.after.read("/sys/devices/system/cpu/qcom_lpm/parameters/sleep_disabled"), "1\n");
    EXPECT_EQ(game.after.read("/sys/devices/platform/soc/1d84000.ufshc/ddr_qos"), "200\n");
    EXPECT_EQ(game.after.read("/proc/irq/130/smp_affinity"), "0f\n") << "shown at the width of the CPUs' mask";
    // The trace keeps the text as the tool sent it, f, while reading the file back gives 0f; the
    // two checks cover the sent value and its effect.
    EXPECT_EQ(game.writesUnder("/proc/irq/130/"), (std::vector<std::string>{"/proc/irq/130/smp_affinity=f"}));
}

TEST_F(VendorGroups, QualcommPatternValuesPerProfile) {
    auto result = runOn(device("qualcomm"), thorq({"--efficiency"}));
    auto irqs = result.writesUnder("/proc/irq/");
    // The mask has one bit for each CPU: 7 is binary 111, CPUs 0 to 2, where the game profile's f
    // is 1111, CPUs 0 to 3.
    EXPECT_EQ(irqs, (std::vector<std::string>{"/proc/irq/3/smp_affinity=7", "/proc/irq/8/smp_affinity=7",
                                              "/proc/irq/11/smp_affinity=7", "/proc/irq/27/smp_affinity=7",
                                              "/proc/irq/130/smp_affinity=7"}));
    // Writes are listed as path=value, so "/isolated=" finds the file in whichever CPU's directory
    // it lies.
    auto isolated =
        only(result.writes(), [](const std::string& w) { return w.find("/isolated=") != std::string::npos; });
    // Needed before the loop, which would pass without checking anything if the list were empty.
    ASSERT_EQ(isolated.size(), 8u);
    for (const std::string& w : isolated) {
        EXPECT_TRUE(w.ends_with("=1")) << w;
    }
    // find gives a null pointer for a path the device doesn't have. Expanding the pattern must go
    // by the existing smp_affinity files, not by the directories under /proc/irq.
    EXPECT_TRUE(result.after.find("/proc/irq/0/smp_affinity") == nullptr)
        << "no file is created for an interrupt without one";
}

TEST_F(VendorGroups, APerCpuInterruptRefusingItsAffinityIsReportedAndTheRestGoOn) {
    auto options = thorq({"--game"});
    // Interrupt 3 is the first one the pattern expands to, so the checks below show that the
    // failure stops neither the other interrupts nor the rows after the pattern.
    options.faults = {Fault{Fault::Kind::WriteError, "/proc/irq/3/smp_affinity", "EIO"}};
    auto result = runOn(device("qualcomm"), options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "Failed to write to /proc/irq/3/smp_affinity: Input/output error\n");
    EXPECT_EQ(result.after.read("/proc/irq/8/smp_affinity"), "0f\n");
    EXPECT_EQ(result.after.read("/proc/irq/3/smp_affinity"), "ff\n");
    // sleep_disabled is the last row of the group, so its new value shows the group ran to its
    // end.
    EXPECT_EQ(result.after.read("/sys/module/lpm_levels/parameters/sleep_disabled"), "Y\n");
}

class MediatekProfiles : public SandboxParamTest<const char*> {};

TEST_P(MediatekProfiles, WritesAllFiftySevenRowsAndLeavesItsValuesInPlace) {
    // A std::string, so that the comparisons with option below compare the text; with the const
    // char* itself they would compare addresses.
    std::string option = GetParam();
    auto result = runOn(device("mediatek"), thorq({option}));
    ASSERT_EQ(result.exitStatus, 0);
    // The list is the same for the three profiles: they differ in the values written and not in
    // the files opened.
    EXPECT_EQ(opensFrom(result, mediatekRows[0]), mediatekRows);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "");
    bool efficiency = option == "--efficiency";
    bool game = option == "--game";
    // workqueue's parameters have no store (0444): the kernel refuses each
    // open, here as in the kernel-limits group, and they keep their values.
    EXPECT_EQ(result.after.read("/sys/module/workqueue/parameters/power_efficient"), "Y\n");
    EXPECT_EQ(result.after.read("/sys/module/workqueue/parameters/disable_numa"), "N\n");
    EXPECT_EQ(result.after.read("/sys/devices/system/cpu/cpu2/online"), efficiency ? "0\n" : "1\n");
    EXPECT_EQ(result.after.read("/sys/devices/system/cpu/cpu3/online"), efficiency ? "0\n" : "1\n");
    // An earlier group writes this file as well, hence at least two writes. The vendor row comes
    // last and so decides the state the device is left in.
    auto cpu2 = result.writesUnder("/sys/devices/system/cpu/cpu2/online");
    ASSERT_GE(cpu2.size(), 2u);
    EXPECT_EQ(cpu2.back(), std::string("/sys/devices/system/cpu/cpu2/online=") + (efficiency ? "0" : "1"));
    const auto& effects = result.trace.effects;
    // The refused open has to be the marker, because a row whose open fails leaves no write in the
    // trace.
    auto numa = std::find_if(effects.begin(), effects.end(), [](const sandbox::Effect& e) {
        return e.kind == sandbox::Effect::Kind::Open && e.path == "/sys/module/workqueue/parameters/disable_numa" &&
               e.flags.starts_with("O_WRONLY");
    });
    // Looks from the end for the write whose path and value equal the last one listed, to skip the
    // earlier group's write of the same file.
    auto lastCpu2 = std::find_if(effects.rbegin(), effects.rend(), [&cpu2](const sandbox::Effect& e) {
        return e.kind == sandbox::Effect::Kind::Write && e.path + "=" + e.data == cpu2.back();
    });
    ASSERT_NE(numa, effects.end());
    EXPECT_EQ(numa->error, "EACCES");
    // Turns the reverse iterator into an index from the front: with 10 effects the last one is
    // rbegin, and 10 - 0 - 1 gives 9. Both sides then count from the start of the trace.
    EXPECT_LT(numa - effects.begin(), effects.rend() - lastCpu2 - 1) << "row 25 follows row 24";
    // The value is a word and a mask in one write: game disables with the widest mask, 0xFFFFFFF,
    // day-to-day disables with 0xFFFFF, and efficiency enables with that same mask.
    EXPECT_EQ(result.writesUnder("/sys/dcm/dcm_state"),
              (std::vector<std::string>{std::string("/sys/dcm/dcm_state=") + (game         ? "disable 0xFFFFFFF"
                                                                              : efficiency ? "enable 0xFFFFF"
                                                                                           : "disable 0xFFFFF")}));
    EXPECT_EQ(result.writesUnder("/sys/pnpmgr/install"), (std::vector<std::string>{"/sys/pnpmgr/install=1"}));
    EXPECT_EQ(result.writesUnder("/sys/module/ged/parameters/is_GED_KPI_enabled"),
              (std::vector<std::string>{"/sys/module/ged/parameters/is_GED_KPI_enabled=0"}));
}

// Skips the two dashes, which aren't allowed in a test name: --game becomes game.
INSTANTIATE_TEST_SUITE_P(Profiles, MediatekProfiles, testing::Values("--game", "--daytoday", "--efficiency"),
                         [](const auto& info) { return std::string(info.param + 2); });

TEST_F(VendorGroups, ExynosWritesFiveRowsAndDayToDayEqualsEfficiency) {
    auto game = runOn(device("exynos"), thorq({"--game"}));
    EXPECT_EQ(opensFrom(game, exynosRows[0]), exynosRows);
    EXPECT_EQ(game.after.read("/sys/power/cpuhotplug/enabled"), "0\n");
    auto day = runOn(device("exynos"), thorq({"--daytoday"}));
    auto efficiency = runOn(device("exynos"), thorq({"--efficiency"}));
    // Keeps path and value of each write to one of the five files. The "=" after the row makes the
    // whole path match, so a longer path with the same start isn't taken for it.
    auto vendorWrites = [](const sandbox::RunResult& r) {
        return only(r.writes(), [](const std::string& w) {
            return std::any_of(exynosRows.begin(), exynosRows.end(),
                               [&w](const std::string& row) { return w.starts_with(row + "="); });
        });
    };
    EXPECT_EQ(vendorWrites(day), vendorWrites(efficiency));
    // Two empty lists would be equal as well, so the count makes sure that there was something to
    // compare.
    EXPECT_EQ(vendorWrites(day).size(), 5u);
    EXPECT_EQ(day.after.read("/sys/class/devfreq/exynos-gpu/vsync"), "1\n");
}

TEST_F(VendorGroups, UnisocSkipsTheGpuScalingRowOutsideGame) {
    auto game = runOn(device("unisoc"), thorq({"--game"}));
    EXPECT_EQ(opensFrom(game, unisocRows[0]), unisocRows);
    EXPECT_EQ(game.after.read("/sys/class/misc/mali0/device/dvfs"), "0\n");
    // power_efficient has no store (0444): its row's open is refused and it keeps its value.
    EXPECT_EQ(game.after.read("/sys/module/workqueue/parameters/power_efficient"), "Y\n");
    auto day = runOn(device("unisoc"), thorq({"--daytoday"}));
    EXPECT_EQ(opensFrom(day, unisocRows[0]), without(unisocRows, {2}));
    EXPECT_EQ(day.after.read("/sys/class/misc/mali0/device/dvfs"), "1\n");
}

TEST_F(VendorGroups, TensorSetsItsPowerHintsAfterItsKernelWritesInGameOnly) {
    auto game = runOn(device("tensor"), thorq({"--game"}));
    EXPECT_EQ(opensFrom(game, tensorRows[0]), tensorRows);
    const auto& effects = game.trace.effects;
    // The vendor group runs last, so the last write to this file is that group's own, even if
    // another group writes it earlier.
    auto lastWrite = std::find_if(effects.rbegin(), effects.rend(), [](const Effect& e) {
        return e.kind == Effect::Kind::Write && e.path == "/proc/sys/kernel/sched_boost";
    });
    auto hint = std::find_if(effects.begin(), effects.end(), [](const Effect& e) {
        return e.kind == Effect::Kind::Command && e.data == "setprop vendor.powerhal.interaction 1";
    });
    ASSERT_NE(hint, effects.end());
    EXPECT_GT(hint - effects.begin(), effects.rend() - lastWrite - 1);
    auto commands = game.commands();
    // The next check steps back two entries from the end, which needs a list at least that long.
    // Three is the getprop of detection plus the two hints.
    ASSERT_GE(commands.size(), 3u);
    // The hints must be the last two commands of the run, in this order, so nothing may start a
    // command after them.
    EXPECT_EQ(
        std::vector<std::string>(commands.end() - 2, commands.end()),
        (std::vector<std::string>{"setprop vendor.powerhal.interaction 1", "setprop vendor.powerhal.render_boost 1"}));
    // Checks the effect and not just the command: the property has to be in the device's store
    // afterwards, and at throws if it isn't.
    EXPECT_EQ(game.after.properties.at("vendor.powerhal.render_boost"), "1");

    for (const char* option : {"--daytoday", "--efficiency"}) {
        auto result = runOn(device("tensor"), thorq({option}));
        EXPECT_EQ(opensFrom(result, tensorRows[0]), without(tensorRows, {2})) << option;
        // The count tells "not set" from "set to 0": outside game the tool must leave the property
        // alone instead of clearing it.
        EXPECT_EQ(result.after.properties.count("vendor.powerhal.interaction"), 0u);
        EXPECT_EQ(result.after.read("/sys/devices/virtual/touch/touch_dev/touch_boost"),
                  std::string(option) == "--daytoday" ? "1\n" : "0\n");
    }
}

struct BareFamily {
    const char* hardware;
    const char* startLine;
};
void PrintTo(const BareFamily& row, std::ostream* os) { *os << testing::PrintToString(row.hardware); }

class VendorOnBareDevice : public SandboxParamTest<BareFamily> {};

TEST_P(VendorOnBareDevice, PrintsOnlyItsStartLineAndNothingOnStandardError) {
    for (const char* option : {"--game", "--daytoday", "--efficiency"}) {
        // Only the property points to a vendor, while the vendor's files don't exist on this
        // device. The group is therefore chosen and announced, and must pass over each absent file
        // without a message.
        auto dev = device("bare").prop("ro.hardware", GetParam().hardware);
        auto result = runOn(dev, thorq({option}));
        EXPECT_EQ(result.exitStatus, 0);
        auto out = lines(result.out);
        // The lines are the detected family, the profile, the vendor line and the closing one. The
        // ASSERT stops the test before out[2] is read from a shorter output.
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[2], GetParam().startLine);
        EXPECT_EQ(result.err, "") << option;
        // Apart from a cache drop by syncSystem, nothing may be written; a write elsewhere would
        // mean the tool had created a file that the device lacks.
        EXPECT_TRUE(result.writes().empty() ||
                    result.writes() == std::vector<std::string>{"/proc/sys/vm/drop_caches=1"});
    }
}

// Each hardware value serves as the test name too, so it may hold letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Families, VendorOnBareDevice,
                         testing::Values(BareFamily{"qcom", "Applying Thornquarry Qualcomm optimizations"},
                                         BareFamily{"mt6789", "Applying Thornquarry MediaTek optimizations"},
                                         BareFamily{"exynos850", "Applying Thornquarry Exynos optimizations"},
                                         BareFamily{"unisoc_t606", "Applying Thornquarry Unisoc optimizations"},
                                         BareFamily{"tensor", "Applying Thornquarry Tensor optimizations"}),
                         [](const auto& info) { return std::string(info.param.hardware); });

}  // namespace
}  // namespace e2e
