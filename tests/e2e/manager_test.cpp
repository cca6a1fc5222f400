// What the root managers show of the module: the action button's script and
// the module's line in their module list, with quarry and the tools installed
// as the module leaves them.
#include "run_tool.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

using sandbox::Device;

const std::string home = "/data/Thornquarry";
const std::string moduleDir = "/data/adb/modules/thornquarry";
// The description line has to stay last: the Magisk test builds its expected text by replacing
// everything from "description=" to the end of this string.
const std::string moduleProp =
    "id=thornquarry\nname=Thornquarry\nversion=v2.0\nversionCode=200\nauthor=Thornquarry\n"
    "description=Kernel, touch and display tuning\n";

// Reads the whole file in binary so that tool builds are copied byte for byte. A path that can't
// be opened gives an empty string and no error, so a tool that was not built becomes an empty file
// on the device.
std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Has no kept profile, no .conf/auto, no .baseline and neither ksud nor apd. Tests rely on these
// gaps: the first press picks game, descriptions end in "no baseline", and the line goes to
// module.prop unless a test adds a manager's tool.
Device phone() {
    Device dev = device("mediatek");
    dev.file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/color", hostFile(toolBinary("color")), 0755)
        .file(home + "/restore", hostFile(toolBinary("restore")), 0755)
        .file(home + "/quarry", hostFile(toolBinary("quarry")), 0755)
        .dir(home + "/.conf")
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n")
        .file(moduleDir + "/module.prop", moduleProp)
        .file(moduleDir + "/action.sh", hostFile(MODULE_SOURCE_DIR "/action.sh"));
    return dev;
}

// The managers run the module's script with their BusyBox shell: busybox sh
// PATH (the shebang is not used).
sandbox::RunOptions press() {
    sandbox::RunOptions options;
    options.tool = "/usr/bin/busybox";
    options.args = {"sh", moduleDir + "/action.sh"};
    options.shell = "/usr/bin/busybox";
    // Tests of a press read only result.out, so the first line, the last line and the line count
    // all come from this one stream.
    options.mergeOutput = true;
    options.timeoutSeconds = 60;
    // action.sh starts the tools itself, so a device build of them needs its emulator registered
    // inside the sandbox.
    options.deviceBinfmt = toolEmulator();
    return options;
}

// The first matching line wins, and 8 is the length of "profile=": "profile=game" gives "game". A
// file without such a line gives "", and so does an absent one, which reads as "<missing>".
std::string keptProfile(const Device& dev) {
    for (const std::string& line : lines(dev.read(home + "/.conf/quarry"))) {
        if (line.starts_with("profile=")) return line.substr(8);
    }
    return "";
}

std::string descriptionOf(const Device& dev) {
    for (const std::string& line : lines(dev.read(moduleDir + "/module.prop"))) {
        if (line.starts_with("description=")) return line.substr(12);
    }
    return "<none>";
}

using ManagerTest = SandboxTest;

TEST_F(ManagerTest, ThreePressesCycleThroughTheThreeProfilesAndSayEachInWords) {
    Device dev = phone();
    // The fourth press expects game again, which proves that the cycle wraps round after
    // efficiency.
    for (const char* expected : {"game", "daytoday", "efficiency", "game"}) {
        auto result = runOn(dev, press());
        EXPECT_EQ(result.exitStatus, 0) << result.out;
        // Each press starts from the state the last one left. Without this, every press would see
        // a phone with no kept profile and pick game.
        dev = sandbox::kernelView(result);
        EXPECT_EQ(keptProfile(dev), expected);
        std::vector<std::string> shown = lines(result.out);
        // Must be an ASSERT: front() and back() on an empty vector are undefined.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), std::string("Switching to ") + expected + "...");
        EXPECT_EQ(shown.back(), std::string("Done: the kept profile is now ") + expected + ".");
        // It fits the manager's output screen.
        EXPECT_LE(shown.size(), 14u) << result.out;
        EXPECT_NE(result.out.find(std::string("Profile:  ") + expected), std::string::npos) << result.out;
    }
}

// A press is a profile picked by hand, which pauses the automatic mode's
// rules: the output says so when this press paused them, and only then.
struct AutoModeCase {
    const char* name;
    const char* modeFile;  // .conf/auto before the press; nullptr: none
    // True only for a file that goes from held=0 to held=1 with the mode on.
    bool saysPaused;
    // The whole text of .conf/auto after the press, or "<missing>", which is what reading an
    // absent path returns.
    const char* modeAfter;
};
// GoogleTest finds this by argument type and prints the row's name in its messages instead of the
// struct's raw bytes.
void PrintTo(const AutoModeCase& row, std::ostream* os) { *os << row.name; }

class ManagerAutoTest : public SandboxParamTest<AutoModeCase> {};

TEST_P(ManagerAutoTest, APressSaysWhenItPausedTheAutomaticMode) {
    const AutoModeCase& c = GetParam();
    Device dev = phone();
    if (c.modeFile != nullptr) dev.file(home + "/.conf/auto", c.modeFile, 0644);
    auto result = runOn(dev, press());
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    // Names game because the first press on a fresh phone() picks it.
    const std::string paused =
        "The automatic mode is paused: its rules wait while you hold game. quarry auto on, "
        "or Turn on in the module's page, resumes them.";
    std::vector<std::string> shown = lines(result.out);
    // Compares whole lines, so the notice must be a single unwrapped line, and printing it twice
    // fails as well.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), paused), c.saysPaused ? 1 : 0) << result.out;
    EXPECT_LE(shown.size(), 14u) << result.out;
    // With the mode off or never turned on, the press must neither change the file nor create it.
    EXPECT_EQ(sandbox::kernelView(result).read(home + "/.conf/auto"), c.modeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ManagerAutoTest,
    ::testing::Values(
        AutoModeCase{.name = "OnAndRunningItsRules",
                     .modeFile = "mode=on\nheld=0\n",
                     .saysPaused = true,
                     .modeAfter = "mode=on\nheld=1\n"},
        AutoModeCase{.name = "AlreadyPaused",
                     .modeFile = "mode=on\nheld=1\n",
                     .saysPaused = false,
                     .modeAfter = "mode=on\nheld=1\n"},
        AutoModeCase{
            .name = "Off", .modeFile = "mode=off\nheld=0\n", .saysPaused = false, .modeAfter = "mode=off\nheld=0\n"},
        AutoModeCase{.name = "NeverTurnedOn", .modeFile = nullptr, .saysPaused = false, .modeAfter = "<missing>"}),
    [](const ::testing::TestParamInfo<AutoModeCase>& info) { return std::string(info.param.name); });

// Where a root shell finds quarry by name: the module's system/bin, which
// Magisk mounts over /system (KernelSU and APatch only with a mounting
// metamodule), or the links the installer makes in KernelSU's and APatch's
// bin folder, which their su adds to the root shell's PATH (ksud's su.rs and
// apd's apd.rs, add_path_to_env). Where neither leads to the installed
// quarry, the press and the status give the full path to type.
struct ShellNameCase {
    const char* name;
    const char* path;  // where a quarry is found by name; nullptr: nowhere
    bool ours;         // a link to the installed quarry, else another program
    bool saysFullPath;
};
void PrintTo(const ShellNameCase& row, std::ostream* os) { *os << row.name; }

class ManagerShellNameTest : public SandboxParamTest<ShellNameCase> {};

TEST_P(ManagerShellNameTest, WhereNoNameLeadsToTheToolsThePressAndTheStatusSayTheFullPath) {
    const ShellNameCase& c = GetParam();
    const std::string fullPath =
        "Tools:    not on the shell's PATH; run them by full path: /data/Thornquarry/thorq, "
        "/data/Thornquarry/quarry and the others\n";
    Device dev = phone();
    if (c.path != nullptr && c.ours) dev.link(c.path, home + "/quarry");
    if (c.path != nullptr && !c.ours) dev.file(c.path, "#!/system/bin/sh\necho another quarry\n", 0755);
    auto pressed = runOn(dev, press());
    EXPECT_EQ(pressed.exitStatus, 0) << pressed.out;
    EXPECT_EQ(pressed.out.find(fullPath) != std::string::npos, c.saysFullPath) << pressed.out;
    EXPECT_LE(lines(pressed.out).size(), 14u) << pressed.out;
    auto status = runOn(dev, quarry({"status"}));
    EXPECT_EQ(status.out.find(fullPath) != std::string::npos, c.saysFullPath) << status.out;
    // Installed by hand (no module) the user types the full path already.
    auto byHand = runOn(dev.remove(moduleDir), quarry({"status"}));
    EXPECT_EQ(byHand.out.find("Tools:"), std::string::npos) << byHand.out;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ManagerShellNameTest,
    ::testing::Values(
        ShellNameCase{.name = "Nowhere", .path = nullptr, .ours = false, .saysFullPath = true},
        ShellNameCase{.name = "SystemBin", .path = "/system/bin/quarry", .ours = true, .saysFullPath = false},
        ShellNameCase{.name = "KernelSUBin", .path = "/data/adb/ksu/bin/quarry", .ours = true, .saysFullPath = false},
        ShellNameCase{.name = "APatchBin", .path = "/data/adb/ap/bin/quarry", .ours = true, .saysFullPath = false},
        ShellNameCase{
            .name = "AnotherInKernelSUBin", .path = "/data/adb/ksu/bin/quarry", .ours = false, .saysFullPath = true}),
    [](const ::testing::TestParamInfo<ShellNameCase>& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, AFailedPressSaysFailedAndExitsWithQuarrysStatus) {
    Device dev = phone();
    // quarry is still there but the thorq it needs is gone, so the press gets past the script's
    // own check and fails while applying.
    dev.remove(home + "/thorq");
    auto result = runOn(dev, press());
    // The number itself is left open. What matters is that it isn't zero and that the last line
    // and the module's description both repeat it.
    EXPECT_NE(result.exitStatus, 0);
    std::vector<std::string> shown = lines(result.out);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(),
              "Failed: quarry use game ended with exit status " + std::to_string(result.exitStatus) + ".");
    Device after = sandbox::kernelView(result);
    EXPECT_EQ(keptProfile(after), "");
    // The module list says so too.
    EXPECT_EQ(descriptionOf(after),
              "■ no profile kept · last apply failed (exit " + std::to_string(result.exitStatus) + ") · no baseline");
}

TEST_F(ManagerTest, WithoutQuarryThePressSaysWhatIsMissing) {
    Device dev = phone();
    dev.remove(home + "/quarry");
    auto result = runOn(dev, press());
    EXPECT_EQ(result.exitStatus, 1);
    // Matches the entire output, so "Switching to" must not be printed before the check for
    // quarry.
    EXPECT_EQ(result.out, "Failed: /data/Thornquarry/quarry is missing. Install the module again.\n");
}

// A stand-in for the manager's tool: logs the module it was given and its
// arguments, and exits with `status`.
std::string managerTool(const std::string& variable, int status) {
    // The script appends to its own path plus ".log", so /data/adb/ksud writes /data/adb/ksud.log.
    // It logs before it exits, which lets a refused call still be seen. "$*" joins the arguments
    // with spaces, so the log doesn't show where one argument ends and the next begins.
    return "#!/system/bin/sh\nprintf '%s|%s\\n' \"$" + variable + "\" \"$*\" >> \"$0.log\"\nexit " +
           std::to_string(status) + "\n";
}

TEST_F(ManagerTest, OnMagiskTheDescriptionLineOfModulePropIsReplacedAndEveryOtherLineKept) {
    Device dev = phone().file(home + "/.baseline", "end 0\n", 0600);
    auto result = runOn(dev, quarry({"use", "game"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device after = sandbox::kernelView(result);
    // game leaves the thermal zones disabled, and quarry use started the guard's daemon.
    EXPECT_EQ(descriptionOf(after), "▶ game · thermal zones off, guard watching · baseline saved");
    std::string expected = moduleProp;
    expected.replace(expected.find("description="), std::string::npos,
                     "description=▶ game · thermal zones off, guard watching · baseline saved\n");
    EXPECT_EQ(after.read(moduleDir + "/module.prop"), expected);
    EXPECT_EQ(after.find(moduleDir + "/module.prop")->mode, 0644u);
}

TEST_F(ManagerTest, OnKernelSUKsudGetsTheLineWithTheModuleInItsEnvironment) {
    Device dev = phone().file("/data/adb/ksud", managerTool("KSU_MODULE", 0), 0755);
    auto result = runOn(dev, quarry({"use", "efficiency"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device after = sandbox::kernelView(result);
    EXPECT_EQ(after.read("/data/adb/ksud.log"),
              "thornquarry|module config set override.description ▶ efficiency · no baseline\n");
    // Once ksud has accepted the line, module.prop must stay byte for byte as installed.
    EXPECT_EQ(after.read(moduleDir + "/module.prop"), moduleProp);
}

TEST_F(ManagerTest, AnOlderKsudThatRefusesLeavesItToModuleProp) {
    Device dev = phone().file("/data/adb/ksud", managerTool("KSU_MODULE", 1), 0755);
    auto result = runOn(dev, quarry({"use", "daytoday"}));
    // ksud's refusal must not make quarry itself fail.
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device after = sandbox::kernelView(result);
    // The log's existence shows ksud was really called, so the description below is a fallback and
    // not the only route tried.
    EXPECT_NE(after.read("/data/adb/ksud.log"), "<missing>");
    EXPECT_EQ(descriptionOf(after), "▶ daytoday · no baseline");
}

TEST_F(ManagerTest, OnAPatchApdGetsTheLineWithItsOwnVariable) {
    Device dev = phone().file("/data/adb/apd", managerTool("AP_MODULE", 0), 0755);
    auto result = runOn(dev, quarry({"use", "game"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device after = sandbox::kernelView(result);
    EXPECT_EQ(after.read("/data/adb/apd.log"),
              "thornquarry|module config set override.description ▶ game · thermal zones off, guard watching · no "
              "baseline\n");
    EXPECT_EQ(after.read(moduleDir + "/module.prop"), moduleProp);
}

}  // namespace
}  // namespace e2e
