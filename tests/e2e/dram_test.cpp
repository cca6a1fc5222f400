// The memory-bus group: the devfreq scan, the boost switch, then the fixed
// table, each pinning a bus at the profile's point of its range.
#include "run_tool.hpp"

namespace e2e {
namespace {

using sandbox::Fault;

// Ends in a slash because device names are appended to it directly and it also serves as a prefix
// test.
const std::string devfreq = "/sys/class/devfreq/";

// Writes of the memory-bus group: devfreq frequencies and the boost switches.
std::vector<std::string> busWrites(const sandbox::RunResult& result) {
    // Entries have the form path=value, so "_freq=" catches min_freq and max_freq alike. The
    // device name is not looked at: a write to a bus that should be left alone stays in the list,
    // where the tests can find it.
    return only(result.writes(), [](const std::string& w) {
        return (w.starts_with(devfreq) && w.find("_freq=") != std::string::npos) ||
               w.find("dramboost") != std::string::npos || w.find("dram_boost") != std::string::npos;
    });
}

// A bare device with one devfreq device of the given range.
sandbox::Device withBus(const std::string& name, const std::string& min, const std::string& max) {
    return device("bare").file(devfreq + name + "/min_freq", min).file(devfreq + name + "/max_freq", max);
}

// The ranges are strings because some rows hold text that is no number, or no text at all.
struct TargetCase {
    const char* name;
    std::string min, max;
    const char* option;
    std::string target;  // "" : nothing written
};
// googletest finds this by the argument's type and prints the row's name instead of its bytes.
void PrintTo(const TargetCase& row, std::ostream* os) { *os << row.name; }

class BusTargets : public SandboxParamTest<TargetCase> {};

// Compares the whole list, so a third write, a missing one or the maximum written before the
// minimum fails. Both files get the same value, which leaves the bus a single frequency.
TEST_P(BusTargets, PinBothFilesMinimumFirst) {
    const TargetCase& c = GetParam();
    auto result = runOn(withBus("lpddr4", c.min, c.max), thorq({c.option}));
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    if (c.target.empty()) {
        EXPECT_TRUE(busWrites(result).empty());
    } else {
        EXPECT_EQ(busWrites(result), (std::vector<std::string>{devfreq + "lpddr4/min_freq=" + c.target,
                                                               devfreq + "lpddr4/max_freq=" + c.target}));
    }
}

// Game takes the maximum, daytoday 90 % and efficiency 80 % of the span above the minimum, with
// the division truncated. For 100 to 205, 105 * 90 / 100 = 94 gives 194, and 105 * 80 / 100 = 84
// gives 184. The hertz rows have products beyond 32 bits, and a maximum too long for 64 bits
// counts as the largest signed value. A minimum of zero, an inverted range or an unreadable number
// writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BusTargets,
    testing::Values(TargetCase{"game", "100\n", "200\n", "--game", "200"},
                    TargetCase{"daytoday", "100\n", "200\n", "--daytoday", "190"},
                    TargetCase{"efficiency", "100\n", "200\n", "--efficiency", "180"},
                    TargetCase{"daytoday_truncates", "100", "205", "--daytoday", "194"},
                    TargetCase{"efficiency_truncates", "100", "205", "--efficiency", "184"},
                    TargetCase{"equal", "1000", "1000", "--daytoday", "1000"},
                    TargetCase{"hertz_daytoday", "400000000", "2133000000", "--daytoday", "1959700000"},
                    TargetCase{"hertz_efficiency", "400000000", "2133000000", "--efficiency", "1786400000"},
                    TargetCase{"beyond_32_bits", "1", "6400000000", "--efficiency", "5120000000"},
                    TargetCase{"huge_saturates", "1", "99999999999999999999999999999", "--game", "9223372036854775807"},
                    TargetCase{"inverted", "200", "100", "--game", ""}, TargetCase{"zero", "0", "100", "--game", ""},
                    TargetCase{"negative", "100", "-200", "--game", ""},
                    TargetCase{"text", "low", "high", "--game", ""}, TargetCase{"empty", "", "200", "--game", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class DramGroup : public SandboxTest {};

TEST_F(DramGroup, ScansNamesHoldingDramOrDdrCaseSensitively) {
    auto dev = device("bare");
    // All five have the same valid range, so the name alone decides which are written.
    for (const char* name : {"lpddr4", "dramc", "mif-DDR", "gpu", "ddr_bus"}) {
        dev.file(devfreq + name + "/min_freq", "100").file(devfreq + name + "/max_freq", "200");
    }
    auto result = runOn(dev, thorq({"--game"}));
    auto writes = busWrites(result);
    for (const char* name : {"lpddr4", "dramc"}) {
        EXPECT_NE(std::find(writes.begin(), writes.end(), devfreq + name + "/min_freq=200"), writes.end()) << name;
    }
    // Looks at both files of each device, since the prefix ends after the device name. Upper-case
    // DDR does not count as a match.
    for (const std::string& w : writes) {
        EXPECT_FALSE(w.starts_with(devfreq + "mif-DDR/") || w.starts_with(devfreq + "gpu/")) << w;
    }
    // ddr_bus is reached by the scan and again by the fixed table.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), devfreq + "ddr_bus/min_freq=200"), 2);
}

TEST_F(DramGroup, StagesRunInOrderScanThenBoostThenFixedTable) {
    auto dev = device("generic");  // ddr_bus and ddr, reached by both stages
    // Starts at 1, so the 0 expected below is a real change.
    dev.file("/sys/module/dram_boost/parameters/enable", "1\n");
    auto result = runOn(dev, thorq({"--efficiency"}));
    auto writes = busWrites(result);
    // The scan's order follows the listing; the fixed table's is ddr_bus, then ddr.
    ASSERT_EQ(writes.size(), 9u);
    // The listing may give the two devices in either order, so the first four writes are compared
    // sorted. That puts max_freq before min_freq here; the order within a pair is checked by
    // BusTargets.
    std::vector<std::string> scan(writes.begin(), writes.begin() + 4);
    std::sort(scan.begin(), scan.end());
    EXPECT_EQ(scan, (std::vector<std::string>{devfreq + "ddr/max_freq=180", devfreq + "ddr/min_freq=180",
                                              devfreq + "ddr_bus/max_freq=680", devfreq + "ddr_bus/min_freq=680"}));
    // Index 4 lies between the four writes of the scan and the four of the fixed table, which
    // fixes the place of the boost stage.
    EXPECT_EQ(writes[4], "/sys/module/dram_boost/parameters/enable=0");
    // The fixed table reads the pinned values back (180..180) and writes them again.
    EXPECT_EQ(std::vector<std::string>(writes.begin() + 5, writes.end()),
              (std::vector<std::string>{devfreq + "ddr_bus/min_freq=680", devfreq + "ddr_bus/max_freq=680",
                                        devfreq + "ddr/min_freq=180", devfreq + "ddr/max_freq=180"}));
}

TEST_F(DramGroup, OnlyTheFirstBoostSwitchIsWrittenEvenWhenItRefuses) {
    auto dev = device("bare")
                   .file("/sys/devices/platform/boot_dramboost/dramboost/dramboost", "0\n")
                   .file("/sys/module/dram_boost/parameters/enable", "0\n");
    auto options = thorq({"--game"});
    // Both switches exist, and the fault makes the first one refuse the write.
    options.faults = {
        Fault{Fault::Kind::WriteError, "/sys/devices/platform/boot_dramboost/dramboost/dramboost", "EPERM"}};
    auto result = runOn(dev, options);
    EXPECT_EQ(result.err,
              "Failed to write to /sys/devices/platform/boot_dramboost/dramboost/dramboost: Operation not permitted\n");
    // The second switch keeps its seeded text: a refusal is reported, but does not send the tool
    // on to the next path.
    EXPECT_EQ(result.after.read("/sys/module/dram_boost/parameters/enable"), "0\n");

    // Without the fault the first switch takes the write, and the second is still absent from the
    // list.
    result = runOn(dev, thorq({"--daytoday"}));
    EXPECT_EQ(busWrites(result),
              (std::vector<std::string>{"/sys/devices/platform/boot_dramboost/dramboost/dramboost=0"}));
}

TEST_F(DramGroup, AFixedPairWithoutItsMaximumFileIsNotTouched) {
    auto dev = device("bare").file(devfreq + "soc:qcom,cpubw/min_freq", "762\n");
    auto result = runOn(dev, thorq({"--game"}));
    EXPECT_TRUE(busWrites(result).empty());
    // An empty list of writes would not rule out a read, so the opened files are checked as well.
    for (const auto& open : result.toolEffects(sandbox::Effect::Kind::Open)) {
        EXPECT_NE(open.path, devfreq + "soc:qcom,cpubw/min_freq") << "the minimum is not even read";
    }
}

// The name holds neither "dram" nor "ddr", so the scan passes it by. Had both stages reached it,
// the list would hold four writes instead of two.
TEST_F(DramGroup, TheQualcommBandwidthVoterIsReachedByTheFixedTableOnly) {
    auto result = runOn(device("qualcomm"), thorq({"--daytoday"}));
    // Keeps this one device, since the qualcomm device may have other buses in the list.
    auto writes = only(busWrites(result), [](const std::string& w) { return w.find("cpubw") != std::string::npos; });
    // 762 + (13763 - 762) * 90 / 100 = 12462
    EXPECT_EQ(writes, (std::vector<std::string>{devfreq + "soc:qcom,cpubw/min_freq=12462",
                                                devfreq + "soc:qcom,cpubw/max_freq=12462"}));
}

}  // namespace
}  // namespace e2e
