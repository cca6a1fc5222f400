// The root-module zip: its contents, and its install, upgrade, recovery
// install and removal, each run in the device sandbox with stand-ins of our
// own for the manager's installer variables and functions.
#include "run_tool.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sandbox::Device;

const std::string modulePath = "/data/adb/modules_update/thornquarry";
const std::string home = "/data/Thornquarry";
const std::string undoScript = "/data/adb/service.d/.thornquarry-undo.sh";
const std::vector<std::string> tools{"thorq", "kov", "color", "restore", "quarry"};

struct Entry {
    std::string content;
    mode_t mode;
};

// The zip's files by name, as `cmake -E tar` unpacks them.
std::map<std::string, Entry> unpack(const std::string& zip) {
    char name[] = "/tmp/thornquarry-module.XXXXXX";
    fs::path dir = mkdtemp(name);
    std::string command = "cd '" + dir.string() + "' && '" + CMAKE_COMMAND + "' -E tar xf '" + zip + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, Entry> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        struct stat st {};
        stat(entry.path().c_str(), &st);
        files[fs::relative(entry.path(), dir).string()] = {bytes.str(), static_cast<mode_t>(st.st_mode & 07777)};
    }
    fs::remove_all(dir);
    return files;
}

const std::map<std::string, Entry>& moduleFiles() {
    static const std::map<std::string, Entry> files = unpack(MODULE_ZIP);
    return files;
}

// The manager's side of an install, as its documentation describes it: the
// zip extracted into MODPATH with default modes, its variables set, its
// functions defined, then customize.sh sourced.
const std::string installer = R"SH(#!/system/bin/sh
MODPATH=/data/adb/modules_update/thornquarry
ARCH=$1
BOOTMODE=$2
API=33
IS64BIT=true
TMPDIR=/dev/tmp
ZIPFILE=/data/local/tmp/thornquarry.zip
ui_print() { echo "$1"; }
abort() { ui_print "$1"; exit 1; }
set_perm() { chown "$2:$3" "$1" && chmod "$4" "$1"; }
set_perm_recursive() { chown -R "$2:$3" "$1" && find "$1" -type d -exec chmod "$4" {} + && find "$1" -type f -exec chmod "$5" {} +; }
. "$MODPATH/customize.sh"
)SH";

Device withExtractedModule(Device dev) {
    for (const auto& [name, entry] : moduleFiles()) {
        if (!name.starts_with("META-INF/")) dev.file(modulePath + "/" + name, entry.content, 0644);
    }
    return dev;
}

sandbox::RunOptions script(const Script& file, std::vector<std::string> args, const std::string& shell) {
    sandbox::RunOptions options;
    options.tool = file.path;
    options.args = std::move(args);
    options.shell = shell;
    options.timeoutSeconds = 120;
    return options;
}

bool haveZip() { return !std::string(MODULE_ZIP).empty() && fs::exists(MODULE_ZIP); }

class ModuleZip : public testing::Test {
protected:
    void SetUp() override {
        if (!haveZip()) GTEST_SKIP() << "no module zip was built (zip missing)";
    }
};

class ModuleTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (!haveZip()) GTEST_SKIP() << "no module zip was built (zip missing)";
        if (!MODULE_RUNNABLE) GTEST_SKIP() << "this build's binaries need an emulator to run in the sandbox";
    }
    // An install with ARCH and BOOTMODE on `dev`, whose device is then shown after.
    static sandbox::RunResult install(const Device& dev, const std::string& arch, const std::string& bootmode,
                                      const std::string& shell = "/usr/bin/dash") {
        Script file(installer);
        return runOn(withExtractedModule(dev), script(file, {arch, bootmode}, shell));
    }
    static std::string hostArch() { return MODULE_ARCH; }
};

TEST_F(ModuleZip, HoldsTheModuleTheInstallerFilesAndOneBuildsToolsOnly) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : moduleFiles()) names.push_back(name);
    std::string bin = std::string("bin/") + MODULE_ARCH + "/";
    EXPECT_EQ(names, (std::vector<std::string>{"META-INF/com/google/android/update-binary",
                                               "META-INF/com/google/android/updater-script", "action.sh", bin + "color",
                                               bin + "kov", bin + "quarry", bin + "restore", bin + "thorq", "customize.sh",
                                               "module.prop", "service.sh", "uninstall.sh", "webroot/app.js",
                                               "webroot/boot.js", "webroot/index.html", "webroot/style.css"}));
    EXPECT_EQ(moduleFiles().at("META-INF/com/google/android/updater-script").content, "#MAGISK\n");
}

TEST_F(ModuleZip, ModulePropHasTheSixFieldsOfTheFormat) {
    const std::string& prop = moduleFiles().at("module.prop").content;
    EXPECT_EQ(prop.find('\r'), std::string::npos) << "LF line ends";
    std::vector<std::string> keys;
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines(prop)) {
        auto equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        keys.push_back(line.substr(0, equals));
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "versionCode", "author", "description"}));
    EXPECT_TRUE(std::regex_match(fields["id"], std::regex("^[a-zA-Z][a-zA-Z0-9._-]+$"))) << fields["id"];
    EXPECT_TRUE(std::regex_match(fields["versionCode"], std::regex("^[0-9]+$"))) << fields["versionCode"];
    EXPECT_EQ(fields["version"], "v" + std::string(PROJECT_VERSION));
    for (const auto& [key, value] : fields) EXPECT_FALSE(value.empty()) << key;
}

class ModuleInstall : public ModuleTest, public testing::WithParamInterface<std::string> {};

TEST_P(ModuleInstall, PutsTheToolsInPlaceAndSavesTheStateBeforeAnyRun) {
    if (!sandbox::hasShell(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
    auto result = install(device("qualcomm"), hostArch(), "true", GetParam());
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    Device after = sandbox::kernelView(result);
    for (const std::string& tool : tools) {
        const sandbox::Node* node = after.find(home + "/" + tool);
        ASSERT_NE(node, nullptr) << tool;
        EXPECT_EQ(node->mode, 0755u) << tool;
        EXPECT_EQ(node->content, moduleFiles().at("bin/" + hostArch() + "/" + tool).content) << tool;
    }
    EXPECT_EQ(after.find(home + "/.conf")->type, sandbox::NodeType::Directory);
    EXPECT_EQ(after.find(modulePath + "/bin"), nullptr) << "the tools live in " << home;
    const sandbox::Node* baseline = after.find(home + "/.baseline");
    ASSERT_NE(baseline, nullptr) << result.out;
    EXPECT_EQ(baseline->mode, 0600u);
    Device saved = sandbox::parseDevice(baseline->content, "baseline");
    EXPECT_TRUE(saved.ended);
    EXPECT_EQ(saved.settings.at("global/window_animation_scale"), "null");
    EXPECT_TRUE(saved.absent.contains("/data/adb/service.d/.touch.sh"));
    EXPECT_NE(result.out.find("- Saved the phone's state to /data/Thornquarry/.baseline"), std::string::npos)
        << result.out;
}

INSTANTIATE_TEST_SUITE_P(Shells, ModuleInstall, testing::Values("/usr/bin/dash", "/usr/bin/busybox"),
                         [](const auto& info) { return fs::path(info.param).filename().string(); });

TEST_F(ModuleTest, AnUpgradeReplacesTheToolsAndKeepsTheBaselineAndTheUsersFiles) {
    Device first = sandbox::kernelView(install(device("qualcomm"), hostArch(), "true"));
    std::string baseline = first.read(home + "/.baseline");
    first.file(home + "/.conf/fps", "90\n").file(home + "/kov", "an older kov", 0755).file(home + "/notes", "mine\n");
    auto again = install(first, hostArch(), "true");
    ASSERT_EQ(again.exitStatus, 0) << again.out;
    Device after = sandbox::kernelView(again);
    EXPECT_EQ(after.read(home + "/.baseline"), baseline);
    EXPECT_EQ(after.read(home + "/.conf/fps"), "90\n");
    EXPECT_EQ(after.read(home + "/notes"), "mine\n");
    EXPECT_EQ(after.read(home + "/kov"), moduleFiles().at("bin/" + hostArch() + "/kov").content);
    EXPECT_NE(again.out.find("- Keeping the state saved at the first install"), std::string::npos) << again.out;
}

TEST_F(ModuleTest, RemovingTheModulePutsThePhoneBackOnceTheBootCompletes) {
    Device phone =
        sandbox::kernelView(install(device("qualcomm").file(home + "/.conf/fps", "120\n"), hostArch(), "true"));
    for (const sandbox::RunOptions& run : {kov({"-touch"}), kov({"-lockfps"}), thorq({"--game"})}) {
        auto result = runOn(phone, run);
        ASSERT_EQ(result.exitStatus, 0);
        phone = sandbox::kernelView(result);
    }
    ASSERT_NE(phone.find("/data/adb/service.d/.touch.sh"), nullptr);

    // The manager removes the module early in a boot: only the one-shot script is left.
    Script uninstall(moduleFiles().at("uninstall.sh").content);
    auto removing = runOn(phone, script(uninstall, {}, "/usr/bin/busybox"));
    ASSERT_EQ(removing.exitStatus, 0) << removing.err;
    phone = sandbox::kernelView(removing);
    ASSERT_NE(phone.find(undoScript), nullptr);
    EXPECT_EQ(phone.find(undoScript)->mode, 0755u);
    EXPECT_EQ(phone.settings.at("system/peak_refresh_rate"), "120") << "nothing is put back before the boot completes";

    // Late in that boot the manager runs it; it waits for the boot to complete.
    Script undo(phone.read(undoScript));
    auto options = script(undo, {}, "/usr/bin/busybox");
    options.invokeAs = undoScript;
    auto undone = runOn(phone.prop("sys.boot_completed", "1"), options);
    ASSERT_EQ(undone.exitStatus, 0) << undone.err;
    Device back = sandbox::kernelView(undone);
    for (const std::string& tool : tools) EXPECT_EQ(back.find(home + "/" + tool), nullptr) << tool;
    for (const auto& [path, node] : back.nodes) {
        if (path.starts_with("/data/adb/service.d/")) ADD_FAILURE() << "left to run at the next boot: " << path;
    }
    std::vector<std::string> log = lines(back.read(home + "/undo.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(" restored, 0 refused"), std::string::npos) << log.back();

    // What is left equals the baseline: restore itself says so.
    auto checking = runOn(back, restoreTool({"--check", home + "/.baseline"}));
    EXPECT_EQ(checking.exitStatus, 0) << checking.out;
    EXPECT_EQ(
        back.properties.count("persist.sys.display_density") ? back.properties.at("persist.sys.display_density") : "",
        "");
    EXPECT_FALSE(back.settings.contains("system/peak_refresh_rate"));
}

TEST_F(ModuleTest, FromARecoveryTheFirstBootTakesTheBaselineOnceTheBootCompletes) {
    auto installed = install(device("mediatek"), hostArch(), "false");
    ASSERT_EQ(installed.exitStatus, 0) << installed.out;
    Device phone = sandbox::kernelView(installed);
    EXPECT_EQ(phone.find(home + "/.baseline"), nullptr) << "no unread value is taken for unset";
    EXPECT_NE(installed.out.find("will be saved at the first boot"), std::string::npos) << installed.out;

    Script service(moduleFiles().at("service.sh").content);
    // Before the boot completes it only waits.
    auto options = script(service, {}, "/usr/bin/busybox");
    options.timeoutSeconds = 4;
    auto early = sandbox::run(phone, options);
    EXPECT_TRUE(early.timedOut);
    EXPECT_EQ(early.after.find(home + "/.baseline"), nullptr);

    options.timeoutSeconds = 120;
    auto booted = runOn(phone.prop("sys.boot_completed", "1"), options);
    ASSERT_EQ(booted.exitStatus, 0) << booted.err;
    phone = sandbox::kernelView(booted);
    ASSERT_NE(phone.find(home + "/.baseline"), nullptr);
    EXPECT_TRUE(sandbox::parseDevice(phone.read(home + "/.baseline"), "baseline").ended);

    // Every later boot leaves it alone.
    auto later = runOn(phone, options);
    EXPECT_EQ(later.exitStatus, 0);
    for (const sandbox::Effect& e : later.trace.effects) {
        EXPECT_FALSE(e.kind == sandbox::Effect::Kind::Exec && e.path == home + "/restore") << "saved again";
    }
    EXPECT_EQ(sandbox::kernelView(later).read(home + "/.baseline"), phone.read(home + "/.baseline"));
}

TEST_F(ModuleTest, AnArchitectureWithoutBinariesAbortsAndInstallsNothing) {
    auto result = install(device("qualcomm"), "x86", "true");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "! This zip holds no Thornquarry binaries for x86: take the zip built for x86\n");
    EXPECT_TRUE(result.changes().empty()) << result.changes().front();
    for (const std::string& tool : tools) EXPECT_EQ(result.after.find(home + "/" + tool), nullptr) << tool;
}

}  // namespace
}  // namespace e2e
