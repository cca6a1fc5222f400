/*
 * Checks how a plan of writes is held against what the files and properties show, and that just
 * the differing part is carried out. A plan entry is a target, a value and a mark for properties.
 * holdsValue compares one value, differingWrites filters and orders the file writes, and
 * applyDifferences performs a plan and reports counts. Tests of real writing go through a
 * temporary folder and a recording setter, while tests of order and filtering read from a map of
 * paths, so their expected results are plain "target=value" strings.
 */
#include "profile.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace thorq {
namespace {

// shown is the text as a file gives it back, final newline included; written is the bare value
// from the plan.
struct HoldsCase {
    const char* shown;
    const char* written;
    bool holds;
};
// googletest finds this by argument lookup when it names or reports a case. PrintToString quotes
// the text and escapes its newline, so the message stays on one line.
void PrintTo(const HoldsCase& c, std::ostream* os) { *os << c.written << ' ' << testing::PrintToString(c.shown); }

class HoldsValueCases : public testing::TestWithParam<HoldsCase> {};

TEST_P(HoldsValueCases, ComparesInTheKernelsOwnForm) {
    const HoldsCase& c = GetParam();
    EXPECT_EQ(holdsValue(c.shown, c.written), c.holds) << '"' << c.shown << "\" vs \"" << c.written << '"';
}

// Where a file lists choices, the bracketed one is the value in force: "mq-deadline [kyber]"
// offers mq-deadline but does not hold it. Numbers compare by value, so "01024" holds 1024, yet
// 1024 does not hold 10240 although it is its beginning. An empty text does not hold 0.
INSTANTIATE_TEST_SUITE_P(
    Values, HoldsValueCases,
    testing::ValuesIn(std::vector<HoldsCase>{
        HoldsCase{"schedutil\n", "schedutil", true}, HoldsCase{"schedutil\n", "performance", false},
        HoldsCase{"[mq-deadline] kyber bfq none\n", "mq-deadline", true},
        HoldsCase{"mq-deadline [kyber] bfq none\n", "mq-deadline", false}, HoldsCase{"01024\n", "1024", true},
        HoldsCase{"1024\n", "10240", false}, HoldsCase{"", "0", false}, HoldsCase{"stop 1\n", "stop 1", true},
        HoldsCase{"stop 0\n", "stop 1", false}}));

// googletest builds a new fixture for each test, so the record, the two property tables and the
// folder do not carry over from one test to the next.
class ApplyDifferences : public testing::Test {
protected:
    TempDir dir;
    // Calls to the setter in the order they came, including those it then refuses.
    std::vector<std::pair<std::string, std::string>> propertiesSet;
    std::map<std::string, std::string> inForce;
    std::set<std::string> refusedBySetter;

    // Runs a plan against the fixture's tables. With propertiesKnown false the lookup answers
    // nullptr even for names inForce holds, which is the same answer as for a property that is not
    // set.
    DifferenceReport apply(const std::vector<PlannedWrite>& plan, bool propertiesKnown = true) {
        // The lookup hands out pointers into inForce, so the map must not change while a plan is
        // being applied.
        PropertyInForce lookup = [this, propertiesKnown](const std::string& name) -> const std::string* {
            if (!propertiesKnown) return nullptr;
            auto it = inForce.find(name);
            return it == inForce.end() ? nullptr : &it->second;
        };
        return applyDifferences(plan, lookup, [this](const char* name, const char* value) {
            // Recorded before the refusal is decided, so a test can tell a property that was tried
            // and refused from one that was never tried.
            propertiesSet.emplace_back(name, value);
            return !refusedBySetter.contains(name);
        });
    }
};

TEST_F(ApplyDifferences, WritesOnlyWhatDiffersAndPassesOverMissingFiles) {
    std::string same = dir.write("scheduler", "[mq-deadline] kyber none\n");
    std::string other = dir.write("dirty_ratio", "20\n");
    std::string missing = dir.path("absent");
    DifferenceReport report = apply({{same, "mq-deadline"}, {other, "10"}, {missing, "1"}});
    EXPECT_EQ(report.written, 1);
    // The file that already holds its value and the absent one both count as unchanged; there is
    // no separate count for missing files.
    EXPECT_EQ(report.unchanged, 2);
    EXPECT_EQ(report.refused, 0);
    EXPECT_EQ(dir.read("scheduler"), "[mq-deadline] kyber none\n");
    // The file held three bytes, "20" and a newline. Two bytes laid over the start leave the old
    // newline, hence "10\n".
    EXPECT_EQ(dir.read("dirty_ratio"), "10\n") << "written in place, never truncated";
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a missing file must never be created";
}

TEST_F(ApplyDifferences, CountsARefusedWrite) {
    std::filesystem::create_directory(dir.path("queue"));
    DifferenceReport report = apply({{dir.path("queue"), "1"}});
    // Checking the sum covers both counts at once: the directory may add neither to the written
    // nor to the refused.
    EXPECT_EQ(report.written + report.refused, 0) << "a directory is not a kernel file: passed over";
}

using Files = std::map<std::string, Shown>;

// Flattens the kept writes to "target=value", so one comparison checks which writes remain, their
// values and their order.
std::vector<std::string> differing(const std::vector<PlannedWrite>& plan, const Files& files) {
    std::vector<std::string> out;
    for (const PlannedWrite& write : differingWrites(plan, [&files](const std::string& path) {
             // A path the map lacks gives a default Shown, which stands for a file that does not
             // exist.
             auto it = files.find(path);
             return it == files.end() ? Shown{} : it->second;
         }))
        out.push_back(write.target + "=" + write.value);
    return out;
}

TEST(DifferingWrites, ATargetWrittenTwiceKeepsOnlyTheWritesThatChangeIt) {
    // cpu2/online as thorq writes it for efficiency: 1 in the governor loop, then 0 twice.
    Files files{{"online", {true, "1"}}};
    // Each write is compared with what the writes before it leave. The file shows 1, so the first
    // 1 is dropped, the 0 is kept, and the second 0 finds 0 already there.
    EXPECT_EQ(differing({{"online", "1"}, {"online", "0"}, {"online", "0"}}, files),
              std::vector<std::string>{"online=0"});
    // Starting from 0, both writes change the value and both stay, although the last one ends
    // where the file began. Comparing with the file alone would drop the 0 and leave the target at
    // 1.
    files["online"] = {true, "0"};
    EXPECT_EQ(differing({{"online", "1"}, {"online", "0"}}, files), (std::vector<std::string>{"online=1", "online=0"}))
        << "thorq's own order kept where the value changes on the way";
}

TEST(DifferingWrites, AnUnreadableFileIsWrittenAMissingOneNot) {
    // The file exists but its text could not be read. With nothing to compare, the write has to be
    // kept.
    Files files{{"write-only", {true, std::nullopt}}};
    EXPECT_EQ(differing({{"write-only", "1"}, {"missing", "1"}}, files), std::vector<std::string>{"write-only=1"});
}

TEST(DifferingWrites, RaisesTheMaximumFirstWhenTheNewMinimumIsAboveIt) {
    Files files{{"p/scaling_min_freq", {true, "300000"}}, {"p/scaling_max_freq", {true, "1400000"}}};
    // The new minimum 1800000 lies above the present maximum 1400000, so the two writes change
    // places; otherwise the minimum would for a moment exceed the maximum.
    EXPECT_EQ(differing({{"p/scaling_min_freq", "1800000"}, {"p/scaling_max_freq", "1800000"}}, files),
              (std::vector<std::string>{"p/scaling_max_freq=1800000", "p/scaling_min_freq=1800000"}));
    // 600000 is below the present 1400000 and the new maximum 1000000 is still above 600000, so
    // the planned order never crosses the limits.
    EXPECT_EQ(differing({{"p/scaling_min_freq", "600000"}, {"p/scaling_max_freq", "1000000"}}, files),
              (std::vector<std::string>{"p/scaling_min_freq=600000", "p/scaling_max_freq=1000000"}))
        << "lowered or below the maximum: thorq's order";
}

TEST_F(ApplyDifferences, SetsOnlyPropertiesThatDifferFromThoseInForceTakingEachOnesLastValue) {
    inForce = {{"dalvik.vm.usejit", "true"}, {"dalvik.vm.heapsize", "384m"}};
    // The third member, true, marks the target as a property and not a file path.
    PlannedWrite a{"dalvik.vm.usejit", "false", true}, b{"dalvik.vm.heapsize", "384m", true},
        c{"debug.renderthread.priority", "high", true}, d{"dalvik.vm.usejit", "true", true};
    // a differs from the value in force, b equals it, and c has no value in force, so a and c
    // reach the setter.
    apply({a, b, c});
    EXPECT_EQ(propertiesSet, (std::vector<std::pair<std::string, std::string>>{
                                 {"dalvik.vm.usejit", "false"}, {"debug.renderthread.priority", "high"}}));
    // The record grows over all calls within a test and must be emptied before the next plan is
    // judged.
    propertiesSet.clear();
    apply({a, d});  // the last value equals the one in force: nothing to set
    EXPECT_TRUE(propertiesSet.empty());
    apply({b}, false);  // nothing known in force: set
    EXPECT_EQ(propertiesSet.size(), 1u);
}

// setprop exits 1 where init refuses a value (an ro.* property set already):
// that property is not counted as set, and the ones after it still are.
TEST_F(ApplyDifferences, APropertyTheSetterRefusesIsListedNotCountedAsSet) {
    // The value in force differs from the planned 60, so the property is not dropped early and
    // does reach the setter that refuses it.
    inForce = {{"ro.sf.frame_rate", "120"}};
    refusedBySetter = {"ro.sf.frame_rate"};
    DifferenceReport report = apply({{"ro.sf.frame_rate", "60", true}, {"debug.choreographer.fps", "60", true}});
    EXPECT_EQ(report.propertiesSet, 1);
    // Stops the test here if the list is empty, since the lines below read its first entry.
    ASSERT_EQ(report.refusedProperties.size(), 1u);
    EXPECT_EQ(report.refusedProperties[0].target, "ro.sf.frame_rate");
    EXPECT_EQ(report.refusedProperties[0].value, "60");
    EXPECT_EQ(propertiesSet.size(), 2u) << "both were handed to the setter";
}

TEST_F(ApplyDifferences, KernelFilesGoBeforeProperties) {
    std::string file = dir.write("gpu_boost_level", "50");
    std::vector<std::string> order;
    PlannedWrite property{"dalvik.vm.usejit", "false", true};
    // The property stands first in the plan, and the setter reads the file at the moment it is
    // called. Seeing 100 there, not 50, proves the file was written earlier. The empty lookup
    // means no property is known to be in force.
    applyDifferences({property, {file, "100"}}, nullptr, [&](const char*, const char*) {
        order.push_back(dir.read("gpu_boost_level"));
        return true;
    });
    EXPECT_EQ(order, std::vector<std::string>{"100"});
}

}  // namespace
}  // namespace thorq

namespace thorq {
namespace {

// A lower rank goes earlier: 0 for the CPU, 1 for the GPU and memory bus, 2 for the rest.
struct RankCase {
    const char* path;
    int rank;
};
void PrintTo(const RankCase& row, std::ostream* os) { *os << row.path; }

class FeltRanks : public testing::TestWithParam<RankCase> {};

TEST_P(FeltRanks, TheCpuThenTheGpuAndBusThenTheRest) {
    EXPECT_EQ(feltRank(GetParam().path), GetParam().rank) << GetParam().path;
}

// The rank follows what a path concerns, not its top folder: cpu_boost under /sys/module is 0, and
// the long platform paths of a GPU or bus are 1 like their short class paths. The scheduler
// setting under /proc/sys/kernel still ranks with the rest.
INSTANTIATE_TEST_SUITE_P(
    Paths, FeltRanks,
    testing::ValuesIn(std::vector<RankCase>{
        RankCase{"/sys/devices/system/cpu/cpu4/cpufreq/scaling_governor", 0},
        RankCase{"/sys/devices/system/cpu/cpufreq/policy0/scaling_min_freq", 0},
        RankCase{"/sys/devices/system/cpu/cpu2/online", 0},
        RankCase{"/sys/module/cpu_boost/parameters/input_boost_ms", 0},
        RankCase{"/sys/class/kgsl/kgsl-3d0/min_clock_mhz", 1},
        RankCase{"/sys/devices/platform/soc/aa00000.qcom,kgsl-3d0/kgsl/kgsl-3d0/pm_qos_active_latency", 1},
        RankCase{"/sys/class/devfreq/ddr/min_freq", 1}, RankCase{"/sys/kernel/ged/hal/gpu_boost_level", 1},
        RankCase{"/sys/class/misc/mali0/device/vsync", 1},
        RankCase{"/sys/devices/platform/10012000.dvfsrc/helio-dvfsrc/dvfsrc_req_ddr_opp", 1},
        RankCase{"/sys/block/sda/queue/scheduler", 2}, RankCase{"/proc/sys/vm/dirty_ratio", 2},
        RankCase{"/proc/sys/kernel/sched_latency_ns", 2}}));

TEST(DifferingWrites, GoesCpuFirstThenGpuAndBusKeepingEachFilesOwnOrder) {
    const std::string policy = "/sys/devices/system/cpu/cpufreq/policy0";
    Files files{
        {"/proc/sys/vm/dirty_ratio", {true, "20"}},           {"/sys/class/kgsl/kgsl-3d0/min_clock_mhz", {true, "400"}},
        {policy + "/scaling_governor", {true, "powersave"}},  {policy + "/scaling_min_freq", {true, "300000"}},
        {policy + "/scaling_max_freq", {true, "1400000"}},    {"/sys/class/devfreq/ddr/max_freq", {true, "800"}},
        {"/sys/block/sda/queue/read_ahead_kb", {true, "128"}}};
    std::vector<PlannedWrite> plan{{"/proc/sys/vm/dirty_ratio", "10"},
                                   {"/sys/class/devfreq/ddr/max_freq", "1600"},
                                   {"/sys/block/sda/queue/read_ahead_kb", "512"},
                                   {policy + "/scaling_governor", "performance"},
                                   {"/sys/class/kgsl/kgsl-3d0/min_clock_mhz", "750"},
                                   {policy + "/scaling_min_freq", "1800000"},
                                   {policy + "/scaling_max_freq", "1800000"}};
    // Sorting by rank must be stable: devfreq stays before kgsl and dirty_ratio before
    // read_ahead_kb, as planned. Within the CPU group the maximum still passes the minimum,
    // because 1800000 is above the shown 1400000.
    EXPECT_EQ(differing(plan, files),
              (std::vector<std::string>{policy + "/scaling_governor=performance", policy + "/scaling_max_freq=1800000",
                                        policy + "/scaling_min_freq=1800000", "/sys/class/devfreq/ddr/max_freq=1600",
                                        "/sys/class/kgsl/kgsl-3d0/min_clock_mhz=750", "/proc/sys/vm/dirty_ratio=10",
                                        "/sys/block/sda/queue/read_ahead_kb=512"}));
}

TEST(CpusBroughtOnline, AreTheOnlineFilesThePlanLeavesAtOneThatShowZero) {
    const std::string cpu = "/sys/devices/system/cpu/cpu";
    // The texts end in a newline here, as a kernel file gives them, so the test for zero must not
    // need an exact "0".
    Files files{{cpu + "2/online", {true, "0\n"}},
                {cpu + "3/online", {true, "0\n"}},
                {cpu + "4/online", {true, "1\n"}},
                {cpu + "5/online", {true, "0\n"}}};
    // cpu3: brought up then taken down again (efficiency); cpu4 already up;
    // cpu5 not in the plan; a core_ctl file is no online file.
    std::vector<PlannedWrite> plan{{cpu + "2/online", "1"}, {cpu + "3/online", "1"},
                                   {cpu + "4/online", "1"}, {cpu + "6/core_ctl/enable", "1"},
                                   {cpu + "3/online", "0"}, {"dalvik.vm.usejit", "1", true}};
    std::vector<std::string> out;
    for (const PlannedWrite& write : cpusBroughtOnline(plan, [&files](const std::string& path) {
             auto it = files.find(path);
             return it == files.end() ? Shown{} : it->second;
         }))
        out.push_back(write.target + "=" + write.value);
    // cpu2 shows 0 and its last planned value is 1. cpu3 also shows 0, but its later write of 0
    // overrides the 1, so the whole plan must be read before a CPU is reported.
    EXPECT_EQ(out, std::vector<std::string>{cpu + "2/online=1"});
}

}  // namespace
}  // namespace thorq
