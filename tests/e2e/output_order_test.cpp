// A log of a run (`thorq --game > log 2>&1`, a boot log, a pipe) must hold
// each line where the tool printed it: an error line after the line of the
// step it belongs to, never ahead of it because standard output was held back.
#include "run_tool.hpp"

namespace e2e {
namespace {

using sandbox::Fault;
using sandbox::RunOptions;

// Runs a tool once for each table row on a simulated device, with chosen writes, opens or helper
// programs made to fail, and compares the exit status and the complete list of printed lines. A
// row supplies the command, the device, the failures and the expected log; the test body copies
// the failures into the run's options and turns on merging, so both output streams arrive as one
// text. As the lists are compared whole, a swapped, missing or extra line fails the row just as a
// wrong word does.
struct OrderCase {
    const char* name;
    RunOptions options;
    const char* device;
    std::vector<Fault> faults = {};
    std::map<std::string, int> toolStatus = {};
    int status = 0;
    std::vector<std::string> lines;  // the whole merged log
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OrderCase; otherwise a failing row would be printed as raw bytes.
void PrintTo(const OrderCase& row, std::ostream* os) { *os << row.name; }

// Lies in the directory that the kov row makes read-only, and is spelled out in that row's
// expected error line, so the two paths must change together.
const std::string touchScript = "/data/adb/service.d/.touch.sh";

class OutputOrder : public SandboxParamTest<OrderCase> {};

// The row's own faults and toolStatus replace whatever its options held, so set them in those
// fields. The log passes through withoutSchedulerRefusals before the comparison, and a row lists
// only what that leaves.
TEST_P(OutputOrder, EachErrorLineFollowsTheLineOfItsStep) {
    const OrderCase& c = GetParam();
    RunOptions options = c.options;
    options.faults = c.faults;
    options.toolStatus = c.toolStatus;
    options.mergeOutput = true;
    auto result = runOn(device(c.device), options);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(lines(withoutSchedulerRefusals(result, result.out)), c.lines);
}

// For a helper that fails the same way on several calls in a row: the count is exact, and 0 gives
// an empty list.
std::vector<std::string> times(int count, const std::string& line) { return std::vector<std::string>(count, line); }

// Keeps the order of the parts and any duplicates. The color row joins 6, 1 and 2 lines into an
// expected log of 9.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    MergedLogs, OutputOrder,
    ::testing::Values(
        OrderCase{.name = "thorq_common_group_open_refused",
                  .options = thorq({"--game"}),
                  .device = "mediatek",
                  .faults = {Fault{Fault::Kind::OpenError, "/proc/sys/vm/dirty_ratio", "EPERM"}},
                  .status = 0,
                  .lines = {"Detected SOC: MediaTek", "Applying game optimizations with Quarry",
                            "Failed to open /proc/sys/vm/dirty_ratio: Operation not permitted",
                            "Applying Thornquarry MediaTek optimizations",
                            "Optimizations completed successfully with Quarry"}},
        OrderCase{.name = "thorq_vendor_group_write_refused",
                  .options = thorq({"--efficiency"}),
                  .device = "mediatek",
                  .faults = {Fault{Fault::Kind::WriteError, "/sys/pnpmgr/install", "EINVAL"}},
                  .status = 0,
                  .lines = {"Detected SOC: MediaTek", "Applying efficiency optimizations with Quarry",
                            "Applying Thornquarry MediaTek optimizations",
                            "Failed to write to /sys/pnpmgr/install: Invalid argument",
                            "Optimizations completed successfully with Quarry"}},
        OrderCase{.name = "thorq_both_groups_refused",
                  .options = thorq({"--daytoday"}),
                  .device = "mediatek",
                  .faults = {Fault{Fault::Kind::OpenError, "/proc/sys/vm/dirty_ratio", "EPERM"},
                             Fault{Fault::Kind::WriteError, "/sys/pnpmgr/install", "EBUSY"}},
                  .status = 0,
                  .lines = {"Detected SOC: MediaTek", "Applying daytoday optimizations with Quarry",
                            "Failed to open /proc/sys/vm/dirty_ratio: Operation not permitted",
                            "Applying Thornquarry MediaTek optimizations",
                            "Failed to write to /sys/pnpmgr/install: Device or resource busy",
                            "Optimizations completed successfully with Quarry"}},
        OrderCase{.name = "kov_touch_settings_and_script_refused",
                  .options = kov({"-touch"}),
                  .device = "qualcomm",
                  .faults = {Fault{Fault::Kind::ReadOnly, "/data/adb/service.d"}},
                  .toolStatus = {{"settings", 1}},
                  .status = 1,
                  .lines = concat({times(3, "settings: failed (status 1)"),
                                   {"\u2717 Gagal membuat skrip: " + touchScript,
                                    "\u2713 Touch & scroll tuning berhasil diterapkan."}})},
        OrderCase{.name = "color_calls_refused",
                  .options = color({"-W"}),
                  .device = "bare",
                  .toolStatus = {{"service", 1}},
                  .status = 0,
                  .lines = concat({times(6, "service: failed (status 1)"), {"\u2713 Mode: Warm applied."},
                                   times(2, "service: failed (status 1)")})}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
