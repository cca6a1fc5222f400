// restore's narrower modes: one tool's targets (--only), what outlives a
// reboot (--persistent), kernel files alone (--kernel); as quarry and the
// module's undo call them.
#include "restore_report.hpp"
#include "run_tool.hpp"

#include <algorithm>

namespace e2e {
namespace {

using sandbox::Device;
using sandbox::Effect;
using sandbox::RunResult;

// Checks restore when it is told to handle only part of the saved state. SetUp saves a simulated
// Qualcomm device and tunes it with two tools, and the RestoreModes tests start from that tuned
// device: what a mode covers must end up equal to `saved`, and what it leaves out must stay equal
// to `tuned`. The traced writes and calls are checked as well, because an end state alone cannot
// show a needless write or a needless question. The RestoreUsage rows give bad arguments on a bare
// device and expect a refusal before anything is called.
const std::string touchScript = "/data/adb/service.d/.touch.sh";
const std::string kovSwitch = "/sys/devices/virtual/input/input2/glove_mode";  // kov -touch sets 0
const std::string thorqFile = "/proc/sys/vm/swappiness";

// The device writes of the tool itself under /sys and /proc.
std::vector<std::string> kernelWrites(const RunResult& result) {
    // Keeps the order and the repeats of the trace, so comparing the result with an empty vector
    // proves there was no such write at all, not merely that the values ended up equal.
    std::vector<std::string> found;
    for (const Effect& e : result.toolEffects(Effect::Kind::Write)) {
        if (e.path.starts_with("/sys/") || e.path.starts_with("/proc/")) found.push_back(e.path);
    }
    return found;
}

// A call is recorded as the program and its arguments joined by tabs. The tab in the prefix keeps
// a longer program name from matching, and it also means that a call without arguments, such as a
// bare `getprop`, is not in the list.
std::vector<std::string> callsOf(const RunResult& result, const std::string& program) {
    return only(result.calls, [&](const std::string& call) { return call.starts_with(program + "\t"); });
}

class RestoreModes : public SandboxTest {
protected:
    // Qualcomm saved, then tuned by thorq --game and kov -touch.
    void SetUp() override {
        SandboxTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be asked about
        // here, or the tools would be run all the same.
        if (IsSkipped()) return;
        auto saving = runOn(device("qualcomm"), restoreTool({"--save"}));
        ASSERT_EQ(saving.exitStatus, 0) << saving.err;
        // This view already contains the state file that --save wrote, which is how the later
        // restores find it without being given a path.
        saved = sandbox::kernelView(saving);
        tuned = saved;
        // The runs are chained: kov starts from the device thorq left, so `tuned` carries the
        // effects of both.
        for (const auto& run : {thorq({"--game"}), kov({"-touch"})}) {
            auto result = runOn(tuned, run);
            ASSERT_EQ(result.exitStatus, 0) << result.err;
            tuned = sandbox::kernelView(result);
        }
        // Guards for the tests below. If tuning had left these values as saved, "put back" and
        // "left alone" would look the same and the comparisons would pass without proving
        // anything.
        ASSERT_NE(tuned.read(thorqFile), saved.read(thorqFile));
        ASSERT_NE(tuned.read(kovSwitch), saved.read(kovSwitch));
        ASSERT_NE(tuned.find(touchScript), nullptr);
    }
    Device saved, tuned;
};

// The two options narrow each other: only what is both thorq's and a kernel file goes back. So
// each kind left out is checked too: kov's kernel file, a boot script, the properties and the
// settings.
TEST_F(RestoreModes, OnlyThorqKernelPutsBackTheTunersKernelFilesAndNothingElse) {
    auto result = runOn(tuned, restoreTool({"--only", "thorq", "--kernel"}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    Device back = sandbox::kernelView(result);
    EXPECT_EQ(back.read(thorqFile), saved.read(thorqFile));
    EXPECT_EQ(back.read(kovSwitch), tuned.read(kovSwitch)) << "kov's own switch is left as it is";
    EXPECT_NE(back.find(touchScript), nullptr) << "a boot script is not a kernel file";
    EXPECT_EQ(back.properties, tuned.properties);
    EXPECT_EQ(back.settings, tuned.settings);
    // Only the phone's identity is asked for.
    EXPECT_EQ(callsOf(result, "getprop"),
              (std::vector<std::string>{"getprop\tro.product.device", "getprop\tro.serialno"}));
    EXPECT_EQ(callsOf(result, "settings"), std::vector<std::string>{});
    EXPECT_EQ(result.out.find("not in the saved state"), std::string::npos) << result.out;
}

TEST_F(RestoreModes, OnlyThorqPersistentPutsBackTheTunersPersistPropertiesAlone) {
    auto result = runOn(tuned, restoreTool({"--only", "thorq", "--persistent"}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(kernelWrites(result), std::vector<std::string>{});
    std::vector<std::string> set = callsOf(result, "setprop");
    // The loop below would pass on an empty list, so this makes sure at least one property was
    // really put back.
    EXPECT_FALSE(set.empty()) << result.out;
    for (const std::string& call : set) EXPECT_TRUE(call.starts_with("setprop\tpersist.sys.game.")) << call;
    Device back = sandbox::kernelView(result);
    // `at` throws when the property is missing, so a restore that removed it would fail here too.
    EXPECT_EQ(back.properties.at("persist.sys.display_density"), "420") << "kov's, left as it is";
    EXPECT_EQ(back.settings, tuned.settings);
    EXPECT_NE(back.find(touchScript), nullptr);
}

TEST_F(RestoreModes, PersistentPutsBackSettingsPersistPropertiesAndBootScriptsOnly) {
    auto result = runOn(tuned, restoreTool({"--persistent"}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(kernelWrites(result), std::vector<std::string>{});
    Device back = sandbox::kernelView(result);
    // The script did not exist when the state was saved, so putting it back means deleting it.
    EXPECT_EQ(back.find(touchScript), nullptr) << "absent when saved";
    EXPECT_EQ(back.settings, saved.settings);
    // Compared through propertyOf because a property unset at the save can be present but empty
    // afterwards, and the two count as equal.
    EXPECT_EQ(propertyOf(back, "persist.sys.display_density"), propertyOf(saved, "persist.sys.display_density"));
    for (const std::string& call : callsOf(result, "setprop")) {
        EXPECT_TRUE(call.starts_with("setprop\tpersist.")) << call;
    }
    EXPECT_EQ(back.properties.at("debug.sf.latch_unsignaled"), tuned.properties.at("debug.sf.latch_unsignaled"))
        << "not persistent: gone with the next reboot anyway";
    // A reboot's work is left to the reboot: no ro. property is even mentioned.
    EXPECT_EQ(result.out.find("property ro."), std::string::npos) << result.out;
}

TEST_F(RestoreModes, SaveOnlyThorqKernelReadsNoPropertyOrSetting) {
    const std::string snapshot = "/data/Thornquarry/.run/snapshot.dev";
    auto result = runOn(tuned.dir("/data/Thornquarry/.run", 0700),
                        restoreTool({"--save", "--only", "thorq", "--kernel", snapshot}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(callsOf(result, "getprop"),
              (std::vector<std::string>{"getprop\tro.product.device", "getprop\tro.serialno"}));
    EXPECT_EQ(callsOf(result, "settings"), std::vector<std::string>{});
    EXPECT_EQ(result.commands(), std::vector<std::string>{}) << "no shell either";
    // The snapshot is parsed back into a device, so the checks below look at what was stored and
    // not at what the tool said about it.
    Device state = sandbox::parseDevice(sandbox::kernelView(result).read(snapshot), "snapshot");
    EXPECT_TRUE(state.properties.empty());
    EXPECT_TRUE(state.settings.empty());
    EXPECT_TRUE(state.absent.empty()) << "no boot script";
    EXPECT_EQ(state.identity.at("ro.product.device"), "msmnile");
    // The snapshot is taken from the tuned device, so it holds the tuned value and not the one in
    // the default state file.
    EXPECT_EQ(state.read(thorqFile), tuned.read(thorqFile));
    EXPECT_EQ(state.find(kovSwitch), nullptr) << "kov's";
    // And it puts the tuner's kernel files back as they were at the snapshot.
    auto again = runOn(sandbox::kernelView(runOn(sandbox::kernelView(result), thorq({"--efficiency"}))),
                       restoreTool({"--only", "thorq", "--kernel", snapshot}));
    EXPECT_EQ(again.exitStatus, 0) << again.out;
    // SetUp made sure that `tuned` and `saved` differ here, so a restore that read the default
    // state file in place of the named snapshot would fail this line.
    EXPECT_EQ(sandbox::kernelView(again).read(thorqFile), tuned.read(thorqFile));
}

// The refresh rate alone, as quarry puts back what a profile's refresh_hz
// set: kov's rate properties and refresh-rate settings go back; the rest of
// kov's lock (its fixed properties, its boot script), its touch settings and
// the tuner's files stay as they are.
TEST_F(RestoreModes, OnlyRefreshPutsBackTheRatePropertiesAndSettingsAlone) {
    const std::string fpsScript = "/data/adb/service.d/.lockfps.sh";
    const std::vector<std::string> rateSettings{"system/peak_refresh_rate", "system/min_refresh_rate",
                                                "system/user_refresh_rate"};
    // Works on a copy, so `tuned` stays as SetUp left it for the comparisons at the end.
    auto locking = runOn(Device(tuned).file("/data/Thornquarry/.conf/fps", "90\n"), kov({"-lockfps"}));
    ASSERT_EQ(locking.exitStatus, 0) << locking.err;
    Device locked = sandbox::kernelView(locking);
    // Proves the lock took hold: the 90 from the config file reached both a setting and a
    // property, so there is something to put back.
    ASSERT_EQ(locked.settings.at("system/peak_refresh_rate"), "90");
    ASSERT_EQ(propertyOf(locked, "debug.choreographer.fps"), "90");

    auto result = runOn(locked, restoreTool({"--only", "refresh"}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(kernelWrites(result), std::vector<std::string>{});
    Device back = sandbox::kernelView(result);
    for (const std::string& key : rateSettings) {
        auto was = saved.settings.find(key);
        auto now = back.settings.find(key);
        // A missing key is compared as "null", the answer `settings get` gives for an unset one,
        // so a setting that was unset at the save may be missing again now.
        EXPECT_EQ(now == back.settings.end() ? "null" : now->second, was == saved.settings.end() ? "null" : was->second)
            << key;
    }
    for (const char* name : {"debug.choreographer.fps", "persist.vendor.dfps.level"})
        EXPECT_EQ(propertyOf(back, name), propertyOf(saved, name)) << name;
    // An ro.* property keeps its first value until the reboot (init's property
    // service refuses a change: system/core/init/property_service.cpp), and
    // restore says so.
    EXPECT_NE(result.out.find("not restorable  property ro.sf.frame_rate: ro. properties are set once per boot"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("ro.vendor.dfps.enable"), std::string::npos) << "kov's fixed properties are not the rate";
    EXPECT_NE(back.find(fpsScript), nullptr) << "kov's lock stays installed";
    EXPECT_NE(back.find(touchScript), nullptr);
    EXPECT_EQ(back.read(kovSwitch), tuned.read(kovSwitch));
    EXPECT_EQ(back.read(thorqFile), tuned.read(thorqFile));
    // Walks the settings of the locked device, so one that restore deleted by mistake is noticed
    // as well as one it changed.
    for (const auto& [key, value] : locked.settings) {
        if (std::find(rateSettings.begin(), rateSettings.end(), key) == rateSettings.end()) {
            EXPECT_EQ(back.settings.at(key), value) << key;
        }
    }
    for (const std::string& call : callsOf(result, "settings"))
        EXPECT_TRUE(call.find("_refresh_rate") != std::string::npos) << call;
}

// `problem` is compared as the whole text between "restore: " and the closing hint, so a row must
// match the message to the letter.
struct BadUsage {
    std::vector<std::string> args;
    std::string problem;  // the line that names it
};
// googletest calls this to show a row in a failure; without it the struct would be printed as raw
// bytes.
void PrintTo(const BadUsage& row, std::ostream* os) { *os << testing::PrintToString(row.args); }

class RestoreUsage : public SandboxParamTest<BadUsage> {};

// Status 2 stands for a run that stopped before doing anything, unlike 1, which reports trouble
// met on the way. The empty call list shows that the arguments are judged before the phone is even
// asked for its identity.
TEST_P(RestoreUsage, NamesTheMistakeAndChangesNothing) {
    auto result = runOn(device("bare"), restoreTool(GetParam().args));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "restore: " + GetParam().problem + "\nTry 'restore --help' for more.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.changes().empty());
    EXPECT_TRUE(result.calls.empty());
}

// The message does not follow the order typed: `--check --save` is still answered with "--save and
// --check". In the two-file row --kernel is valid by itself, so the second name is the mistake.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RestoreUsage,
    testing::Values(BadUsage{{"--only"}, "--only needs a tool: thorq, kov or refresh"},
                    BadUsage{{"--only", "color"}, "--only takes thorq, kov or refresh, not 'color'"},
                    BadUsage{{"--persistent", "--kernel"}, "--persistent and --kernel cannot be given together"},
                    BadUsage{{"--save", "--persistent"}, "--save takes everything or --kernel, not --persistent"},
                    BadUsage{{"--save", "--other-phone"}, "--save saves this phone: --other-phone is for putting back"},
                    BadUsage{{"--check", "--save"}, "--save and --check cannot be given together"},
                    BadUsage{{"-"}, "'-' (standard output) is for --save only"},
                    BadUsage{{"--kernel", "a.dev", "b.dev"}, "one FILE only: 'a.dev' and then 'b.dev'"},
                    BadUsage{{"--chek"}, "unknown option '--chek'"}, BadUsage{{"--all"}, "unknown option '--all'"}));

}  // namespace
}  // namespace e2e
