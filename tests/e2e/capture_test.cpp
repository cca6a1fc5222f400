// The capture of a phone (restore --save -, as a user runs it over adb), and
// the comparison of a simulated run with a capture taken after the real one.
#include "compare.hpp"
#include "run_tool.hpp"

#include <filesystem>
#include <map>

namespace e2e {
namespace {

using sandbox::Device;
using sandbox::Fault;

// dev is taken by value, so the file is added to a copy and the caller's device stays as it was. A
// round trip needs the same setting on both sides: captured() and the original run both go through
// here.
Device withFpsConfig(Device dev) { return dev.file("/data/Thornquarry/.conf/fps", "120\n"); }

sandbox::RunResult runCapture(const Device& dev,
                              sandbox::RunOptions::Tracing tracing = sandbox::RunOptions::Tracing::Full,
                              const std::string& shell = "/usr/bin/dash") {
    sandbox::RunOptions options = restoreTool({"--save", "-"});
    options.shell = shell;
    options.tracing = tracing;
    options.timeoutSeconds = 250;  // a slow machine running many tests at once
    return runOn(dev, options);
}

// Each device captured once: its description as the capture script wrote it.
const Device& captured(const std::string& name) {
    // The cache lasts for the whole test process, so rows naming the same device share one
    // capture. std::map keeps its elements in place when others are added, so a reference returned
    // earlier stays valid after a later capture.
    static std::map<std::string, Device> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto result = runCapture(withFpsConfig(device(name)), sandbox::RunOptions::Tracing::ToolOnly);
        // These are EXPECT and not ASSERT because gtest's ASSERT macros return without a value,
        // which a function returning a reference can't do. After a failed capture the output is
        // still parsed, and if that yields a device it is cached, so the failure shows only in the
        // test that asked first.
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        it = cache.emplace(name, sandbox::parseDevice(result.out, name + "-captured")).first;
    }
    return it->second;
}

// One row names a device, the tool to run on it and a single option. tool is matched by its text:
// "thorq" and "kov" pick their own builder, and anything else runs color.
struct RoundTrip {
    const char* device;
    const char* tool;
    const char* option;
};
void PrintTo(const RoundTrip& row, std::ostream* os) { *os << row.device << " " << row.tool << " " << row.option; }

class CaptureRoundTrip : public SandboxParamTest<RoundTrip> {};

// The option runs twice, on the simulated phone and on the device parsed from its capture, and the
// two results must agree in status, output, writes, pauses and commands. Something the tool
// depends on that the capture lost shows as a difference between them.
TEST_P(CaptureRoundTrip, TheCapturedDeviceGivesExactlyTheOriginalsEffects) {
    const RoundTrip& c = GetParam();
    auto options = std::string(c.tool) == "thorq" ? thorq({c.option})
                   : std::string(c.tool) == "kov" ? kov({c.option})
                                                  : color({c.option});
    auto original = runOn(withFpsConfig(device(c.device)), options);
    auto copy = runOn(captured(c.device), options);
    EXPECT_EQ(copy.exitStatus, original.exitStatus);
    EXPECT_EQ(copy.out, original.out);
    EXPECT_EQ(copy.err, original.err);
    // The capture keeps the phone's memory, and with it the cache drop and the
    // pauses. A device that states none (bare) runs on this machine's memory,
    // whose free share may change between the two runs.
    bool statesMemory = device(c.device).memory.has_value();
    EXPECT_EQ(captured(c.device).memory.has_value(), statesMemory);
    auto deviceWrites = [statesMemory](const sandbox::RunResult& r) {
        // A write is text of the form path=value, so the prefix ends in = to match that one file.
        // With stated memory every write is kept; without it only cache drops are left out, on
        // both sides alike.
        return only(r.writes(), [statesMemory](const std::string& w) {
            return statesMemory || !w.starts_with("/proc/sys/vm/drop_caches=");
        });
    };
    EXPECT_EQ(deviceWrites(copy), deviceWrites(original));
    if (statesMemory) {
        EXPECT_EQ(copy.pauses(), original.pauses());
    }
    EXPECT_EQ(copy.commands(), original.commands());
    // Two empty lists would also compare equal, so this rejects a row in which the original wrote
    // nothing. Only the bare device and the color tool may do so: mediatek with kov -lockfps must
    // write something.
    EXPECT_FALSE(original.writes().empty() && std::string(c.device) != "bare" && std::string(c.tool) != "color");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CaptureRoundTrip,
    testing::Values(RoundTrip{"mediatek", "thorq", "--game"}, RoundTrip{"mediatek", "thorq", "--efficiency"},
                    RoundTrip{"qualcomm", "thorq", "--game"}, RoundTrip{"qualcomm", "thorq", "--daytoday"},
                    RoundTrip{"qualcomm", "kov", "-touch"}, RoundTrip{"exynos", "thorq", "--daytoday"},
                    RoundTrip{"unisoc", "thorq", "--game"}, RoundTrip{"tensor", "thorq", "--game"},
                    RoundTrip{"generic", "thorq", "--efficiency"}, RoundTrip{"bare", "thorq", "--game"},
                    RoundTrip{"mediatek", "kov", "-lockfps"}, RoundTrip{"bare", "color", "-W"}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in these names, so the leading dashes
        // are cut off. For "--game" the first other character is at index 2, which gives
        // mediatek_thorq_game; "-W" gives bare_color_W. An option with a dash inside would need
        // more than this.
        std::string option = info.param.option;
        option.erase(0, option.find_first_not_of('-'));
        return std::string(info.param.device) + "_" + info.param.tool + "_" + option;
    });

class Capture : public SandboxTest {};

TEST_F(Capture, RecordsThePhonesMemorySoThatACopyDropsTheCacheAsThePhoneWould) {
    // 99 MiB of 1000 free: the drop and the long pause, on the phone and on its copy.
    auto phone = device("mediatek").reportsMemory(1000, 90, 9, 1048576);
    auto result = runCapture(phone);
    ASSERT_EQ(result.exitStatus, 0);
    Device copy = sandbox::parseDevice(result.out, "copy");
    // The amounts are the same in a smaller unit: 1000 units of 1048576 bytes are 1024000 of 1024
    // bytes, 90 become 92160 and 9 become 9216. The last field is the unit itself.
    EXPECT_EQ(copy.memory, (sandbox::Memory{1024000, 92160, 9216, 1024})) << "MemTotal, MemFree and Buffers in kB";
    auto onPhone = runOn(phone, thorq({"--game"}));
    auto onCopy = runOn(copy, thorq({"--game"}));
    EXPECT_EQ(onCopy.writesUnder("/proc/sys/vm/drop_caches"), onPhone.writesUnder("/proc/sys/vm/drop_caches"));
    // Equality with the phone would also hold if neither run dropped the cache, so the number of
    // writes and the exact pauses are fixed as well.
    EXPECT_EQ(onCopy.writesUnder("/proc/sys/vm/drop_caches").size(), 2u);
    EXPECT_EQ(onCopy.pauses(), (std::vector<long long>{200000, 200000}));
}

TEST_F(Capture, AndroidsOwnShellWritesTheSameDescription) {
    if (!sandbox::hasShell("/usr/bin/mksh")) GTEST_SKIP() << "mksh is not installed";
    auto dev = withFpsConfig(device("qualcomm"));
    auto dash = runCapture(dev);
    auto mksh = runCapture(dev, sandbox::RunOptions::Tracing::Full, "/usr/bin/mksh");
    EXPECT_EQ(mksh.exitStatus, 0);
    EXPECT_EQ(mksh.err, "");
    // The first line carries the time of the capture.
    auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
    EXPECT_EQ(body(mksh.out), body(dash.out));
}

TEST_F(Capture, KeepsOddValuesByteForByteAndReadsNothingElse) {
    // The length 12 is given because the value holds a zero byte, at which a plain literal would
    // end. The literal is split after \xff because a hex escape takes in every hex digit that
    // follows, and the next character is an a. The other files cover a trailing space, several
    // lines and a carriage return.
    auto dev = device("tensor")
                   .file("/sys/kernel/gpu/vsync", std::string("\x01\xff"
                                                              "a b \\ \n\t\0z",
                                                              12))
                   .file("/sys/devices/virtual/touch/touch_dev/touch_boost", "ends in space ")
                   .file("/sys/kernel/debug/memory/bandwidth/boost", "two\nlines\n")
                   .file("/data/Thornquarry/.conf/soc_recognition", "Tensor\r\n")
                   .file("/data/private/secret", "not for the capture\n");
    auto result = runCapture(dev);
    ASSERT_EQ(result.exitStatus, 0);
    Device copy = sandbox::parseDevice(result.out, "copy");
    for (const char* path : {"/sys/kernel/gpu/vsync", "/sys/devices/virtual/touch/touch_dev/touch_boost",
                             "/sys/kernel/debug/memory/bandwidth/boost", "/data/Thornquarry/.conf/soc_recognition",
                             "/sys/devices/system/cpu/cpufreq/policy4/cpuinfo_max_freq"}) {
        EXPECT_EQ(copy.read(path), dev.read(path)) << path;
    }
    EXPECT_EQ(copy.properties.at("ro.hardware"), "gs101");
    EXPECT_EQ(copy.find("/data/private/secret"), nullptr);
    // It writes nothing on the device.
    EXPECT_TRUE(result.writes().empty()) << result.writes().front();
    // Absence from the copy doesn't show that the file was left unread, since the script could
    // open it and drop what it found. So the trace is searched for opens under /data/private too,
    // which relies on the Full tracing that runCapture uses by default.
    for (const auto& open : result.trace.effects) {
        if (open.kind == sandbox::Effect::Kind::Open && open.path.starts_with("/data/private"))
            ADD_FAILURE() << open.path;
    }
}

// The thermal link is relative: from /sys/class/thermal, three steps up reach the root, so it
// leads to /usr/share. One link points at a file and the other at a directory, so both ways out
// are tried.
TEST_F(Capture, NeverFollowsALinkOutOfTheTreesItRecords) {
    // A file the bus scan reads that is a link to a file of the host, and a
    // thermal zone leading out: the links are kept, never what they lead to.
    auto dev = device("bare")
                   .link("/sys/class/devfreq/ddr/max_freq", "/usr/share/common-licenses/GPL-3")
                   .file("/sys/class/devfreq/ddr/min_freq", "100\n")
                   .link("/sys/class/thermal/thermal_zone0", "../../../usr/share");
    auto result = runCapture(dev);
    ASSERT_EQ(result.exitStatus, 0);
    Device copy = sandbox::parseDevice(result.out, "copy");
    ASSERT_NE(copy.find("/sys/class/devfreq/ddr/max_freq"), nullptr);
    EXPECT_EQ(copy.find("/sys/class/devfreq/ddr/max_freq")->type, sandbox::NodeType::Link);
    EXPECT_EQ(copy.find("/sys/class/devfreq/ddr/max_freq")->content, "/usr/share/common-licenses/GPL-3");
    // Both checks run over every node: none may lie outside the three trees, and none may contain
    // the licence's title, which would mean that a link had been followed and the host's file
    // read.
    for (const auto& [path, node] : copy.nodes) {
        EXPECT_TRUE(path.starts_with("/sys") || path.starts_with("/proc") || path.starts_with("/data")) << path;
        EXPECT_EQ(node.content.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos) << path;
    }
    EXPECT_EQ(copy.read("/sys/class/devfreq/ddr/min_freq"), "100\n");
}

TEST_F(Capture, FinishesInBoundedTimeWithThousandsOfZonesAndInterrupts) {
    auto dev = device("bare");
    // Each pass adds one link and three files, 12000 entries in all. The link climbs from
    // /sys/class/thermal to /sys and down into devices/virtual/thermal, where the zone's files
    // are.
    for (int i = 0; i < 3000; ++i) {
        std::string n = std::to_string(i);
        dev.link("/sys/class/thermal/thermal_zone" + n, "../../devices/virtual/thermal/thermal_zone" + n);
        dev.file("/sys/devices/virtual/thermal/thermal_zone" + n + "/trip_point_0_temp", "95000\n");
        dev.file("/sys/devices/virtual/thermal/thermal_zone" + n + "/mode", "enabled\n");
        dev.file("/proc/irq/" + n + "/smp_affinity", "ff\n");
    }
    auto result = runCapture(dev, sandbox::RunOptions::Tracing::None);
    ASSERT_EQ(result.exitStatus, 0);
    // The limit lies below the 250-second timeout in runCapture, so a run that is slow but still
    // finishes fails here with its time shown.
    EXPECT_LT(result.wallSeconds, 240.0);
    Device copy = sandbox::parseDevice(result.out, "copy");
    // The mode file was created under /sys/devices/virtual, so reading it by this path checks the
    // zone's link as well as the file. Zone 2999 is the last one made, so a list cut short would
    // be noticed.
    EXPECT_EQ(copy.read("/sys/class/thermal/thermal_zone2999/mode"), "enabled\n");
    EXPECT_EQ(copy.read("/proc/irq/1234/smp_affinity"), "ff\n");
    std::printf("capture of 3000 zones and 3000 interrupts: %.1f s\n", result.wallSeconds);
}

TEST_F(Capture, RecordsTheKindsAPhoneShows) {
    // What a phone shows of its kernel files: a bracketed list, a frequency
    // table beside a limit, a governor list, no write bits, no read bits.
    const Device& copy = captured("qualcomm");
    using Rule = description::FileKind::Rule;
    const std::string policy = "/sys/devices/system/cpu/cpufreq/policy4/";
    auto kindOf = [&copy](const std::string& path) -> const description::FileKind* {
        auto it = copy.kinds.find(path);
        return it == copy.kinds.end() ? nullptr : &it->second;
    };
    const auto* scheduler = kindOf("/sys/block/sda/queue/scheduler");
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(scheduler->rule, Rule::List);
    EXPECT_EQ(scheduler->aliases.at("deadline"), "mq-deadline") << "mq-deadline's old name, wherever it is offered";
    const auto* maximum = kindOf(policy + "scaling_max_freq");
    ASSERT_NE(maximum, nullptr);
    EXPECT_EQ(maximum->rule, Rule::Number);
    EXPECT_EQ(maximum->table, policy + "scaling_available_frequencies");
    // The two limits differ in direction: a maximum is recorded as rounding down and a minimum as
    // rounding up, and the minimum is also tied to scaling_max_freq through atMost.
    EXPECT_EQ(maximum->round, description::FileKind::Round::Down);
    EXPECT_EQ(copy.read(policy + "scaling_available_frequencies"),
              device("qualcomm").read(policy + "scaling_available_frequencies"));
    const auto* minimum = kindOf(policy + "scaling_min_freq");
    ASSERT_NE(minimum, nullptr);
    EXPECT_EQ(minimum->round, description::FileKind::Round::Up);
    EXPECT_EQ(minimum->atMost, policy + "scaling_max_freq");
    const auto* governor = kindOf(policy + "scaling_governor");
    ASSERT_NE(governor, nullptr);
    EXPECT_EQ(governor->rule, Rule::Choice);
    const auto* efficient = kindOf("/sys/module/workqueue/parameters/power_efficient");
    ASSERT_NE(efficient, nullptr);
    EXPECT_EQ(efficient->rule, Rule::ReadOnly);
    const auto* drop = kindOf("/proc/sys/vm/drop_caches");
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->rule, Rule::WriteOnly);
    EXPECT_NE(copy.find("/proc/sys/vm/drop_caches"), nullptr) << "kept as a file, for the preview to drop";
    for (const char* busy : {"policy4", "policy7"}) {
        std::string path = std::string("/sys/devices/system/cpu/cpufreq/") + busy;
        ASSERT_EQ(copy.kinds.count(path), 1u) << path << ": busy while its CPUs are offline, as on the phone";
        EXPECT_EQ(copy.kinds.at(path), device("qualcomm").kinds.at(path)) << path;
    }
}

// What the kernel does only on a write, recorded where what it shows tells:
// the random pool's size, a policy's CPUs and whether each can go offline.
struct CapturedKind {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // added to the phone before the capture
    std::string path;                                        // the file or directory whose kind is checked
    std::string kind;                                        // its kind lines; "" none
};
void PrintTo(const CapturedKind& row, std::ostream* os) { *os << row.name; }

class CaptureRecordsWhatAWriteMeets : public SandboxParamTest<CapturedKind> {};

// Each row adds its files to the qualcomm phone, captures it and looks at the kind of one path
// only. The kind is turned back into description text, so a row states it as lines, and an empty
// string means that none was recorded.
TEST_P(CaptureRecordsWhatAWriteMeets, FromWhatThePhoneShows) {
    const CapturedKind& c = GetParam();
    Device phone = withFpsConfig(device("qualcomm"));
    for (const auto& [path, content] : c.files) phone.file(path, content, 0444);
    auto result = runCapture(phone, sandbox::RunOptions::Tracing::ToolOnly);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device copy = sandbox::parseDevice(result.out, "copy");
    auto kind = copy.kinds.find(c.path);
    std::string shown = kind == copy.kinds.end() ? "" : description::formatKinds({*kind});
    EXPECT_EQ(shown, c.kind);
}

const std::string wakeup = "/proc/sys/kernel/random/write_wakeup_threshold";
const std::string poolsize = "/proc/sys/kernel/random/poolsize";
const std::string cpus = "/sys/devices/system/cpu/";

// The 256-bit pool came with the write that is ignored (drivers/char/random.c
// proc_do_rointvec, Linux 5.18 and its 2022 stable backports); the 4096-bit
// one kept what was written. A policy is inactive, and answers EBUSY, while
// all of its related CPUs are offline (drivers/cpufreq/cpufreq.c show(),
// store()); cpu0 here has no online file, so its policy never is.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CaptureRecordsWhatAWriteMeets,
    testing::Values(CapturedKind{"new_random_pool", {{poolsize, "256\n"}}, wakeup, "kind ignored " + wakeup + "\n"},
                    CapturedKind{"old_random_pool", {{poolsize, "4096\n"}}, wakeup, ""},
                    CapturedKind{"no_pool_size", {}, wakeup, ""},
                    CapturedKind{"policy_by_links",
                                 {},
                                 cpus + "cpufreq/policy4",
                                 "kind busy " + cpus + "cpufreq/policy4 while " + cpus + "cpu4/online 0 " + cpus +
                                     "cpu5/online 0 " + cpus + "cpu6/online 0\n"},
                    CapturedKind{"policy_by_related_cpus",
                                 {{cpus + "cpufreq/policy7/related_cpus", "6 7\n"}},
                                 cpus + "cpufreq/policy7",
                                 "kind busy " + cpus + "cpufreq/policy7 while " + cpus + "cpu6/online 0 " + cpus +
                                     "cpu7/online 0\n"},
                    CapturedKind{"policy_of_a_cpu_that_stays_online",
                                 {{cpus + "cpufreq/policy0/related_cpus", "0 1 2 3\n"}},
                                 cpus + "cpufreq/policy0",
                                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A simulated device whose random pool ignores a write to its thresholds
// shows the pool that does so as a phone shows it (poolsize 256, read-only:
// drivers/char/random.c, random_table), so that its capture keeps the kind
// and a preview of the capture keeps what the phone did.
TEST_F(Capture, ADeviceWhosePoolIgnoresThresholdWritesKeepsItInItsCapture) {
    int declaring = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DEVICES_DIR)) {
        if (entry.path().extension() != ".dev") continue;
        std::string name = entry.path().stem().string();
        Device dev = device(name);
        auto kind = dev.kinds.find(wakeup);
        if (kind == dev.kinds.end() || kind->second.rule != description::FileKind::Rule::Ignored) continue;
        ++declaring;
        EXPECT_TRUE(captured(name).kinds.contains(wakeup)) << name << ": the capture lost the kind";
    }
    EXPECT_GT(declaring, 0) << "no simulated device has the pool of 5.18 and later";
}

TEST_F(Capture, CompareTellsAppliedRefusedChangedBackAndAbsent) {
    Device before = device("mediatek");
    // This phone's kernel still has noop and a store for power_efficient,
    // which the simulated MediaTek refuses as a 5.x kernel does.
    before.kinds.erase("/sys/block/sda/queue/scheduler");
    before.kinds.erase("/sys/module/workqueue/parameters/power_efficient");
    before.file("/sys/module/workqueue/parameters/power_efficient", "Y\n");
    // The phone after the real run, where the kernel refused one value, took
    // one back later and shows some in its own form.
    Device after = sandbox::kernelView(runOn(before, thorq({"--game"})));
    after.file("/proc/sys/kernel/sched_nr_migrate", "32\n");                                // refused: kept its value
    after.file("/sys/devices/system/cpu/cpufreq/policy6/scaling_governor", "schedutil\n");  // changed back later
    after.file("/sys/block/sda/queue/scheduler", "[noop] deadline\n");                      // the kernel's own form
    after.file("/sys/module/workqueue/parameters/power_efficient", "N\n");
    // The leading zero changes the text and not the number, so the row must still come out as
    // Applied.
    after.file("/sys/devices/system/cpu/cpufreq/policy0/scaling_min_freq", "02000000\n");

    auto simulated = runOn(before, thorq({"--game"}));
    auto rows = compareRun(simulated, after);
    std::map<std::string, Outcome> outcome;
    for (const Comparison& row : rows) outcome[row.path] = row.outcome;
    EXPECT_EQ(outcome.at("/proc/sys/kernel/sched_nr_migrate"), Outcome::Refused);
    // The edit was made to policy6/scaling_governor, while this row carries the cpu6/cpufreq path.
    // The comparison has to reach the same file by both names.
    EXPECT_EQ(outcome.at("/sys/devices/system/cpu/cpu6/cpufreq/scaling_governor"), Outcome::Refused);
    EXPECT_EQ(outcome.at("/sys/block/sda/queue/scheduler"), Outcome::Applied);
    EXPECT_EQ(outcome.at("/sys/devices/system/cpu/cpu0/cpufreq/scaling_min_freq"), Outcome::Applied);
    EXPECT_EQ(outcome.at("/sys/module/workqueue/parameters/power_efficient"), Outcome::Applied);
    EXPECT_EQ(outcome.at("/proc/sys/kernel/sched_min_task_util_for_boost"), Outcome::NotPresent);
    EXPECT_EQ(outcome.count("/proc/sys/vm/drop_caches"), 0u) << "an action, not a setting";
    std::size_t refused =
        std::count_if(rows.begin(), rows.end(), [](const Comparison& r) { return r.outcome == Outcome::Refused; });
    // One row is sched_nr_migrate, and the changed governor counts twice, as the rows for cpu6 and
    // cpu7: 1 + 2 = 3.
    EXPECT_EQ(refused, 3u) << "cpu6 and cpu7 share policy6";

    std::string report = formatComparison("thorq --game", rows);
    EXPECT_NE(report.find("\nScheduler\n"), std::string::npos);
    EXPECT_NE(report.find("\nBlock I/O queues\n"), std::string::npos);
    std::size_t absent =
        std::count_if(rows.begin(), rows.end(), [](const Comparison& r) { return r.outcome == Outcome::NotPresent; });
    // The applied count is the total less the other two, so the three numbers in the closing line
    // have to add up to all the rows.
    EXPECT_TRUE(report.ends_with("applied " + std::to_string(rows.size() - refused - absent) +
                                 ", refused or changed back 3, not present " + std::to_string(absent) + "\n"))
        << report.substr(report.size() - 80);
    for (const std::string& line : lines(report)) EXPECT_LE(line.size(), 100u) << line;
}

// kov writes its boot script under a temporary name and renames it over
// .touch.sh: the comparison is of the name the phone shows.
struct RenamedScript {
    const char* name;
    const char* after;  // what the phone's capture holds at .touch.sh: "" absent, "kov" kov's own script
    Outcome outcome;
};
void PrintTo(const RenamedScript& row, std::ostream* os) { *os << row.name; }

class CompareFollowsARename : public SandboxParamTest<RenamedScript> {};

// after is the simulated result with only .touch.sh varied: left as kov wrote it, replaced or
// removed. The rows must hold that name once and no temporary one.
TEST_P(CompareFollowsARename, ReportsTheFinalName) {
    const std::string script = "/data/adb/service.d/.touch.sh";
    Device before = device("qualcomm").dir("/data/adb/service.d");
    auto simulated = runOn(before, kov({"-touch"}));
    ASSERT_EQ(simulated.exitStatus, 0) << simulated.out << simulated.err;
    Device after = sandbox::kernelView(simulated);
    ASSERT_NE(after.find(script), nullptr);
    // This is a copy, taken before the branches below replace or remove the file, because the last
    // checks need kov's own text.
    std::string written = after.find(script)->content;
    if (std::string(GetParam().after).empty())
        after.remove(script);
    else if (std::string(GetParam().after) != "kov")
        after.file(script, GetParam().after, 0755);
    auto rows = compareRun(simulated, after);
    std::vector<const Comparison*> scripts;
    for (const Comparison& row : rows) {
        EXPECT_EQ(row.path.find(".tmp"), std::string::npos) << "a temporary name: " << row.path;
        if (row.path == script) scripts.push_back(&row);
    }
    ASSERT_EQ(scripts.size(), 1u) << formatComparison("kov -touch", rows);
    EXPECT_EQ(scripts[0]->outcome, GetParam().outcome);
    // written is what the tool wrote and not what the phone shows, so it stays kov's script in the
    // cases where the file was replaced or is gone.
    EXPECT_EQ(scripts[0]->written, written);
    EXPECT_EQ(scripts[0]->group, "Boot scripts");
}

INSTANTIATE_TEST_SUITE_P(Captures, CompareFollowsARename,
                         testing::Values(RenamedScript{"applied", "kov", Outcome::Applied},
                                         RenamedScript{"another_script", "#!/system/bin/sh\nexit 0\n",
                                                       Outcome::Refused},
                                         RenamedScript{"not_there", "", Outcome::NotPresent}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SameCase {
    const char* path;
    const char* written;
    const char* shown;
    bool same;
};
// shown goes through PrintToString, which puts it in quotes and writes its line break as an
// escape, so the row's description stays on one line.
void PrintTo(const SameCase& c, std::ostream* os) { *os << c.written << ' ' << testing::PrintToString(c.shown); }

class MeansTheSame : public testing::TestWithParam<SameCase> {};

// Forms that count as equal: the bracketed entry of a list, a number with leading zeros, a mask
// padded to more digits, fields split by other white space, and Y shown as 1. The false rows keep
// this from going too far: 7 is not ff, and noop isn't matched by "[mq-deadline] none".
TEST_P(MeansTheSame, AcceptsTheKernelsOwnFormsOnly) {
    EXPECT_EQ(meansTheSame(GetParam().path, GetParam().written, GetParam().shown), GetParam().same)
        << GetParam().written << " / " << GetParam().shown;
}

INSTANTIATE_TEST_SUITE_P(
    Values, MeansTheSame,
    testing::Values(SameCase{"/sys/x", "performance", "performance\n", true},
                    SameCase{"/sys/block/sda/queue/scheduler", "deadline", "noop [deadline] cfq\n", true},
                    SameCase{"/sys/block/sda/queue/scheduler", "noop", "[mq-deadline] none\n", false},
                    SameCase{"/sys/x", "1024", "01024\n", true}, SameCase{"/sys/x", "1024", "1025\n", false},
                    SameCase{"/proc/irq/8/smp_affinity", "f", "0000000f\n", true},
                    SameCase{"/proc/irq/8/smp_affinity", "7", "00000000,000000ff\n", false},
                    SameCase{"/proc/mtk", "100 7 200", "100\t7  200\n", true},
                    SameCase{"/sys/module/p", "Y", "1\n", true}, SameCase{"/sys/module/p", "N", "Y\n", false},
                    SameCase{"/sys/x", "disabled", "enabled\n", false}, SameCase{"/sys/x", "-1", "-1\n", true}));

}  // namespace
}  // namespace e2e
