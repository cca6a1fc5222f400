// restore on the simulated devices: save, run the tools, put back, and find
// the device as it was; and a saved state treated as the outside input it is.
#include "compare.hpp"
#include "restore_report.hpp"
#include "run_tool.hpp"

#include <algorithm>
#include <set>

namespace e2e {
namespace {

using sandbox::Device;
using sandbox::Effect;
using sandbox::Fault;
using sandbox::RunResult;

// Runs restore on simulated devices and judges it by the device left behind, the report printed
// and the traced calls and writes. The main path is save, tune, put back and check: shownAfter
// turns the result of one run into the start of the next, and `differences` compares the device as
// saved with the device at the end. The state file lives inside the simulated device, so a later
// restore reads what an earlier --save wrote, and a test damages or swaps the state by replacing
// that file between the runs. The other tests alter one step of this path, such as a failing
// write, an edited file or a state from another phone.
const std::string fpsConfig = "/data/Thornquarry/.conf/fps";

// The device after a run, as the phone would show it, ready for the next run.
Device shownAfter(const RunResult& result) { return sandbox::kernelView(result); }

// Where `after` differs from `before`, as restore would judge it: a kernel
// value in another form of the same (the selected entry of a list) is the same.
std::vector<std::string> differences(const Device& before, const Device& after, const std::set<std::string>& skip) {
    // Collects one readable line for each difference, so a failed comparison with an empty vector
    // prints what is wrong.
    std::vector<std::string> found;
    // The paths of both devices are merged, so a file that vanished and a file that appeared are
    // both looked at, and each path only once.
    std::set<std::string> paths;
    for (const auto& [path, node] : before.nodes) paths.insert(path);
    for (const auto& [path, node] : after.nodes) paths.insert(path);
    for (const std::string& path : paths) {
        // `skip` holds names as restore's report prints them: a bare path for a file, "property "
        // and the name for a property.
        if (path == savedFile || skip.contains(path)) continue;
        const sandbox::Node* was = before.find(path);
        const sandbox::Node* now = after.find(path);
        if (was != nullptr && now != nullptr && *was == *now) continue;
        // The looser comparison is for two regular files of equal mode only. A missing file, a
        // changed type or a changed mode counts as a difference whatever the content says.
        if (was != nullptr && now != nullptr && was->type == sandbox::NodeType::File &&
            now->type == sandbox::NodeType::File && was->mode == now->mode) {
            std::string shown = now->content;
            while (!shown.empty() && shown.back() == '\n') shown.pop_back();
            if (meansTheSame(path, shown, was->content)) continue;
        }
        // Escaping keeps a value that ends in a newline on one line, as in
        // `/proc/sys/vm/swappiness: "60\n" -> (absent)`.
        found.push_back(path + ": " + (was ? "\"" + sandbox::escape(was->content) + "\"" : "(absent)") + " -> " +
                        (now ? "\"" + sandbox::escape(now->content) + "\"" : "(absent)"));
    }
    // A property missing before counts as "", so one that a tool created and restore then emptied
    // is no difference. Only the properties present after the run are walked.
    for (const auto& [name, value] : after.properties) {
        auto was = before.properties.find(name);
        std::string old = was == before.properties.end() ? "" : was->second;
        if (old != value && !skip.contains("property " + name)) found.push_back("property " + name + "=" + value);
    }
    // Settings take two passes: this one finds keys that were added, the next one finds keys that
    // were changed or removed. `skip` is not asked, so no setting is excused.
    for (const auto& [key, value] : after.settings) {
        if (!before.settings.contains(key)) found.push_back("setting " + key + "=" + value + " (was unset)");
    }
    for (const auto& [key, value] : before.settings) {
        auto now = after.settings.find(key);
        if (now == after.settings.end() || now->second != value) found.push_back("setting " + key + " changed");
    }
    return found;
}

// The runs are applied in order, each on the device the one before it left. The name becomes part
// of a test name, so it may hold only letters, digits and underscores.
struct Scenario {
    const char* name;
    std::vector<sandbox::RunOptions> runs;
};

// Holds its own copy of the scenario, because the list that roundTrips builds is gone by the time
// the tests run.
struct RoundTripCase {
    std::string device;
    Scenario scenario;
};
void PrintTo(const RoundTripCase& row, std::ostream* os) { *os << row.device << " " << row.scenario.name; }

class RestoreRoundTrip : public SandboxParamTest<RoundTripCase> {};

// Judges the way back twice: restore's own --check must find nothing that differs, and
// `differences` must agree without relying on restore's verdict.
TEST_P(RestoreRoundTrip, PutsTheDeviceBackAsSaved) {
    const RoundTripCase& c = GetParam();
    // The rate is written before the save, so it is part of both devices compared at the end and
    // does not show up as a change.
    Device start = device(c.device).file(fpsConfig, "120\n");
    auto saving = runOn(start, restoreTool({"--save"}));
    ASSERT_EQ(saving.exitStatus, 0) << saving.err;
    Device saved = shownAfter(saving);
    ASSERT_NE(saved.find(savedFile), nullptr);
    EXPECT_EQ(saved.find(savedFile)->mode, 0600u) << "root only";

    Device tuned = saved;
    for (const sandbox::RunOptions& run : c.scenario.runs) {
        auto result = runOn(tuned, run);
        // Without a boot-script folder (the bare device) kov says it could not install its script.
        bool scriptless = run.tool == toolBinary("kov") && tuned.find("/data/adb/service.d") == nullptr;
        ASSERT_EQ(result.exitStatus, scriptless ? 1 : 0) << result.err;
        tuned = shownAfter(result);
    }
    auto restoring = runOn(tuned, restoreTool({}));
    EXPECT_EQ(restoring.exitStatus, 0) << restoring.out;
    EXPECT_TRUE(reported(restoring.out, "refused").empty()) << restoring.out;
    EXPECT_FALSE(reported(restoring.out, "restored").empty()) << "every scenario sets properties at least";
    Device back = shownAfter(restoring);

    auto checking = runOn(back, restoreTool({"--check"}));
    EXPECT_EQ(checking.exitStatus, 0) << checking.out;
    EXPECT_TRUE(reported(checking.out, "differs").empty()) << checking.out;

    // What restore reports as not restorable is left out of the comparison, so restore could
    // excuse itself from anything. The loop at the end closes that gap by allowing only ro.
    // properties and the cache drop.
    std::set<std::string> notRestorable = reported(restoring.out, "not restorable");
    EXPECT_EQ(differences(saved, back, notRestorable), std::vector<std::string>{}) << restoring.out;
    // Only what cannot be written back is left: ro. properties (back at the
    // next boot) and the cache drop, an action.
    for (const std::string& name : notRestorable) {
        EXPECT_TRUE(name.starts_with("property ro.") || name == "/proc/sys/vm/drop_caches") << name;
    }
}

// Crosses 7 devices with 6 scenarios, which makes 42 cases. The last scenario mixes both tools and
// runs thorq twice, so restore must return to the saved values and not to those of the run before.
std::vector<RoundTripCase> roundTrips() {
    std::vector<Scenario> scenarios{
        {"game", {thorq({"--game"})}},
        {"daytoday", {thorq({"--daytoday"})}},
        {"efficiency", {thorq({"--efficiency"})}},
        {"touch", {kov({"-touch"})}},
        {"lockfps", {kov({"-lockfps"})}},
        {"all_in_a_row", {thorq({"--game"}), kov({"-touch"}), kov({"-lockfps"}), thorq({"--efficiency"})}},
    };
    std::vector<RoundTripCase> cases;
    for (const char* name : {"mediatek", "qualcomm", "exynos", "unisoc", "tensor", "generic", "bare"}) {
        for (const Scenario& scenario : scenarios) cases.push_back({name, scenario});
    }
    return cases;
}

// Names each case after its device and scenario, such as `qualcomm_game`. googletest needs these
// names to be unique.
INSTANTIATE_TEST_SUITE_P(EveryDevice, RestoreRoundTrip, testing::ValuesIn(roundTrips()),
                         [](const auto& info) { return info.param.device + "_" + info.param.scenario.name; });

// `dev` with its state saved, then `run` applied: the device saved, and after the run.
std::pair<Device, Device> savedThenRun(const Device& dev, const sandbox::RunOptions& run) {
    // Uses EXPECT because googletest's ASSERT macros return without a value and so cannot stand in
    // a function that returns one. A failed save is recorded, but the steps after it still run.
    auto saving = runOn(dev, restoreTool({"--save"}));
    EXPECT_EQ(saving.exitStatus, 0);
    Device saved = shownAfter(saving);
    auto result = runOn(saved, run);
    EXPECT_EQ(result.exitStatus, 0);
    return {saved, shownAfter(result)};
}

std::string savedText(const Device& dev) { return dev.read(savedFile); }

class Restore : public SandboxTest {};

// One write is made to fail while the others work. Restore must name the file, carry on with the
// rest and end with status 1.
TEST_F(Restore, ARefusedWriteIsReportedAndTheRestGoesOn) {
    auto [saved, tuned] = savedThenRun(device("mediatek"), thorq({"--game"}));
    auto options = restoreTool({});
    // Makes the write to this one file fail with EINVAL, which the report then shows as "Invalid
    // argument".
    options.faults = {Fault{Fault::Kind::WriteError, "/proc/sys/vm/swappiness", "EINVAL"}};
    auto result = runOn(tuned, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(reported(result.out, "refused"), (std::set<std::string>{"/proc/sys/vm/swappiness"})) << result.out;
    // Pins the exact line, with the spaces that pad the kind to its column; `reported` strips
    // those, so the check above would not notice a change in them.
    EXPECT_NE(result.out.find("refused         /proc/sys/vm/swappiness: Invalid argument\n"), std::string::npos);
    // The -P of the fault narrows the trace; the tree shows the rest went back.
    Device back = shownAfter(result);
    EXPECT_EQ(back.read("/proc/sys/vm/dirty_ratio"), saved.read("/proc/sys/vm/dirty_ratio"));
    // The tuned value is still in place, which shows the failure was real and not just reported.
    EXPECT_NE(back.read("/proc/sys/vm/swappiness"), saved.read("/proc/sys/vm/swappiness"));
    ASSERT_FALSE(lines(result.out).empty());
    // The last line is the summary and begins with the number restored, so a start of "0 restored"
    // would mean the run gave up after the failure.
    EXPECT_FALSE(lines(result.out).back().starts_with("0 restored")) << result.out;
}

// The content "<truncated>" is a marker and not file text: the test replaces it with the first
// half of a real saved state.
struct BadFile {
    const char* name;
    std::string content;
    std::string message;  // part of the error
};
void PrintTo(const BadFile& row, std::ostream* os) { *os << row.name; }

class RestoreBadFile : public SandboxParamTest<BadFile> {};

// A state file that cannot be read in full must stop the run before its first change, because
// acting on the good lines would leave the device half put back.
TEST_P(RestoreBadFile, IsRefusedWholeAndChangesNothing) {
    const BadFile& c = GetParam();
    auto [saved, tuned] = savedThenRun(device("qualcomm"), kov({"-touch"}));
    std::string good = saved.read(savedFile);
    // Cutting a real state in half, say 3000 of 6000 bytes, loses the closing `end` line while the
    // lines before the cut stay well formed.
    std::string content = c.content == "<truncated>" ? good.substr(0, good.size() / 2) : c.content;
    Device dev = tuned.file(savedFile, content, 0600);
    for (const char* mode : {"", "--check"}) {
        // The plain mode has to become an empty argument list; passing the empty string on would
        // give restore an argument of its own.
        auto result = runOn(
            dev, restoreTool(std::string(mode).empty() ? std::vector<std::string>{} : std::vector<std::string>{mode}));
        EXPECT_EQ(result.exitStatus, 2) << mode;
        EXPECT_EQ(result.out, "") << mode;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
        EXPECT_EQ(lines(result.err).size(), 1u) << "one clear error: " << result.err;
        EXPECT_TRUE(result.changes().empty());
        // Properties and settings are compared apart from the files, against the device as it was
        // handed to the run.
        EXPECT_EQ(result.after.properties, dev.properties);
        EXPECT_EQ(result.after.settings, dev.settings);
        // Setting a property to the value it already has would leave the device equal, so the
        // trace is searched for setprop as well. Reading with getprop is allowed.
        for (const std::string& call : result.calls) EXPECT_FALSE(call.starts_with("setprop")) << call;
    }
}

// The number after `end` counts the entries. In "corrupt" it is right, 2 for two lines after the
// comment, so the garbage line itself must be caught; in "wrong_count" every line is fine but 7 is
// claimed for one entry. The binary row gives its length, 10, because the string would otherwise
// stop at the first zero byte, after 7. Its literal is split after \x7f because the E that follows
// would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Files, RestoreBadFile,
    testing::Values(BadFile{"empty", "", "empty"}, BadFile{"truncated", "<truncated>", ""},
                    BadFile{"binary",
                            std::string("\x7f"
                                        "ELF\x02\x01\x01\0\0\0",
                                        10),
                            "binary"},
                    BadFile{"corrupt", "# saved by restore --save\nfile /sys/x 1\ngarbage here\nend 2\n", "corrupt"},
                    BadFile{"no_end_line", "# saved by restore --save\nfile /proc/sys/vm/swappiness 60\\n\n",
                            "cut short"},
                    BadFile{"wrong_count", "file /proc/sys/vm/swappiness 60\\n\nend 7\n", "corrupt"}),
    [](const auto& info) { return std::string(info.param.name); });

// The state file decides values, not targets: a name outside the tools' own set must not be
// written, however well formed its line is.
TEST_F(Restore, WritesOnlyTheToolsOwnTargetsWhateverTheFileNames) {
    // Puts a real file where the tampered state will point, so a wrong write would show as changed
    // content.
    Device dev = device("qualcomm").file("/data/adb/magisk.db", "the manager's own\n", 0600);
    auto [saved, tuned] = savedThenRun(dev, thorq({"--game"}));
    std::string text = savedText(saved);
    // A tampered file: files outside the set, a property and setting the
    // tools never touch, a name holding shell characters.
    std::string extra =
        "file /data/adb/magisk.db replaced\n"
        "file /data/adb/service.d/evil.sh #!/system/bin/sh\\nreboot\\n\n"
        "file /proc/sys/kernel/core_pattern |/data/local/tmp/x\n"
        "prop persist.sys.usb.config adb\n"
        "prop persist.x;touch$IFS/data/pwned0 1\n"
        "setting secure/adb_enabled 1\n";
    // The closing count has to match the entries or the whole file would be refused as corrupt and
    // the test would never reach the single lines. Six lines are added, so `end 40` would become
    // `end 46`.
    std::size_t endLine = text.rfind("end ");
    int count = std::stoi(text.substr(endLine + 4));
    text = text.substr(0, endLine) + extra + "end " + std::to_string(count + 6) + "\n";
    auto result = runOn(tuned.file(savedFile, text, 0600), restoreTool({}));
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    std::set<std::string> refused = reported(result.out, "refused");
    EXPECT_TRUE(refused.contains("/data/adb/magisk.db")) << result.out;
    EXPECT_TRUE(refused.contains("property persist.sys.usb.config")) << result.out;
    EXPECT_TRUE(refused.contains("property persist.x;touch$IFS/data/pwned0")) << result.out;
    EXPECT_TRUE(refused.contains("setting secure/adb_enabled")) << result.out;
    // These two paths do not exist on the device, so they are reported as not present instead of
    // refused. Restore must not create them either.
    std::set<std::string> absent = reported(result.out, "not present");
    EXPECT_TRUE(absent.contains("/data/adb/service.d/evil.sh")) << result.out;
    EXPECT_TRUE(absent.contains("/proc/sys/kernel/core_pattern")) << result.out;
    Device back = shownAfter(result);
    EXPECT_EQ(back.read("/data/adb/magisk.db"), "the manager's own\n");
    EXPECT_EQ(back.find("/data/adb/service.d/evil.sh"), nullptr);
    // The file appears only if the property name reaches a shell: `;` would end the command there,
    // and `$IFS` would expand to the blank between touch and its path.
    EXPECT_EQ(back.find("/data/pwned0"), nullptr);
    EXPECT_FALSE(back.properties.contains("persist.sys.usb.config"));
    EXPECT_FALSE(back.settings.contains("secure/adb_enabled"));
    // The rest of the state still went back.
    EXPECT_EQ(back.read("/proc/sys/vm/swappiness"), saved.read("/proc/sys/vm/swappiness"));
}

// The property is one that kov sets, so restore accepts it and really passes the value on. That
// makes this a test of how setprop is called, not of what is refused.
TEST_F(Restore, AValueHoldingShellCharactersReachesSetpropAsData) {
    auto [saved, tuned] = savedThenRun(device("qualcomm"), kov({"-touch"}));
    std::string text = savedText(saved);
    // Each way to start a command has its own file, so a failure shows which one got through. The
    // quotes at the end would also break a value that was merely wrapped in quotes.
    const std::string hostile = "420; touch /data/pwned1 $(touch /data/pwned2) `touch /data/pwned3` \"'";
    // An unset property is saved as its name, a space and nothing more. The line is replaced and
    // not added, so the count in the closing line still holds.
    std::string line = "prop persist.sys.display_density \n";
    ASSERT_NE(text.find(line), std::string::npos) << "saved as unset";
    text.replace(text.find(line), line.size(), "prop persist.sys.display_density " + sandbox::escape(hostile) + "\n");
    auto result = runOn(tuned.file(savedFile, text, 0600), restoreTool({}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    Device back = shownAfter(result);
    EXPECT_EQ(back.properties.at("persist.sys.display_density"), hostile);
    for (const char* pwned : {"/data/pwned1", "/data/pwned2", "/data/pwned3"}) EXPECT_EQ(back.find(pwned), nullptr);
    // Calls are recorded with tabs between the arguments, so this exact match proves the value
    // arrived as one argument with nothing split off or expanded.
    EXPECT_NE(std::find(result.calls.begin(), result.calls.end(), "setprop\tpersist.sys.display_density\t" + hostile),
              result.calls.end())
        << "one argument, as it stands";
}

TEST_F(Restore, AStateSavedOnAnotherPhoneIsRefusedUnlessAskedAndThenKeepsToThisCpusRange) {
    auto savedOnMediatek = runOn(device("mediatek"), restoreTool({"--save"}));
    std::string mediatekState = shownAfter(savedOnMediatek).read(savedFile);
    Device qualcomm = device("qualcomm");
    auto ownSave = runOn(qualcomm, restoreTool({"--save"}));
    // What this phone's own save would hold, kept as the list of files that restore may write once
    // the other phone's state is accepted.
    Device ownState = sandbox::parseDevice(shownAfter(ownSave).read(savedFile), "own");
    // The phone is tuned first and given the MediaTek state afterwards, so there are changed
    // values to put back but no state of its own to fall back on.
    Device tuned = shownAfter(runOn(qualcomm, thorq({"--game"}))).file(savedFile, mediatekState, 0600);
    // Reading is refused like writing: a --check against another phone's values would list
    // differences that mean nothing.
    for (const char* mode : {"", "--check"}) {
        auto refused = runOn(tuned, restoreTool(*mode ? std::vector<std::string>{mode} : std::vector<std::string>{}));
        EXPECT_EQ(refused.exitStatus, 2) << mode;
        ASSERT_EQ(lines(refused.err).size(), 1u) << refused.err;
        EXPECT_NE(refused.err.find("another phone"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("\"k85v1_64\""), std::string::npos) << "the saved phone: " << refused.err;
        EXPECT_NE(refused.err.find("\"msmnile\""), std::string::npos) << "this phone: " << refused.err;
        EXPECT_NE(refused.err.find("nothing was changed"), std::string::npos) << refused.err;
        EXPECT_TRUE(refused.changes().empty());
        EXPECT_EQ(refused.out, "");
    }

    // With the option the foreign state is used, but line by line. What this phone lacks is
    // reported as not present, and that does not count as a failure.
    auto result = runOn(tuned, restoreTool({"--other-phone"}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_TRUE(reported(result.out, "refused").empty()) << result.out;
    EXPECT_TRUE(reported(result.out, "not present").contains("/sys/pnpmgr/install")) << "MediaTek's own driver";
    // Every write went to a file this device's own save would hold.
    for (const Effect& e : result.toolEffects(Effect::Kind::Write)) {
        if (!e.path.starts_with("/sys/") && !e.path.starts_with("/proc/")) continue;
        // The write may have gone through a link, so the path is resolved before it is looked up
        // among the saved files.
        EXPECT_NE(ownState.find(ownState.resolve(e.path)), nullptr) << e.path;
    }
    // MediaTek's policy0 ran to 2000000 kHz; this CPU's own range ends at 1785600.
    const std::string policy = "/sys/devices/system/cpu/cpufreq/policy0/";
    // Makes sure the premise holds: the foreign state really asks for more than this CPU allows.
    ASSERT_EQ(sandbox::parseDevice(mediatekState, "mediatek").read(policy + "scaling_max_freq"), "2000000\n");
    Device back = shownAfter(result);
    long long ceiling = std::stoll(back.read(policy + "cpuinfo_max_freq"));
    // 2000000 lies above 1785600, so the value is reported and not written, and the file keeps a
    // frequency within range. The limit is read from the device after the run.
    EXPECT_LE(std::stoll(back.read(policy + "scaling_max_freq")), ceiling);
    // (Reported by the name the tuner's scan reached it by: cpu0 to cpu3 share policy0.)
    EXPECT_NE(
        result.out.find("/cpufreq/scaling_max_freq: outside this CPU's range 300000..1785600 (saved \"2000000\")"),
        std::string::npos)
        << result.out;
}

// Nothing is tuned between the save and the restore, so any change or any "restored" line would
// mean that restore writes values which are already right.
TEST_F(Restore, OnABareDeviceSavingWorksAndRestoringChangesNothing) {
    auto saving = runOn(device("bare"), restoreTool({"--save"}));
    EXPECT_EQ(saving.exitStatus, 0) << saving.err;
    Device saved = shownAfter(saving);
    auto result = runOn(saved, restoreTool({}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.changes().empty());
    EXPECT_EQ(result.after.properties, saved.properties);
    EXPECT_TRUE(reported(result.out, "restored").empty()) << result.out;
    ASSERT_FALSE(lines(result.out).empty());
    EXPECT_TRUE(lines(result.out).back().starts_with("0 restored, 0 refused")) << result.out;
    // The unchanged device does not prove that nothing was set, since setting an equal value
    // leaves no mark. The calls are therefore limited to those that only read.
    for (const std::string& call : result.calls) {
        // Only reads: getprop's listing of every property, a getprop or settings get.
        EXPECT_TRUE(call == "getprop" || call.starts_with("getprop\t") || call.starts_with("settings\tget\t")) << call;
    }
}

TEST_F(Restore, CheckListsWhatATuningChangedAndChangesNothing) {
    auto [saved, tuned] = savedThenRun(device("qualcomm").file(fpsConfig, "120\n"), kov({"-lockfps"}));
    (void)saved;
    auto result = runOn(tuned, restoreTool({"--check"}));
    // With --check, status 1 means that differences were found; the round trip expects 0 once
    // everything is back.
    EXPECT_EQ(result.exitStatus, 1);
    std::set<std::string> differ = reported(result.out, "differs");
    EXPECT_TRUE(differ.contains("setting system/peak_refresh_rate")) << result.out;
    EXPECT_TRUE(differ.contains("property persist.vendor.dfps.level")) << result.out;
    // The script was absent at the save, so its mere presence counts as a difference.
    EXPECT_TRUE(differ.contains("/data/adb/service.d/.lockfps.sh")) << result.out;
    EXPECT_TRUE(result.changes().empty());
    for (const std::string& call : result.calls) {
        // Only reads: getprop's listing of every property, a getprop or settings get.
        EXPECT_TRUE(call == "getprop" || call.starts_with("getprop\t") || call.starts_with("settings\tget\t")) << call;
    }
}

// The frequency writes of a run to files under `dir`, by whichever name they were made.
std::vector<std::string> writesInto(const RunResult& result, const std::string& dir) {
    // Keeps the order of the writes, which is what the window test is about. Paths are resolved on
    // the device before the run, so a write through a cpu0 link is listed under policy0. `dir`
    // needs its closing slash, or policy1 would match policy10 too.
    std::vector<std::string> found;
    for (const Effect& e : result.toolEffects(Effect::Kind::Write)) {
        std::string path = result.before.resolve(e.path);
        if (path.starts_with(dir) && path.ends_with("_freq")) found.push_back(path + "=" + e.data);
    }
    return found;
}

// A CPU's minimum and maximum are two files written one after the other, so the order decides
// whether the window is valid in between. The test moves it up and then down, because each
// direction needs the opposite order.
TEST_F(Restore, AFrequencyWindowNeverHasItsMinimumAboveItsMaximum) {
    const std::string policy = "/sys/devices/system/cpu/cpufreq/policy0/";
    // A window above the one thorq sets, within the CPU's own range.
    Device dev = device("qualcomm")
                     .file(policy + "cpuinfo_max_freq", "2000000\n")
                     .file(policy + "scaling_min_freq", "1800000\n")
                     .file(policy + "scaling_max_freq", "2000000\n");
    auto [saved, tuned] = savedThenRun(dev, thorq({"--efficiency"}));
    // The tuned maximum must lie below the saved minimum of 1800000. If the two windows
    // overlapped, either order would be valid and the test would prove nothing.
    ASSERT_LT(std::stoll(tuned.read(policy + "scaling_max_freq")), 1800000) << "the window was lowered";
    auto result = runOn(tuned, restoreTool({}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    std::vector<std::string> writes = writesInto(result, policy);
    // Going up, the maximum is raised to 2000000 first; writing the minimum of 1800000 first would
    // put it above the maximum still in force. Comparing the whole list also shows that each file
    // is written just once.
    EXPECT_EQ(writes,
              (std::vector<std::string>{policy + "scaling_max_freq=2000000", policy + "scaling_min_freq=1800000"}));
    // And back down to the tuned window, saved apart: the minimum goes first.
    auto savingTuned = runOn(tuned, restoreTool({"--save", "/data/Thornquarry/tuned.dev"}));
    ASSERT_EQ(savingTuned.exitStatus, 0);
    // `back` comes from a different run than the one that saved tuned.dev, so the file has to be
    // carried over by hand.
    Device back = shownAfter(result).file("/data/Thornquarry/tuned.dev",
                                          shownAfter(savingTuned).read("/data/Thornquarry/tuned.dev"), 0600);
    auto lowered = runOn(back, restoreTool({"/data/Thornquarry/tuned.dev"}));
    EXPECT_EQ(lowered.exitStatus, 0) << lowered.out;
    std::vector<std::string> down = writesInto(lowered, policy);
    ASSERT_EQ(down.size(), 2u);
    // Going down, the new maximum lies below the minimum of 1800000 still in force, so the minimum
    // has to be lowered before it.
    EXPECT_TRUE(down[0].starts_with(policy + "scaling_min_freq=")) << down[0];
}

// The state decides what root later writes, and other apps may be able to change files on shared
// storage. Only the warning is checked here, not whether the save succeeds.
TEST_F(Restore, ASavedStateOnSharedStorageIsWarnedAbout) {
    auto result = runOn(device("bare").dir("/data/media/0"), restoreTool({"--save", "/sdcard/state.dev"}));
    EXPECT_NE(result.err.find("warning: /sdcard/state.dev is on shared storage"), std::string::npos) << result.err;
}

// The other tests rely on the simulated setprop, getprop and settings, so this one runs them by
// themselves to tell a fault in them from one in restore.
TEST_F(Restore, TheStandInsKeepStateAsAndroidsDo) {
    // A script as the tool: what setprop, getprop and settings answer in turn.
    char name[] = "/tmp/thornquarry-standins.XXXXXX";
    // mkstemp writes the final name into the array, so it cannot be a string literal. It also
    // creates the file without execute permission, hence the chmod before the run.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string script =
        "#!/system/bin/sh\n"
        "setprop persist.a 'one two'; getprop persist.a; setprop persist.a ''; getprop persist.a; getprop never.set\n"
        "settings get global k; settings put global k 0.5; settings get global k\n"
        "settings delete global k; settings get global k; settings delete global k\n";
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    // Closed before the run because Linux can refuse to execute a file that is still open for
    // writing.
    close(fd);
    chmod(name, 0755);
    sandbox::RunOptions options;
    options.tool = name;
    auto result = runOn(device("bare"), options);
    unlink(name);
    // Follows the script line by line: the value set, an empty line once it is emptied, another
    // for a property never set, then null, 0.5, one row deleted, null again and no row left to
    // delete. The setprop and put calls print nothing.
    EXPECT_EQ(result.out, "one two\n\n\nnull\n0.5\nDeleted 1 rows\nnull\nDeleted 0 rows\n");
    EXPECT_FALSE(result.after.settings.contains("global/k"));
}

}  // namespace
}  // namespace e2e
