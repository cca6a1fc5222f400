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

const std::string touchScript = "/data/adb/service.d/.touch.sh";
const std::string kovSwitch = "/sys/devices/virtual/input/input2/glove_mode";  // kov -touch sets 0
const std::string thorqFile = "/proc/sys/vm/swappiness";

// The device writes of the tool itself under /sys and /proc.
std::vector<std::string> kernelWrites(const RunResult& result) {
    std::vector<std::string> found;
    for (const Effect& e : result.toolEffects(Effect::Kind::Write)) {
        if (e.path.starts_with("/sys/") || e.path.starts_with("/proc/")) found.push_back(e.path);
    }
    return found;
}

std::vector<std::string> callsOf(const RunResult& result, const std::string& program) {
    return only(result.calls, [&](const std::string& call) { return call.starts_with(program + "\t"); });
}

class RestoreModes : public SandboxTest {
protected:
    // Qualcomm saved, then tuned by thorq --game and kov -touch.
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped()) return;
        auto saving = runOn(device("qualcomm"), restoreTool({"--save"}));
        ASSERT_EQ(saving.exitStatus, 0) << saving.err;
        saved = sandbox::kernelView(saving);
        tuned = saved;
        for (const auto& run : {thorq({"--game"}), kov({"-touch"})}) {
            auto result = runOn(tuned, run);
            ASSERT_EQ(result.exitStatus, 0) << result.err;
            tuned = sandbox::kernelView(result);
        }
        ASSERT_NE(tuned.read(thorqFile), saved.read(thorqFile));
        ASSERT_NE(tuned.read(kovSwitch), saved.read(kovSwitch));
        ASSERT_NE(tuned.find(touchScript), nullptr);
    }
    Device saved, tuned;
};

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
    EXPECT_FALSE(set.empty()) << result.out;
    for (const std::string& call : set) EXPECT_TRUE(call.starts_with("setprop\tpersist.sys.game.")) << call;
    Device back = sandbox::kernelView(result);
    EXPECT_EQ(back.properties.at("persist.sys.display_density"), "420") << "kov's, left as it is";
    EXPECT_EQ(back.settings, tuned.settings);
    EXPECT_NE(back.find(touchScript), nullptr);
}

TEST_F(RestoreModes, PersistentPutsBackSettingsPersistPropertiesAndBootScriptsOnly) {
    auto result = runOn(tuned, restoreTool({"--persistent"}));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(kernelWrites(result), std::vector<std::string>{});
    Device back = sandbox::kernelView(result);
    EXPECT_EQ(back.find(touchScript), nullptr) << "absent when saved";
    EXPECT_EQ(back.settings, saved.settings);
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
    Device state = sandbox::parseDevice(sandbox::kernelView(result).read(snapshot), "snapshot");
    EXPECT_TRUE(state.properties.empty());
    EXPECT_TRUE(state.settings.empty());
    EXPECT_TRUE(state.absent.empty()) << "no boot script";
    EXPECT_EQ(state.identity.at("ro.product.device"), "msmnile");
    EXPECT_EQ(state.read(thorqFile), tuned.read(thorqFile));
    EXPECT_EQ(state.find(kovSwitch), nullptr) << "kov's";
    // And it puts the tuner's kernel files back as they were at the snapshot.
    auto again = runOn(sandbox::kernelView(runOn(sandbox::kernelView(result), thorq({"--efficiency"}))),
                       restoreTool({"--only", "thorq", "--kernel", snapshot}));
    EXPECT_EQ(again.exitStatus, 0) << again.out;
    EXPECT_EQ(sandbox::kernelView(again).read(thorqFile), tuned.read(thorqFile));
}

struct BadUsage {
    std::vector<std::string> args;
    std::string problem;  // the line that names it
};
void PrintTo(const BadUsage& row, std::ostream* os) { *os << testing::PrintToString(row.args); }

class RestoreUsage : public SandboxParamTest<BadUsage> {};

TEST_P(RestoreUsage, NamesTheMistakeAndChangesNothing) {
    auto result = runOn(device("bare"), restoreTool(GetParam().args));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "restore: " + GetParam().problem + "\nTry 'restore --help' for more.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.changes().empty());
    EXPECT_TRUE(result.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RestoreUsage,
    testing::Values(BadUsage{{"--only"}, "--only needs a tool: thorq or kov"},
                    BadUsage{{"--only", "color"}, "--only takes thorq or kov, not 'color'"},
                    BadUsage{{"--persistent", "--kernel"}, "--persistent and --kernel cannot be given together"},
                    BadUsage{{"--save", "--persistent"}, "--save takes everything or --kernel, not --persistent"},
                    BadUsage{{"--save", "--other-phone"}, "--save saves this phone: --other-phone is for putting back"},
                    BadUsage{{"--check", "--save"}, "--save and --check cannot be given together"},
                    BadUsage{{"-"}, "'-' (standard output) is for --save only"},
                    BadUsage{{"--kernel", "a.dev", "b.dev"}, "one FILE only: 'a.dev' and then 'b.dev'"},
                    BadUsage{{"--chek"}, "unknown option '--chek'"}, BadUsage{{"--all"}, "unknown option '--all'"}));

}  // namespace
}  // namespace e2e
