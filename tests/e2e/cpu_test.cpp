// The CPU steps: governor (with the override files), frequency window and
// core control, checked in the order the trace shows.
#include "run_tool.hpp"

#include <cctype>

#include <algorithm>
#include <regex>

namespace e2e {
namespace {

using sandbox::Fault;

// Ends in a slash; cpuOf and the paths put together below rely on it.
const std::string cpuRoot = "/sys/devices/system/cpu/";

// The writes below the CPU directory in the order they were made, each as "path=value".
std::vector<std::string> cpuWrites(const sandbox::RunResult& result) { return result.writesUnder(cpuRoot); }

// "cpu3" of "/sys/devices/system/cpu/cpu3/online".
std::string cpuOf(const std::string& write) {
    auto rest = write.substr(cpuRoot.size());
    // With no slash left, find returns npos and the whole rest is returned. An entry such as
    // cpufreq therefore comes back under its own name, which lets a test notice it.
    return rest.substr(0, rest.find('/'));
}

// A device whose CPUs all have their own policy, with the given hardware range.
sandbox::Device singleRange(const std::string& min, const std::string& max) {
    auto dev = device("generic");
    for (int cpu = 0; cpu < 12; ++cpu) {
        std::string policy = cpuRoot + "cpufreq/policy" + std::to_string(cpu);
        // Both limits go into the policy directory for CPUs 0 to 11. The text is stored as given,
        // with or without a line feed, so rows can also supply junk.
        dev.file(policy + "/cpuinfo_min_freq", min).file(policy + "/cpuinfo_max_freq", max);
    }
    return dev;
}

// A plain TEST without the sandbox fixture, so it has to ask by itself whether the sandbox can
// run, and skip with the reason if not.
TEST(CpuGovernorOrder, EachCpuIsBroughtOnlineRightBeforeItsGovernorThenWindowsThenCores) {
    std::string why;
    if (!sandbox::available(&why)) GTEST_SKIP() << why;
    auto result = runOn(device("qualcomm"), thorq({"--daytoday"}));
    ASSERT_EQ(result.exitStatus, 0);
    auto writes = cpuWrites(result);
    // Governor step: per CPU in listing order, its online switch (all but cpu0) then its governor.
    std::vector<std::string> seen;
    // One cursor for the three steps: each part goes on where the one before it stopped, so a
    // write out of place breaks the part that meets it.
    std::size_t i = 0;
    // The governor step ends at the first minimum frequency.
    while (i < writes.size() && writes[i].find("scaling_min_freq") == std::string::npos) {
        std::string cpu = cpuOf(writes[i]);
        // cpu0 is expected without an online write, so its governor comes at once.
        if (cpu != "cpu0") {
            ASSERT_EQ(writes[i], cpuRoot + cpu + "/online=1");
            ++i;
        }
        // An online switch as the very last write would otherwise make the next line read past the
        // end.
        ASSERT_LT(i, writes.size());
        ASSERT_EQ(writes[i], cpuRoot + cpu + "/cpufreq/scaling_governor=schedutil");
        seen.push_back(cpu);
        ++i;
    }
    // The order of the listing is not fixed, so names are sorted before they are compared. As a
    // vector keeps duplicates, a CPU visited twice still fails.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"cpu0", "cpu1", "cpu2", "cpu3", "cpu4", "cpu5", "cpu6", "cpu7"}));
    // Frequency step: minimum then maximum, per CPU, in the same listing order.
    std::vector<std::string> frequencyCpus;
    // "scaling_m" matches the minimum and the maximum but not scaling_governor. Writes are taken
    // two at a time, and i + 1 keeps the second one inside the vector.
    for (; i + 1 < writes.size() && writes[i].find("/cpufreq/scaling_m") != std::string::npos; i += 2) {
        EXPECT_NE(writes[i].find("/cpufreq/scaling_min_freq="), std::string::npos) << writes[i];
        EXPECT_NE(writes[i + 1].find("/cpufreq/scaling_max_freq="), std::string::npos) << writes[i + 1];
        EXPECT_EQ(cpuOf(writes[i]), cpuOf(writes[i + 1]));
        frequencyCpus.push_back(cpuOf(writes[i]));
    }
    EXPECT_EQ(frequencyCpus.size(), 8u);
    // Cores step, day-to-day: online 2 and 3, then core control of 6, 7 and 8 where they exist.
    // (The Qualcomm group writes further CPU files afterwards.)
    auto rest = only(
        std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(i), writes.end()),
        [](const std::string& w) { return w.ends_with("/online=1") || w.find("/core_ctl/") != std::string::npos; });
    // cpu7 alone has a core control file on this phone, so the steps for 6 and 8 leave no trace.
    EXPECT_EQ(rest, (std::vector<std::string>{cpuRoot + "cpu2/online=1", cpuRoot + "cpu3/online=1",
                                              cpuRoot + "cpu7/core_ctl/enable=1"}));
}

// A hardware range as the kernel's files would give it, and the window the profile makes of it.
struct WindowCase {
    const char* name;
    // Raw file text, not numbers, so that missing line feeds, signs and junk can be tried.
    std::string min, max;
    const char* option;
    std::string lower, upper;  // "" : nothing written
};
void PrintTo(const WindowCase& row, std::ostream* os) { *os << row.name; }

class FrequencyWindows : public SandboxParamTest<WindowCase> {};

// Every CPU of the device has the same range, so a single expected pair serves them all.
TEST_P(FrequencyWindows, ComeOutExactlyMinimumFirst) {
    const WindowCase& c = GetParam();
    auto result = runOn(singleRange(c.min, c.max), thorq({c.option}));
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "");
    auto writes =
        only(cpuWrites(result), [](const std::string& w) { return w.find("/cpufreq/scaling_m") != std::string::npos; });
    // A range that cannot be used leaves both limits alone. The message may index writes[0]
    // because it is evaluated only on failure, when there is at least one write.
    if (c.lower.empty()) {
        EXPECT_TRUE(writes.empty()) << writes[0];
        return;
    }
    // Twelve CPUs with two writes each. The count also keeps writes[i + 1] in range below.
    ASSERT_EQ(writes.size(), 24u);
    for (std::size_t i = 0; i < writes.size(); i += 2) {
        std::string cpu = cpuOf(writes[i]);
        EXPECT_EQ(writes[i], cpuRoot + cpu + "/cpufreq/scaling_min_freq=" + c.lower);
        EXPECT_EQ(writes[i + 1], cpuRoot + cpu + "/cpufreq/scaling_max_freq=" + c.upper);
    }
}

// Day-to-day takes the minimum plus 40 and 90 percent of the range: 300000 to 2000000 spans
// 1700000, which gives 980000 and 1830000. Efficiency takes 20 and 80 percent, game the maximum
// twice. Fractions are dropped: a span of 1504801 gives 601920.4, so 901920 is written. A number
// too long for 64 bits is held at the largest signed value. An inverted range comes out as its own
// two bounds. A minimum or maximum that is not a positive number writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FrequencyWindows,
    testing::Values(WindowCase{"game", "300000\n", "2000000\n", "--game", "2000000", "2000000"},
                    WindowCase{"daytoday", "300000\n", "2000000\n", "--daytoday", "980000", "1830000"},
                    WindowCase{"efficiency", "300000\n", "2000000\n", "--efficiency", "640000", "1660000"},
                    WindowCase{"daytoday_truncates", "300000", "1804801", "--daytoday", "901920", "1654320"},
                    WindowCase{"equal_bounds", "1000", "1000", "--efficiency", "1000", "1000"},
                    WindowCase{"beyond_32_bits", "300000", "4000000000", "--daytoday", "1600180000", "3600030000"},
                    WindowCase{"thirty_digits_saturate", "300000", "123456789012345678901234567890", "--game",
                               "9223372036854775807", "9223372036854775807"},
                    WindowCase{"inverted", "2000000", "300000", "--game", "2000000", "300000"},
                    WindowCase{"zero_minimum", "0", "2000000", "--game", "", ""},
                    WindowCase{"negative_minimum", "-300000", "2000000", "--game", "", ""},
                    WindowCase{"text_minimum", "abc", "2000000", "--daytoday", "", ""},
                    WindowCase{"empty_maximum", "300000", "", "--daytoday", "", ""},
                    WindowCase{"binary_junk", "\x01\xff\xfe", "\x80garbage", "--efficiency", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The text of an override file and the governor that must come of it.
struct GovernorCase {
    const char* name;
    const char* option;
    std::string overrideText;  // "" : no override file
    std::string written;       // "" : no governor write at all
};
void PrintTo(const GovernorCase& row, std::ostream* os) { *os << row.name; }

class GovernorOverrides : public SandboxParamTest<GovernorCase> {};

TEST_P(GovernorOverrides, OnlyALeadingNameReachesTheKernel) {
    const GovernorCase& c = GetParam();
    auto dev = device("generic");
    for (int cpu = 0; cpu < 12; ++cpu) {
        // Gives every policy the same known list, so whether a name is offered depends on the row
        // alone; "interactive" is left out of it.
        dev.file(cpuRoot + "cpufreq/policy" + std::to_string(cpu) + "/scaling_available_governors",
                 "conservative ondemand userspace powersave performance schedutil\n");
    }
    // Both files get the same text, so a row need not say which one its profile reads.
    for (const char* file : {"governor_daytoday", "governor_efficiency"}) {
        if (!c.overrideText.empty()) dev.file(std::string("/data/Thornquarry/.conf/") + file, c.overrideText);
    }
    auto result = runOn(dev, thorq({c.option}));
    ASSERT_EQ(result.exitStatus, 0);
    auto writes =
        only(cpuWrites(result), [](const std::string& w) { return w.find("scaling_governor=") != std::string::npos; });
    if (c.written.empty()) {
        EXPECT_TRUE(writes.empty());
    } else {
        ASSERT_EQ(writes.size(), 12u);
        for (const std::string& w : writes) {
            EXPECT_TRUE(w.ends_with("scaling_governor=" + c.written)) << w;
        }
    }
    // Looks for an open of either override file. Without a file not even an attempt is expected,
    // and in game mode none although the files are there.
    bool readOverride = false;
    for (const auto& open : result.toolEffects(sandbox::Effect::Kind::Open)) {
        readOverride = readOverride || open.path.starts_with("/data/Thornquarry/.conf/governor_");
    }
    EXPECT_EQ(readOverride, std::string(c.option) != "--game" && !c.overrideText.empty());
}

// The name is the run of letters at the very start and ends at the first other character:
// "userspace2" gives "userspace", "ondemand;reboot" gives "ondemand". A space or line feed in
// first place leaves no name, so the profile's default is used. A well-formed name that the policy
// does not offer, such as "interactive", is not replaced by the default: no governor is written.
INSTANTIATE_TEST_SUITE_P(
    Files, GovernorOverrides,
    testing::Values(GovernorCase{"game_default", "--game", "", "performance"},
                    GovernorCase{"game_never_reads_the_files", "--game", "conservative\n", "performance"},
                    GovernorCase{"daytoday_default", "--daytoday", "", "schedutil"},
                    GovernorCase{"efficiency_default", "--efficiency", "", "powersave"},
                    GovernorCase{"name_and_line_feed", "--daytoday", "conservative\n", "conservative"},
                    GovernorCase{"name_and_comment", "--efficiency", "ondemand # night\n", "ondemand"},
                    GovernorCase{"name_then_digits", "--daytoday", "userspace2\n", "userspace"},
                    GovernorCase{"crlf", "--daytoday", "conservative\r\n", "conservative"},
                    GovernorCase{"leading_space", "--daytoday", " conservative\n", "schedutil"},
                    GovernorCase{"empty_first_line", "--efficiency", "\nconservative\n", "powersave"},
                    GovernorCase{"shell_text_cut", "--daytoday", "ondemand;reboot\n", "ondemand"},
                    GovernorCase{"not_offered", "--daytoday", "interactive\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class CpuSteps : public SandboxTest {};

TEST_F(CpuSteps, ANameInsideALongerOfferedNamePassesAndTheKernelRefusesIt) {
    // "save" is inside "powersave": thorq's check passes it, and each
    // policy's kernel refuses it, one line per CPU in listing order.
    auto dev = device("generic").file("/data/Thornquarry/.conf/governor_daytoday", "save\n");
    auto options = thorq({"--daytoday"});
    // The error lines come in the directory's own order, so that order is recorded with the run.
    options.listDirectories = {cpuRoot};
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, 0);
    std::string expected;
    // A digit must follow "cpu", which leaves out cpufreq and cpuidle. The cast is needed because
    // isdigit is undefined for negative char values.
    for (const std::string& name : result.listings.at(cpuRoot))
        if (name.size() > 3 && name.starts_with("cpu") && std::isdigit(static_cast<unsigned char>(name[3])))
            expected += "Failed to write to " + cpuRoot + name + "/cpufreq/scaling_governor: Invalid argument\n";
    // Shows that the expected text is not empty by accident.
    EXPECT_EQ(lines(expected).size(), 12u);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), expected);
    EXPECT_EQ(result.after.read(cpuRoot + "cpufreq/policy5/scaling_governor"), "schedutil\n");
}

// Without a list there is nothing to check the name against, so cpu3 gets "interactive" unchecked,
// while the other CPUs, whose lists lack it, get no governor write.
TEST_F(CpuSteps, AnUnreadableGovernorListStillGetsTheGovernor) {
    auto dev = device("generic").remove(cpuRoot + "cpufreq/policy3/scaling_available_governors");
    dev.file("/data/Thornquarry/.conf/governor_daytoday", "interactive\n");
    auto result = runOn(dev, thorq({"--daytoday"}));
    auto writes =
        only(cpuWrites(result), [](const std::string& w) { return w.find("scaling_governor=") != std::string::npos; });
    EXPECT_EQ(writes, (std::vector<std::string>{cpuRoot + "cpu3/cpufreq/scaling_governor=interactive"}));
}

// Neither CPU may be written at all, not even its online switch. cpu10 is among them so that a
// two-digit number is covered too.
TEST_F(CpuSteps, CpusWithoutAFrequencyDirectoryArePassedOver) {
    auto dev = device("generic").remove(cpuRoot + "cpu4/cpufreq").remove(cpuRoot + "cpu10/cpufreq");
    auto result = runOn(dev, thorq({"--game"}));
    for (const std::string& w : cpuWrites(result)) {
        EXPECT_FALSE(w.starts_with(cpuRoot + "cpu4/") || w.starts_with(cpuRoot + "cpu10/")) << w;
    }
    // Twelve CPUs less the two without a directory; the others must not suffer from the gaps.
    EXPECT_EQ(
        only(cpuWrites(result), [](const std::string& w) { return w.find("scaling_governor") != std::string::npos; })
            .size(),
        10u);
}

// Two-digit numbers must be taken as CPUs. A write to cpufreq or cpuidle would add a name to the
// set and push it above 12.
TEST_F(CpuSteps, CpusTenAndAboveAreTunedAndOtherEntriesAreNot) {
    auto result = runOn(device("generic"), thorq({"--game"}));
    std::set<std::string> tuned;
    for (const std::string& w : cpuWrites(result)) tuned.insert(cpuOf(w));
    EXPECT_TRUE(tuned.contains("cpu10") && tuned.contains("cpu11"));
    EXPECT_EQ(tuned.size(), 12u) << "cpufreq, cpuidle, possible and present are no CPUs";
}

// The writes expected after the frequency step, in order and complete.
struct CoresCase {
    const char* option;
    std::vector<std::string> writes;
};
void PrintTo(const CoresCase& row, std::ostream* os) { *os << row.option; }

class CoreSequences : public SandboxParamTest<CoresCase> {};

TEST_P(CoreSequences, FollowEachProfilesOwnOrder) {
    // Every core-control file exists here, so the whole sequence shows.
    auto dev = device("generic");
    // The CPUs whose core control is touched by at least one profile. A missing file would drop
    // its write from the sequence unnoticed.
    for (int cpu : {0, 6, 7, 8}) dev.file(cpuRoot + "cpu" + std::to_string(cpu) + "/core_ctl/enable", "1\n");
    auto result = runOn(dev, thorq({GetParam().option}));
    auto writes = cpuWrites(result);
    // The sequence starts at the first write after the frequency step.
    std::size_t start = 0;
    // Keeps moving start, so it ends just behind the last maximum, which is the final write of the
    // frequency step. Had there been none, start would stay 0 and the whole list would fail the
    // comparison.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].find("scaling_max_freq") != std::string::npos) start = i + 1;
    }
    std::vector<std::string> sequence(writes.begin() + static_cast<std::ptrdiff_t>(start), writes.end());
    EXPECT_EQ(sequence, GetParam().writes);
}

// The orders differ on purpose of the test and must not be sorted: day-to-day brings CPUs 2 and 3
// online before core control, efficiency takes them offline between cpu8 and cpu0 and leaves cpu7
// out, and game writes no online switch here.
INSTANTIATE_TEST_SUITE_P(
    Profiles, CoreSequences,
    testing::Values(CoresCase{"--game",
                              {cpuRoot + "cpu6/core_ctl/enable=0", cpuRoot + "cpu7/core_ctl/enable=0",
                               cpuRoot + "cpu8/core_ctl/enable=0"}},
                    CoresCase{"--daytoday",
                              {cpuRoot + "cpu2/online=1", cpuRoot + "cpu3/online=1", cpuRoot + "cpu6/core_ctl/enable=1",
                               cpuRoot + "cpu7/core_ctl/enable=1", cpuRoot + "cpu8/core_ctl/enable=1"}},
                    CoresCase{
                        "--efficiency",
                        {cpuRoot + "cpu6/core_ctl/enable=1", cpuRoot + "cpu8/core_ctl/enable=1",
                         cpuRoot + "cpu2/online=0", cpuRoot + "cpu3/online=0", cpuRoot + "cpu0/core_ctl/enable=1"}}),
    [](const auto& info) { return std::string(info.param.option + 2); });

TEST_F(CpuSteps, EfficiencyWithoutCoreControlOnlyTakesCpusTwoAndThreeOffline) {
    auto result = runOn(device("generic"), thorq({"--efficiency"}));
    auto writes = cpuWrites(result);
    // Protects end() - 2 below.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()),
              (std::vector<std::string>{cpuRoot + "cpu2/online=0", cpuRoot + "cpu3/online=0"}));
    // The governor step runs before the cores step, so this reads the state after both: the CPU
    // has to end up offline.
    EXPECT_EQ(result.after.read(cpuRoot + "cpu2/online"), "0\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace e2e
