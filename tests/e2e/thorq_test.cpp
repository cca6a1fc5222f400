// thorq's command line, run sequence, chip detection, memory sync and the
// primitives' error lines, on simulated devices in the sandbox.
#include "run_tool.hpp"

#include <algorithm>

namespace e2e {
namespace {

using sandbox::Effect;
using sandbox::Fault;

const std::string usage =
    "Thornquarry GEN2 - By @Pebblewright7\n"
    "Thorn Quarry for better performance and stability\n"
    "Usage: thorq [--game|--daytoday|--efficiency]\n"
    "  --game       : Maximum performance for gaming\n"
    "  --daytoday   : Balanced performance for daily use\n"
    "  --efficiency : Power efficiency mode\n";

struct ArgumentCase {
    const char* name;
    // Passed after the program name. An empty list is a call with no argument, while {""} is a
    // call with one argument of length zero; the rows test both.
    std::vector<std::string> args;
};
void PrintTo(const ArgumentCase& row, std::ostream* os) { *os << row.name; }

class ThorqRejects : public SandboxParamTest<ArgumentCase> {};

TEST_P(ThorqRejects, AnythingButOneExactOptionShowsTheUsageAndChangesNothing) {
    // The MediaTek device has properties and files the tool would act on, so a run that got past
    // the argument check would leave a getprop command and writes in its result.
    auto result = runOn(device("mediatek"), thorq(GetParam().args));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.commands().empty()) << "nothing is detected";
    EXPECT_TRUE(result.writes().empty());
}

// The rows close off lenient parsing: --eff would pass under getopt_long, which accepts unique
// abbreviations, --game=1 would pass a prefix test, and --GAME a comparison without case. Two
// valid options are refused as well, so the number of arguments counts and not just their text.
INSTANTIATE_TEST_SUITE_P(Arguments, ThorqRejects,
                         testing::Values(ArgumentCase{"none", {}}, ArgumentCase{"two_options", {"--game", "--game"}},
                                         ArgumentCase{"upper_case", {"--GAME"}}, ArgumentCase{"no_dashes", {"game"}},
                                         ArgumentCase{"one_dash", {"-game"}}, ArgumentCase{"with_value", {"--game=1"}},
                                         ArgumentCase{"abbreviated", {"--eff"}},
                                         ArgumentCase{"surrounding_space", {" --daytoday"}},
                                         ArgumentCase{"empty", {""}}),
                         [](const auto& info) { return std::string(info.param.name); });

class ThorqAsUser : public SandboxParamTest<ArgumentCase> {};

// The none and bad rows would print the usage if arguments were looked at first. That they print
// the root message fixes the order: the check for root precedes the check of the arguments.
TEST_P(ThorqAsUser, OnlyTheRootMessageWhateverTheArguments) {
    auto options = thorq(GetParam().args);
    options.unprivileged = true;
    auto result = runOn(device("mediatek"), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "This program must be run as root\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.commands().empty());
    EXPECT_TRUE(result.writes().empty());
    // It looks at nothing of the device and opens nothing there for writing
    // (an emulator or a sanitizer's runtime reads /proc at its start).
    for (const Effect& e : result.trace.effects) {
        EXPECT_FALSE(e.path.starts_with("/sys/") || e.path.starts_with("/data/")) << e.name << " " << e.path;
        // The flags are recorded as text joined with "|", so each access mode is searched for as a
        // substring; O_RDWR allows writing as much as O_WRONLY does.
        bool writing = e.flags.find("O_WRONLY") != std::string::npos || e.flags.find("O_RDWR") != std::string::npos;
        EXPECT_FALSE(e.kind == Effect::Kind::Open && e.path.starts_with("/proc/") && writing) << e.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, ThorqAsUser,
                         testing::Values(ArgumentCase{"none", {}}, ArgumentCase{"game", {"--game"}},
                                         ArgumentCase{"bad", {"--bogus"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FamilyCase {
    const char* device;
    const char* option;
    std::string out;
};
void PrintTo(const FamilyCase& row, std::ostream* os) { *os << row.device << " " << row.option; }

class ThorqFamilies : public SandboxParamTest<FamilyCase> {};

TEST_P(ThorqFamilies, PrintTheirLinesInOrderAndExitZero) {
    auto result = runOn(device(GetParam().device), thorq({GetParam().option}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, GetParam().out);
    // Refusals of scheduler values are expected on the fuller devices and are filtered out by the
    // helper, so any other error line still fails the row.
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "");
    // The message reads element 0 only when the expectation fails, and then the list has at least
    // one entry.
    EXPECT_TRUE(result.trace.openAtExit.empty()) << "a descriptor was left open: " << result.trace.openAtExit[0];
}

// A row's test name is its device alone, so a device can appear once. The generic and bare devices
// end as Unknown: the profile still runs and the exit status is still 0, but the vendor line is
// replaced by the one about skipping.
INSTANTIATE_TEST_SUITE_P(
    Devices, ThorqFamilies,
    testing::Values(
        FamilyCase{"mediatek", "--daytoday",
                   "Detected SOC: MediaTek\nApplying daytoday optimizations with Quarry\n"
                   "Applying Thornquarry MediaTek optimizations\nOptimizations completed successfully with Quarry\n"},
        FamilyCase{"qualcomm", "--game",
                   "Detected SOC: Qualcomm\nApplying game optimizations with Quarry\n"
                   "Applying Thornquarry Qualcomm optimizations\nOptimizations completed successfully with Quarry\n"},
        FamilyCase{"exynos", "--efficiency",
                   "Detected SOC: Exynos\nApplying efficiency optimizations with Quarry\n"
                   "Applying Thornquarry Exynos optimizations\nOptimizations completed successfully with Quarry\n"},
        FamilyCase{"unisoc", "--game",
                   "Detected SOC: Unisoc\nApplying game optimizations with Quarry\n"
                   "Applying Thornquarry Unisoc optimizations\nOptimizations completed successfully with Quarry\n"},
        FamilyCase{"tensor", "--daytoday",
                   "Detected SOC: Tensor\nApplying daytoday optimizations with Quarry\n"
                   "Applying Thornquarry Tensor optimizations\nOptimizations completed successfully with Quarry\n"},
        FamilyCase{"generic", "--game",
                   "Detected SOC: Unknown\nApplying game optimizations with Quarry\n"
                   "Unknown SOC type, skipping SOC-specific optimizations\n"
                   "Optimizations completed successfully with Quarry\n"},
        FamilyCase{"bare", "--efficiency",
                   "Detected SOC: Unknown\nApplying efficiency optimizations with Quarry\n"
                   "Unknown SOC type, skipping SOC-specific optimizations\n"
                   "Optimizations completed successfully with Quarry\n"}),
    [](const auto& info) { return std::string(info.param.device); });

struct DetectionCase {
    const char* name;
    // Because "" means no file at all, a file without a family name in it is written as "\n", as
    // the override_empty_file row does.
    std::string overrideText;  // "" : no override file
    const char* hardware;      // nullptr: property unset
    const char* family;
    // False when the override names a family: the property must then not be asked for at all, not
    // merely be ignored.
    bool asksHardware;
};
void PrintTo(const DetectionCase& row, std::ostream* os) { *os << row.name; }

class Detection : public SandboxParamTest<DetectionCase> {};

TEST_P(Detection, OverrideFileFirstThenTheHardwareProperty) {
    const DetectionCase& c = GetParam();
    // The bare device sets neither source, so only what the row adds can decide. Its standard
    // error can also be compared unfiltered below.
    auto dev = device("bare");
    if (!c.overrideText.empty()) dev.file("/data/Thornquarry/.conf/soc_recognition", c.overrideText);
    if (c.hardware != nullptr) dev.prop("ro.hardware", c.hardware);
    auto result = runOn(dev, thorq({"--game"}));
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(lines(result.out).at(0), std::string("Detected SOC: ") + c.family);
    auto commands = result.commands();
    bool asked = std::find(commands.begin(), commands.end(), "getprop ro.hardware 2>/dev/null") != commands.end();
    EXPECT_EQ(asked, c.asksHardware);
    EXPECT_EQ(result.err, "");
}

// In override_after_31_bytes Tensor follows 31 dashes and goes unseen, so only the first 31 bytes
// count and qcom decides. hardware_long_value_cut does the same to the property: 26 lower-case
// letters and ABCDE make 31, and the qcom after them is lost. When two patterns match, the order
// decides: qcom-mt is Qualcomm, and gsmt is MediaTek because mt is tried before gs. An override of
// auto falls through to the property.
INSTANTIATE_TEST_SUITE_P(
    Sources, Detection,
    testing::Values(
        DetectionCase{"override_lower_case", "qualcomm\n", "mt6785", "Qualcomm", false},
        DetectionCase{"override_capital_t", "MediaTek", "qcom", "MediaTek", false},
        DetectionCase{"override_inside_text", "soc=Exynos990 please\r\n", nullptr, "Exynos", false},
        DetectionCase{"override_auto", "auto\n", "mt6785", "MediaTek", true},
        DetectionCase{"override_after_31_bytes", std::string(31, '-') + "Tensor\n", "qcom", "Qualcomm", true},
        DetectionCase{"override_empty_file", std::string("\n"), "exynos2100", "Exynos", true},
        DetectionCase{"hardware_qcom", "", "qcom", "Qualcomm", true},
        DetectionCase{"hardware_upper_mt", "", "MT6893", "MediaTek", true},
        DetectionCase{"hardware_gs", "", "gs201", "Tensor", true},
        DetectionCase{"hardware_qcom_and_mt", "", "qcom-mt", "Qualcomm", true},
        DetectionCase{"hardware_mt_and_gs", "", "gsmt", "MediaTek", true},
        DetectionCase{"hardware_model_code", "", "s9863a1h10", "Unknown", true},
        DetectionCase{"hardware_long_value_cut", "", "abcdefghijklmnopqrstuvwxyzABCDEqcom", "Unknown", true},
        DetectionCase{"property_unset", "", nullptr, "Unknown", true}),
    [](const auto& info) { return std::string(info.param.name); });

class ThorqRun : public SandboxTest {};

TEST_F(ThorqRun, AMissingGetpropGivesUnknownAndPrintsNothingOfItsOwn) {
    auto options = thorq({"--game"});
    // Takes getprop out of the sandbox, so the shell that runs the command line fails to find it;
    // the tool sees no text, the same as for an unset property.
    options.missingTools = {"getprop"};
    auto result = runOn(device("mediatek"), options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(lines(result.out).at(0), "Detected SOC: Unknown");
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "") << "the command line discards getprop's errors itself";
}

TEST_F(ThorqRun, AnOverrideFileThatCannotBeOpenedIsReportedAndDetectionGoesOn) {
    // File and property name different families, so the printed one tells which source was used:
    // Qualcomm from the file, MediaTek from the property.
    auto dev = device("mediatek").file("/data/Thornquarry/.conf/soc_recognition", "Qualcomm\n");
    auto options = thorq({"--game"});
    options.faults = {Fault{Fault::Kind::OpenError, "/data/Thornquarry/.conf/soc_recognition", "EIO"}};
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "Failed to open /data/Thornquarry/.conf/soc_recognition for reading: Input/output error\n");
    EXPECT_EQ(lines(result.out).at(0), "Detected SOC: MediaTek");

    options.faults = {Fault{Fault::Kind::OpenError, "/data/Thornquarry/.conf/soc_recognition", "EACCES"}};
    result = runOn(dev, options);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "") << "a permission refusal is passed over silently";
    EXPECT_EQ(lines(result.out).at(0), "Detected SOC: MediaTek");
}

// The index in the trace of the first effect that `match` accepts.
template <typename Match>
std::ptrdiff_t firstIndex(const sandbox::RunResult& result, Match match) {
    const auto& effects = result.trace.effects;
    auto it = std::find_if(effects.begin(), effects.end(), match);
    // -1 for "not found" sorts below any real position and fails the caller's check for presence.
    return it == effects.end() ? -1 : it - effects.begin();
}

// The prefix is copied into the predicate, which can then be stored or outlive the string it was
// made from. Only write effects match; a step whose open is refused needs writeOpenOf.
std::function<bool(const Effect&)> writeUnder(const std::string& prefix) {
    return [prefix](const Effect& e) { return e.kind == Effect::Kind::Write && e.path.starts_with(prefix); };
}

// An open for writing, kept in the trace also when the kernel refuses it.
std::function<bool(const Effect&)> writeOpenOf(const std::string& path) {
    return [path](const Effect& e) {
        return e.kind == Effect::Kind::Open && e.path == path && e.flags.starts_with("O_WRONLY");
    };
}

std::function<bool(const Effect&)> commandStarting(const std::string& prefix) {
    return [prefix](const Effect& e) { return e.kind == Effect::Kind::Command && e.data.starts_with(prefix); };
}

TEST_F(ThorqRun, GroupsRunInTheirFixedOrderBetweenTheTwoSyncs) {
    auto result = runOn(device("mediatek"), thorq({"--game"}));
    ASSERT_EQ(result.exitStatus, 0);
    auto isSync = [](const Effect& e) { return e.kind == Effect::Kind::Sync; };
    // Each entry is the position of the first effect of one step, in the order the steps must run.
    // A prefix for a new step must be one that no earlier group touches, or its first match would
    // lie in that earlier group and break the order.
    std::vector<std::ptrdiff_t> order{
        firstIndex(result, commandStarting("getprop ro.hardware")),
        firstIndex(result, isSync),
        firstIndex(result, writeUnder("/sys/block/")),
        firstIndex(result, writeUnder("/proc/sys/vm/swappiness")),
        firstIndex(result, writeUnder("/proc/sys/vm/vfs_cache_pressure")),
        firstIndex(result, commandStarting("setprop dalvik.vm.heapstartsize")),
        firstIndex(result, commandStarting("setprop persist.sys.game.reduce_frame_drops")),
        firstIndex(result, writeUnder("/sys/class/thermal/")),
        firstIndex(result, writeUnder("/proc/sys/kernel/sched_child_runs_first")),
        // Without a store (0444) its open is refused: the attempt marks the step.
        firstIndex(result, writeOpenOf("/sys/module/workqueue/parameters/power_efficient")),
        firstIndex(result, writeUnder("/sys/class/devfreq/dramc/min_freq")),
        firstIndex(result, writeUnder("/sys/devices/platform/boot_dramboost/")),
        firstIndex(result, writeUnder("/sys/devices/system/cpu/cpu")),
        firstIndex(result, writeUnder("/proc/cpufreq/cpufreq_cci_mode")),
    };
    // Sortedness alone would miss an absent first step, because -1 in front is still in order; the
    // loop also names each absent step by its index.
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_GE(order[i], 0) << "step " << i << " is missing";
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    auto syncs = result.toolEffects(Effect::Kind::Sync);
    ASSERT_EQ(syncs.size(), 2u) << "syncSystem runs exactly twice";
    auto effects = result.trace.effects;
    // Searching backwards finds the last write of the last MediaTek row and the last sync. A
    // smaller distance from rbegin means later in the trace, hence the less-than in the check.
    auto lastWrite = std::find_if(effects.rbegin(), effects.rend(), writeUnder("/sys/pnpmgr/install"));
    auto lastSync = std::find_if(effects.rbegin(), effects.rend(), isSync);
    EXPECT_LT(lastSync - effects.rbegin(), lastWrite - effects.rbegin()) << "the second sync follows the vendor group";
}

// The memory the device reports decides each of the two syncSystem calls:
// the drop below a fifth free (free plus buffers), the long pause below a tenth.
struct MemoryCase {
    const char* name;
    std::uint64_t total, free, buffers;
    std::uint32_t unit;
    bool drop;
    long long pause;
};
void PrintTo(const MemoryCase& row, std::ostream* os) { *os << row.name; }

class SyncSystemMemory : public SandboxParamTest<MemoryCase> {};

// The limits are exact: 150 free plus 50 buffers of 1000 is a fifth and drops nothing, 199 drops.
// Likewise 60 plus 40 is a tenth and keeps the short pause, while 99 brings the long one. A total
// of 0, or of 1048575 bytes, which is just under a mebibyte, drops nothing although nothing is
// free.
TEST_P(SyncSystemMemory, DropsAndPausesAsTheDevicesFreeShareSays) {
    const MemoryCase& c = GetParam();
    auto dev = device("mediatek").reportsMemory(c.total, c.free, c.buffers, c.unit);
    auto result = runOn(dev, thorq({"--efficiency"}));
    ASSERT_EQ(result.exitStatus, 0);
    // Counted from detection on: under emulation, qemu asks sysinfo once at its own start.
    const auto& effects = result.trace.effects;
    auto detection = std::find_if(effects.begin(), effects.end(), commandStarting("getprop ro.hardware"));
    // The process check leaves out the commands the tool starts, whose own emulator or runtime may
    // ask sysinfo too. Were detection not found, the range would be empty and the count 0.
    EXPECT_EQ(std::count_if(detection, effects.end(),
                            [&result](const Effect& e) {
                                return e.kind == Effect::Kind::Sysinfo && e.pid == result.trace.toolPid;
                            }),
              2);
    EXPECT_EQ(result.pauses(), (std::vector<long long>{c.pause, c.pause}));
    EXPECT_EQ(result.toolEffects(Effect::Kind::Sync).size(), 2u);
    std::vector<std::string> drops = result.writesUnder("/proc/sys/vm/drop_caches");
    // Either the same write twice, built by the vector's count constructor, or none: a drop in
    // only one of the two calls fails.
    EXPECT_EQ(drops, c.drop ? std::vector<std::string>(2, "/proc/sys/vm/drop_caches=1") : std::vector<std::string>{});
    // The drop is one write of "1" through a plain O_WRONLY open.
    int opens = 0;
    for (const Effect& open : result.toolEffects(Effect::Kind::Open)) {
        if (open.path != "/proc/sys/vm/drop_caches") continue;
        ++opens;
        // (32-bit builds add O_LARGEFILE, which 64-bit kernels imply.)
        std::string flags = open.flags;
        // 12 is the length of "|O_LARGEFILE" with its bar. What remains must be O_WRONLY alone, so
        // O_CREAT or O_TRUNC would fail the comparison.
        if (auto at = flags.find("|O_LARGEFILE"); at != std::string::npos) flags.erase(at, 12);
        EXPECT_EQ(flags, "O_WRONLY");
    }
    EXPECT_EQ(opens, c.drop ? 2 : 0);
}

// Figures as a phone's kernel gives them (unit 1, bytes) or in larger units;
// every figure fits 32 bits, as a 32-bit tool under qemu-user receives them.
INSTANTIATE_TEST_SUITE_P(
    FreeShares, SyncSystemMemory,
    testing::Values(MemoryCase{"free_90_percent", 1000, 850, 50, 1048576, false, 100000},
                    MemoryCase{"free_20_percent", 1000, 150, 50, 1048576, false, 100000},
                    MemoryCase{"free_19_9_percent", 1000, 199, 0, 1048576, true, 100000},
                    MemoryCase{"free_10_percent", 1000, 60, 40, 1048576, true, 100000},
                    MemoryCase{"free_9_9_percent", 1000, 99, 0, 1048576, true, 200000},
                    MemoryCase{"total_0", 0, 0, 0, 1048576, false, 100000},
                    MemoryCase{"under_a_mebibyte_in_all", 1048575, 0, 0, 1, false, 100000},
                    MemoryCase{"bytes_19_9_percent", 1000u << 20, 199u << 20, 0, 1, true, 100000},
                    MemoryCase{"pages_9_9_percent", 256000, 25088, 256, 4096, true, 200000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThorqRun, AFailingSysinfoRunsTheSyncCommandInstead) {
    auto options = thorq({"--game"});
    // The path is empty because sysinfo takes none. With no figures the tool can't judge the free
    // share, so it must neither pause nor drop.
    options.faults = {Fault{Fault::Kind::SysinfoError, "", "ENOSYS"}};
    auto result = runOn(device("bare"), options);
    EXPECT_EQ(result.exitStatus, 0);
    auto commands = result.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "sync"), 2);
    EXPECT_TRUE(result.toolEffects(Effect::Kind::Sync).empty());
    EXPECT_TRUE(result.pauses().empty());
    for (const Effect& open : result.toolEffects(Effect::Kind::Open)) {
        EXPECT_NE(open.path, "/proc/sys/vm/drop_caches");
    }
}

TEST_F(ThorqRun, OutputStaysInOrderWithWhatTheCommandsPrint) {
    auto options = thorq({"--game"});
    // Makes each setprop end with 1 and print a line of its own, which marks where in the output
    // the command ran.
    options.toolStatus = {{"setprop", 1}};
    // One merged stream keeps the real order of writing. When output isn't a terminal, stdio holds
    // text back until its buffer fills, so the tool has to get its lines out before it starts a
    // command, or they would come after the setprop lines.
    options.mergeOutput = true;
    auto result = runOn(device("mediatek"), options);
    EXPECT_EQ(result.exitStatus, 0) << "a failing setprop never changes the outcome";
    auto out = lines(withoutSchedulerRefusals(result, result.out));
    // Four lines are the tool's own and 47 come from setprop, one for each property the game
    // profile sets here. Adding or removing a property changes 47 and with it the indexes 49 and
    // 50 below.
    ASSERT_EQ(out.size(), 4u + 47u);
    EXPECT_EQ(out[0], "Detected SOC: MediaTek");
    EXPECT_EQ(out[1], "Applying game optimizations with Quarry");
    for (std::size_t i = 2; i < 49; ++i) {
        EXPECT_EQ(out[i], "setprop: failed (status 1)");
    }
    EXPECT_EQ(out[49], "Applying Thornquarry MediaTek optimizations");
    EXPECT_EQ(out[50], "Optimizations completed successfully with Quarry");
}

#ifdef SANITIZER_PROBE
// Tests the harness rather than thorq: the other tests can rely on a sanitizer report ending a run
// with an error only if a program known to overflow really does so here.
TEST_F(ThorqRun, ASanitizerReportInTheSandboxIsCaughtAndHaltsTheTool) {
    sandbox::RunOptions options;
    options.tool = SANITIZER_PROBE;
    auto result = sandbox::run(device("bare"), options);
    EXPECT_NE(result.exitStatus, 0) << "the first report halts";
    EXPECT_NE(result.sanitizerReport.find("runtime error: signed integer overflow"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}
#endif

struct ErrorCase {
    const char* name;
    Fault fault;
    // Puts a real directory at the target instead of a fault, so the open fails by itself with
    // EISDIR.
    bool asDirectory;
    std::string err;
};
void PrintTo(const ErrorCase& row, std::ostream* os) { *os << row.name; }

class PrimitiveErrors : public SandboxParamTest<ErrorCase> {};

TEST_P(PrimitiveErrors, PrintOneLineWithTheSystemTextAndTheRunGoesOn) {
    const ErrorCase& c = GetParam();
    // Must name the same file as latency below: the rows aim their faults at latency, while the
    // directory is put at target.
    const std::string target = "/proc/sys/kernel/sched_latency_ns";
    auto dev = device("mediatek");
    if (c.asDirectory) dev.dir(target);
    auto options = thorq({"--game"});
    if (!c.asDirectory) options.faults = {c.fault};
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), c.err);
    EXPECT_EQ(lines(result.out).back(), "Optimizations completed successfully with Quarry");
}

const std::string latency = "/proc/sys/kernel/sched_latency_ns";

// The messages tell the failing step apart: an open, a write, or a short write, for which the
// fault's 3 is both the number of bytes taken and the number printed. EPERM is reported while
// EACCES isn't, though both are refusals of permission.
INSTANTIATE_TEST_SUITE_P(
    Faults, PrimitiveErrors,
    testing::Values(ErrorCase{"refused_value",
                              {Fault::Kind::WriteError, latency, "EINVAL"},
                              false,
                              "Failed to write to " + latency + ": Invalid argument\n"},
                    ErrorCase{"busy",
                              {Fault::Kind::WriteError, latency, "EBUSY"},
                              false,
                              "Failed to write to " + latency + ": Device or resource busy\n"},
                    ErrorCase{"partial",
                              {Fault::Kind::PartialWrite, latency, "", 3},
                              false,
                              "Partial write to " + latency + ": only 3 bytes written\n"},
                    ErrorCase{"read_only",
                              {Fault::Kind::ReadOnly, latency},
                              false,
                              "Failed to open " + latency + ": Read-only file system\n"},
                    ErrorCase{"not_permitted",
                              {Fault::Kind::OpenError, latency, "EPERM"},
                              false,
                              "Failed to open " + latency + ": Operation not permitted\n"},
                    ErrorCase{"permission_denied_is_silent", {Fault::Kind::OpenError, latency, "EACCES"}, false, ""},
                    ErrorCase{"directory_in_place", {}, true, "Failed to open " + latency + ": Is a directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
