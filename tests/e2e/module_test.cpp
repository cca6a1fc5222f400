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

std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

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
    static const std::map<std::string, Entry> files = unpack(moduleZip());
    return files;
}

const std::string installedPath = "/data/adb/modules/thornquarry";

// Stand-ins of our own for the root managers' steps, written from their
// documented behaviour and from what their code is seen to do: every step
// runs the module's scripts with umask 0, in BusyBox's shell with its applets
// before PATH (standalone mode).
//   install MANAGER ARCH BOOTMODE   the zip extracted into MODPATH with default
//       modes, the installer's variables and functions (set_perm also runs
//       chcon), customize.sh sourced; then customize.sh deleted and
//       modules/ID/update made. APatch makes the module folders 0700.
//       KernelSU and APatch first make sure of their bin folder and set
//       KSU=true or APATCH=true for the installer (ksud's module.rs
//       install_module and get_common_script_envs; apd's module.rs the same)
//   post-fs-data-removal   early in the boot after Remove: uninstall.sh, then
//       the module folder deleted
//   late-start [MANAGER [metamodule]]   first the module's system/ over
//       /system, as Magisk's magic mount does at post-fs-data, and KernelSU
//       and APatch only with a mounting metamodule (their module guides:
//       kernelsu.org/guide/metamodule, apatch.dev/meta-module): each entry
//       of system/bin copied in as it is, links as links. Then every
//       executable regular file of service.d (dot files too, as a directory
//       listing gives them) and the module's service.sh unless it is
//       disabled (with KSU or APATCH set on theirs), none waited for before
//       the next; the boot completes a moment later, and KernelSU and APatch
//       then start boot-completed.sh (Magisk has no such stage)
//   magisk-complete-uninstall   on a running phone: each module's
//       uninstall.sh, then /data/adb's folders of Magisk deleted, service.d too
//   ksud-uninstall   on a running phone: each module's uninstall.sh, then
//       /data/adb/ksu and the modules deleted; service.d is kept
//   root-shell FILE   the user's root shell runs FILE
// A program a test puts in /data/local/tmp/first is found before the
// applets: how a test kills one child of a script.
const std::string manager = R"SH(#!/system/bin/sh
umask 0
mkdir -p /dev/applets
/usr/bin/busybox --install -s /dev/applets
PATH=/dev/applets:$PATH
if [ -d /data/local/tmp/first ]; then PATH=/data/local/tmp/first:$PATH; fi
export PATH
installed=/data/adb/modules/thornquarry
step=$1
case "$step" in
install)
    manager=$2
    ARCH=$3
    BOOTMODE=$4
    MODPATH=/data/adb/modules_update/thornquarry
    API=33
    IS64BIT=true
    MAGISK_VER=27.0
    MAGISK_VER_CODE=27000
    TMPDIR=/dev/tmp
    ZIPFILE=/data/local/tmp/thornquarry.zip
    case "$manager" in
    kernelsu) KSU=true && mkdir -p /data/adb/ksu/bin ;;
    apatch) APATCH=true && mkdir -p /data/adb/ap/bin ;;
    esac
    ui_print() { echo "$1"; }
    abort() { ui_print "$1"; exit 1; }
    chcon() { printf 'chcon\t%s\t%s\n' "$1" "$2" >> /.sandbox/calls; }
    set_perm() {
        chown "$2:$3" "$1" || return 1
        chmod "$4" "$1" || return 1
        chcon "${5:-u:object_r:system_file:s0}" "$1" || return 1
    }
    set_perm_recursive() {
        find "$1" -type d | while read -r dir; do set_perm "$dir" "$2" "$3" "$4" "$6"; done
        find "$1" -type f | while read -r file; do set_perm "$file" "$2" "$3" "$5" "$6"; done
    }
    set_perm_recursive "$MODPATH" 0 0 0755 0644
    if [ "$manager" = apatch ]; then chmod 0700 "$MODPATH"; fi
    . "$MODPATH/customize.sh"
    rm -f "$MODPATH/customize.sh"
    mkdir -p "$installed" && touch "$installed/update"
    if [ "$manager" = apatch ]; then chmod 0700 "$installed"; fi
    ;;
post-fs-data-removal)
    sh "$installed/uninstall.sh"
    rm -rf "$installed"
    ;;
late-start)
    manager=${2:-magisk}
    enabled=false
    if [ -d "$installed" ] && [ ! -f "$installed/disable" ]; then enabled=true; fi
    if [ "$enabled" = true ] && [ ! -f "$installed/skip_mount" ] && [ -d "$installed/system/bin" ] &&
        { [ "$manager" = magisk ] || [ "$3" = metamodule ]; }; then
        for file in "$installed"/system/bin/*; do cp -a "$file" /system/bin/; done
    fi
    case "$manager" in
    kernelsu) KSU=true && export KSU ;;
    apatch) APATCH=true && export APATCH ;;
    esac
    for script in /data/adb/service.d/* /data/adb/service.d/.[!.]*; do
        [ -f "$script" ] && [ ! -L "$script" ] && [ -x "$script" ] && sh "$script" &
    done
    [ "$enabled" = true ] && [ -f "$installed/service.sh" ] && sh "$installed/service.sh" &
    sleep 1
    setprop sys.boot_completed 1
    if [ "$manager" != magisk ] && [ "$enabled" = true ] && [ -f "$installed/boot-completed.sh" ]; then
        sh "$installed/boot-completed.sh" &
    fi
    wait
    ;;
root-shell)
    sh "$2"
    ;;
magisk-complete-uninstall | ksud-uninstall)
    for module in /data/adb/modules/*; do
        if [ -f "$module/uninstall.sh" ]; then sh "$module/uninstall.sh"; fi
    done
    if [ "$step" = magisk-complete-uninstall ]; then
        rm -rf /data/adb/modules /data/adb/modules_update /data/adb/post-fs-data.d /data/adb/service.d /data/adb/magisk
    else
        rm -rf /data/adb/ksu /data/adb/modules /data/adb/modules_update
    fi
    ;;
esac
)SH";

Device withExtractedModule(Device dev) {
    for (const auto& [name, entry] : moduleFiles()) {
        if (!name.starts_with("META-INF/")) dev.file(modulePath + "/" + name, entry.content, 0644);
    }
    return dev;
}

// The module's scripts start the tools themselves: a device build's need the
// emulator registered for them.
sandbox::RunOptions script(const Script& file, std::vector<std::string> args, const std::string& shell) {
    sandbox::RunOptions options;
    options.tool = file.path;
    options.args = std::move(args);
    options.shell = shell;
    options.timeoutSeconds = 120;
    options.deviceBinfmt = toolEmulator();
    return options;
}

// The phone after a reboot that followed an install: the manager has moved
// the module into place. The kernel's own values are back in /sys and /proc
// (those of `fresh`), as are the properties that do not persist.
Device rebooted(Device phone, const Device& fresh) {
    std::vector<std::pair<std::string, sandbox::Node>> moved;
    for (const auto& [path, node] : phone.nodes) {
        if (path.starts_with(modulePath + "/"))
            moved.emplace_back(installedPath + path.substr(modulePath.size()), node);
    }
    if (!moved.empty()) {
        phone.remove(installedPath).remove(modulePath);
        for (const auto& [path, node] : moved) {
            if (node.type == sandbox::NodeType::Directory)
                phone.dir(path, node.mode);
            else if (node.type == sandbox::NodeType::File && path != installedPath + "/update")
                phone.file(path, node.content, node.mode);
            else if (node.type == sandbox::NodeType::Link)
                phone.link(path, node.content);
        }
    }
    for (const char* tree : {"/sys", "/proc"}) {
        phone.remove(tree);
        for (const auto& [path, node] : fresh.nodes) {
            if (path != tree && !path.starts_with(std::string(tree) + "/")) continue;
            phone.nodes[path] = node;
        }
    }
    std::map<std::string, std::string> properties = fresh.properties;
    for (const auto& [name, value] : phone.properties) {
        if (name.starts_with("persist.")) properties[name] = value;
    }
    properties.erase("sys.boot_completed");
    phone.properties = properties;
    return phone;
}

// Paths of ours (the tools' folder, the boot-script folder and what is in
// them) that group or others may write.
std::vector<std::string> writableByOthers(const Device& phone) {
    std::vector<std::string> found;
    for (const auto& [path, node] : phone.nodes) {
        bool ours = path == home || path.starts_with(home + "/") || path == "/data/adb/service.d" ||
                    path.starts_with("/data/adb/service.d/");
        if (ours && node.type != sandbox::NodeType::Link && (node.mode & 022) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.mode));
            found.push_back(path + " " + mode);
        }
    }
    return found;
}

bool haveZip() { return !std::string(moduleZip()).empty() && fs::exists(moduleZip()); }

class ModuleZip : public testing::Test {
protected:
    void SetUp() override {
        if (!haveZip()) FAIL() << "no module zip was built: tools/bootstrap zip installs what it needs";
    }
};

// Runs only the module's own scripts: no binary of this build.
class ModuleScripts : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (!haveZip()) FAIL() << "no module zip was built: tools/bootstrap zip installs what it needs";
    }
};

class ModuleTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (!haveZip()) FAIL() << "no module zip was built: tools/bootstrap zip installs what it needs";
    }
    // One of the manager's steps on `phone`.
    static sandbox::RunResult step(const Device& phone, std::vector<std::string> args,
                                   const std::string& shell = "/usr/bin/busybox") {
        Script file(manager);
        return runOn(phone, script(file, std::move(args), shell));
    }
    // An install by MANAGER with ARCH and BOOTMODE on `dev`.
    static sandbox::RunResult install(const Device& dev, const std::string& arch, const std::string& bootmode,
                                      const std::string& shell = "/usr/bin/busybox", const std::string& by = "magisk") {
        return step(withExtractedModule(dev), {"install", by, arch, bootmode}, shell);
    }
    // Installed from the app and rebooted into: the module in place, nothing of ours run yet.
    static Device installedPhone(const Device& fresh) {
        auto result = install(fresh, hostArch(), "true");
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        return rebooted(sandbox::kernelView(result), fresh).prop("sys.boot_completed", "1");
    }
    // `phone` after each of `runs`.
    static Device after(Device phone, const std::vector<sandbox::RunOptions>& runs) {
        for (const sandbox::RunOptions& run : runs) {
            auto result = runOn(phone, run);
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            phone = sandbox::kernelView(result);
        }
        return phone;
    }
    // What a removal must leave: no tool, nothing of ours in service.d, and
    // the persistent state saved in `baseline` back.
    static void expectPutBack(const Device& back, const std::string& baseline) {
        for (const std::string& tool : tools) EXPECT_EQ(back.find(home + "/" + tool), nullptr) << tool;
        for (const char* name : {".thornquarry-undo.sh", ".touch.sh", ".lockfps.sh"})
            EXPECT_EQ(back.find(std::string("/data/adb/service.d/") + name), nullptr)
                << "left to run at a later boot: " << name;
        Device saved = sandbox::parseDevice(baseline, "baseline");
        for (const auto& [key, value] : saved.settings) {
            std::string now = back.settings.contains(key) ? back.settings.at(key) : "null";
            EXPECT_EQ(now, value) << key;
        }
        for (const auto& [name, value] : saved.properties) {
            if (!name.starts_with("persist.")) continue;
            EXPECT_EQ(back.properties.contains(name) ? back.properties.at(name) : "", value) << name;
        }
        std::vector<std::string> log = lines(back.read(home + "/undo.log"));
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find(" restored, 0 refused"), std::string::npos) << back.read(home + "/undo.log");
        EXPECT_EQ(writableByOthers(back), std::vector<std::string>{});
    }
    static std::string hostArch() { return moduleArch(); }
};

TEST_F(ModuleZip, HoldsTheModuleTheInstallerFilesAndOneBuildsToolsOnly) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : moduleFiles()) names.push_back(name);
    std::string bin = std::string("bin/") + moduleArch() + "/";
    EXPECT_EQ(names, (std::vector<std::string>{
                         "META-INF/com/google/android/update-binary", "META-INF/com/google/android/updater-script",
                         "action.sh", bin + "color", bin + "kov", bin + "quarry", bin + "restore", bin + "thorq",
                         "boot-completed.sh", "customize.sh", "module.prop", "service.sh", "uninstall.sh",
                         "webroot/app.js", "webroot/boot.js", "webroot/index.html", "webroot/style.css"}));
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
    // A release build (tools/release --url) adds the optional updateJson line
    // the managers fetch an update from (Magisk's docs/guides.md, module.prop
    // and the update JSON format): its own processor's file.
    std::vector<std::string> six{"id", "name", "version", "versionCode", "author", "description"};
    if (fields.contains("updateJson")) {
        six.push_back("updateJson");
        EXPECT_TRUE(std::regex_match(fields["updateJson"],
                                     std::regex("^https?://.+/update-" + std::string(moduleArch()) + "\\.json$")))
            << fields["updateJson"];
    }
    EXPECT_EQ(keys, six);
    EXPECT_TRUE(std::regex_match(fields["id"], std::regex("^[a-zA-Z][a-zA-Z0-9._-]+$"))) << fields["id"];
    EXPECT_TRUE(std::regex_match(fields["versionCode"], std::regex("^[0-9]+$"))) << fields["versionCode"];
    EXPECT_EQ(fields["version"], "v" + std::string(PROJECT_VERSION));
    for (const auto& [key, value] : fields) EXPECT_FALSE(value.empty()) << key;
    // The manager's list is where a user first reads what the module holds.
    for (const std::string& tool : tools)
        EXPECT_TRUE(std::regex_search(fields["description"], std::regex("\\b" + tool + "\\b"))) << tool;
}

TEST_F(ModuleZip, TheScriptsTheManagerRunsAreExecutableAndTheRestIsNot) {
    for (const auto& [name, entry] : moduleFiles()) {
        bool runs = name.starts_with("bin/") || name == "service.sh" || name == "uninstall.sh" ||
                    name == "boot-completed.sh" || name == "action.sh";
        EXPECT_EQ(entry.mode, runs ? 0755u : 0644u) << name;
    }
}

// The managers run every script with umask 0: each sets its own before it
// creates anything.
TEST_F(ModuleZip, EveryScriptSetsItsUmaskFirst) {
    auto firstCommand = [](const std::string& text) {
        for (const std::string& line : lines(text)) {
            if (!line.empty() && !line.starts_with("#")) return line;
        }
        return std::string();
    };
    for (const auto& [name, entry] : moduleFiles()) {
        if (name.ends_with(".sh") || name.ends_with("update-binary")) {
            EXPECT_EQ(firstCommand(entry.content), "umask 022") << name;
        }
    }
    // And the undo that uninstall.sh writes.
    const std::string& uninstall = moduleFiles().at("uninstall.sh").content;
    auto undo = uninstall.find("<<'UNDO'\n");
    ASSERT_NE(undo, std::string::npos);
    EXPECT_EQ(firstCommand(uninstall.substr(undo + 9)), "umask 022");
}

// The template's update-binary, run as a recovery runs it: `update-binary
// API OUTFD ZIP`, with a stand-in for the manager's utility functions.
class UpdateBinary : public ModuleScripts {
protected:
    static std::string utilFunctions(int versionCode) {
        return "MAGISK_VER_CODE=" + std::to_string(versionCode) +
               "\ninstall_module() { echo \"install_module $OUTFD $ZIPFILE\" > /data/installed; }\n";
    }
    static sandbox::RunResult run(const Device& dev) {
        Script wrapper("#!/system/bin/sh\nexec sh /data/local/tmp/update-binary 3 1 /data/local/tmp/thornquarry.zip\n");
        Device phone = dev;
        // /data is mounted already unless the device says otherwise.
        if (phone.find("/system/bin/mount") == nullptr)
            phone.file("/system/bin/mount", "#!/system/bin/sh\nexit 1\n", 0755);
        phone.file("/data/local/tmp/update-binary",
                   moduleFiles().at("META-INF/com/google/android/update-binary").content, 0755);
        return runOn(phone, script(wrapper, {}, "/usr/bin/busybox"));
    }
    static constexpr const char* tooOld =
        "*******************************\n"
        " Please install Magisk v20.4+! \n"
        "*******************************\n";
};

TEST_F(UpdateBinary, RefusesAManagerTooOldForModules) {
    for (const Device& phone :
         {device("bare").file("/data/adb/magisk/util_functions.sh", utilFunctions(20300)),
          device("bare").file("/data/adb/magisk/util_functions.sh", "install_module() { :; }\n"), device("bare")}) {
        auto result = run(phone);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, tooOld);
        EXPECT_EQ(result.after.find("/data/installed"), nullptr);
    }
}

TEST_F(UpdateBinary, MountsDataFirstThenInstallsWithTheManagersFunctions) {
    // /data is not mounted: its files appear only once `mount /data` ran.
    Device phone =
        device("bare").file("/system/bin/mount",
                            "#!/system/bin/sh\n[ \"$1\" = /data ] || exit 1\nmkdir -p /data/adb/magisk\nprintf '%s' '" +
                                utilFunctions(27000) + "' > /data/adb/magisk/util_functions.sh\n",
                            0755);
    auto result = run(phone);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.after.read("/data/installed"), "install_module 1 /data/local/tmp/thornquarry.zip\n");
}

TEST_F(ModuleZip, ThePackageHoldsDataThornquarryAndNotDataItself) {
    ASSERT_FALSE(std::string(packageArchive()).empty()) << "no package archive: build the package target first";
    std::string command = std::string("tar -tvzf '") + packageArchive() + "' --numeric-owner";
    std::FILE* listing = popen(command.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::map<std::string, std::string> entries;  // name: "mode owner"
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, name;
        fields >> mode >> owner >> size >> date >> time >> name;
        entries[name] = mode + " " + owner;
    }
    EXPECT_EQ(pclose(listing), 0) << command;
    std::map<std::string, std::string> expected{{"data/Thornquarry/", "drwxr-xr-x 0/0"},
                                                {"data/Thornquarry/.conf/", "drwxr-xr-x 0/0"}};
    for (const std::string& tool : tools) expected["data/Thornquarry/" + tool] = "-rwxr-xr-x 0/0";
    EXPECT_EQ(entries, expected);
}

struct InstallCase {
    const char* name;
    const char* manager;
    const char* shell;
};
void PrintTo(const InstallCase& row, std::ostream* os) { *os << row.name; }

class ModuleInstall : public ModuleTest, public testing::WithParamInterface<InstallCase> {};

TEST_P(ModuleInstall, PutsTheToolsInPlaceAndSavesTheStateBeforeAnyRun) {
    const InstallCase& c = GetParam();
    ASSERT_TRUE(sandbox::hasShell(c.shell)) << c.shell << " is not installed: tools/bootstrap installs it";
    auto result = install(device("qualcomm"), hostArch(), "true", c.shell, c.manager);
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
    // Run with umask 0, nothing of ours is left writable by others.
    EXPECT_EQ(writableByOthers(after), std::vector<std::string>{});
    EXPECT_EQ(after.find(home)->mode, 0755u);
    // set_perm gave each tool the default context through chcon.
    for (const std::string& tool : tools) {
        EXPECT_NE(std::find(result.calls.begin(), result.calls.end(),
                            "chcon\tu:object_r:system_file:s0\t" + home + "/." + tool + ".new"),
                  result.calls.end())
            << tool;
    }
    // The manager's own steps after customize.sh.
    EXPECT_EQ(after.find(modulePath + "/customize.sh"), nullptr);
    EXPECT_NE(after.find(installedPath + "/update"), nullptr);
    if (std::string(c.manager) == "apatch") {
        EXPECT_EQ(after.find(modulePath)->mode, 0700u);
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, ModuleInstall,
                         testing::Values(InstallCase{"magisk_busybox", "magisk", "/usr/bin/busybox"},
                                         InstallCase{"magisk_dash", "magisk", "/usr/bin/dash"},
                                         InstallCase{"kernelsu", "kernelsu", "/usr/bin/busybox"},
                                         InstallCase{"apatch", "apatch", "/usr/bin/busybox"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShellPathCase {
    const char* name;
    const char* manager;
    bool metamodule;      // a mounting metamodule is installed
    const char* foundIn;  // the folder a root shell finds the tools in
    // A name in the manager's bin folder that is another's before the install
    // (the manager's own, another module's); nullptr: none.
    const char* taken = nullptr;
};
void PrintTo(const ShellPathCase& row, std::ostream* os) { *os << row.name; }

// The folder KernelSU's and APatch's su add to the root shell's PATH, after
// the PATH it was given: ksud's su.rs (root_shell, add_path_to_env with
// defs::BINARY_DIR, /data/adb/ksu/bin) and apd's apd.rs (the same with
// /data/adb/ap/bin). Magisk's su adds none.
std::string managerBin(const std::string& manager) {
    return manager == "kernelsu" ? "/data/adb/ksu/bin" : manager == "apatch" ? "/data/adb/ap/bin" : "";
}

class TheToolsOnTheShellsPath : public ModuleTest, public testing::WithParamInterface<ShellPathCase> {
protected:
    // A boot of the phone by the manager, then a root shell (Android's PATH
    // for it starts with /system/bin; the manager's su adds its folder): where
    // it finds the tools, and what quarry status says of them.
    static sandbox::RunResult bootAndAsk(Device phone, const ShellPathCase& c, const std::string& before = "") {
        std::string bin = managerBin(c.manager);
        Script steps("#!/system/bin/sh\n" + before + "sh /data/local/tmp/manager late-start " + c.manager +
                     (c.metamodule ? " metamodule" : "") +
                     " >/dev/null 2>&1\nPATH=/system/bin:/system/xbin:/vendor/bin" + (bin.empty() ? "" : ":" + bin) +
                     "\nexport PATH\n"
                     "for tool in thorq kov color restore quarry; do echo \"$tool: $(command -v $tool)\"; done\n"
                     "echo \"in /system/bin: $(ls /system/bin | grep -vxE 'sh|setprop|getprop|settings|service' | "
                     "tr '\\n' ' ')\"\n"
                     "if command -v quarry >/dev/null; then quarry status; else /data/Thornquarry/quarry status; fi\n");
        return runOn(phone.file("/data/local/tmp/manager", manager, 0755), script(steps, {}, "/usr/bin/busybox"));
    }
};

TEST_P(TheToolsOnTheShellsPath, ResolveWithOrWithoutAMetamoduleAndGoWithTheModule) {
    const ShellPathCase& c = GetParam();
    const std::string bin = managerBin(c.manager);
    const std::string theirs = "#!/system/bin/sh\necho not ours\n";
    Device fresh = device("qualcomm");
    if (c.taken != nullptr) fresh.file(bin + "/" + c.taken, theirs, 0755);
    auto installing = install(fresh, hostArch(), "true", "/usr/bin/busybox", c.manager);
    ASSERT_EQ(installing.exitStatus, 0) << installing.out;
    Device phone = rebooted(sandbox::kernelView(installing), fresh);
    // Links to the installed tools, which are in one place only.
    for (const std::string& tool : tools) {
        const sandbox::Node* link = phone.find(installedPath + "/system/bin/" + tool);
        ASSERT_NE(link, nullptr) << tool;
        EXPECT_EQ(link->type, sandbox::NodeType::Link) << tool;
        EXPECT_EQ(link->content, home + "/" + tool);
        if (bin.empty()) continue;
        const sandbox::Node* linked = phone.find(bin + "/" + tool);
        ASSERT_NE(linked, nullptr) << tool;
        if (c.taken != nullptr && tool == c.taken) {
            EXPECT_EQ(linked->type, sandbox::NodeType::File) << "not ours: left as it was";
            EXPECT_EQ(linked->content, theirs);
        } else {
            EXPECT_EQ(linked->type, sandbox::NodeType::Link) << tool;
            EXPECT_EQ(linked->content, home + "/" + tool);
        }
    }
    if (!bin.empty()) {
        EXPECT_NE(installing.out.find("- A root shell finds the tools by name: linked in " + bin +
                                      ", which the manager's su puts on its PATH\n"),
                  std::string::npos)
            << installing.out;
    }
    if (c.taken != nullptr) {
        EXPECT_NE(installing.out.find("! " + bin + "/" + c.taken +
                                      " is not Thornquarry's and stays: in a root shell, "
                                      "type /data/Thornquarry/" +
                                      c.taken + "\n"),
                  std::string::npos)
            << installing.out;
    }

    auto booted = bootAndAsk(phone, c);
    ASSERT_EQ(booted.exitStatus, 0) << booted.out << booted.err;
    std::vector<std::string> shown = lines(booted.out);
    ASSERT_GE(shown.size(), 6u) << booted.out;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        bool theirsFirst = c.taken != nullptr && tools[i] == c.taken && !c.metamodule;
        EXPECT_EQ(shown[i], tools[i] + ": " + (theirsFirst ? bin : c.foundIn) + "/" + tools[i]) << booted.out;
    }
    EXPECT_EQ(booted.out.find("\nTools:"), std::string::npos) << booted.out;
    EXPECT_NE(booted.out.find("\nProfile:  none kept\n"), std::string::npos) << "quarry ran: " << booted.out;

    // Removed at the next boot: that boot mounts nothing of ours, and no link
    // of ours is left in the manager's folder; what is not ours stays.
    phone = rebooted(sandbox::kernelView(booted), fresh);
    auto removed = bootAndAsk(phone, c, "sh /data/local/tmp/manager post-fs-data-removal >/dev/null 2>&1\n");
    EXPECT_NE(removed.out.find("\nin /system/bin: \n"), std::string::npos) << removed.out;
    Device after = sandbox::kernelView(removed);
    for (const std::string& tool : tools) {
        if (c.taken != nullptr && tool == c.taken) {
            ASSERT_NE(after.find(bin + "/" + tool), nullptr);
            EXPECT_EQ(after.find(bin + "/" + tool)->content, theirs);
            continue;
        }
        EXPECT_EQ(removed.out.find(tool + ": /"), std::string::npos) << removed.out;
        if (!bin.empty()) {
            EXPECT_EQ(after.find(bin + "/" + tool), nullptr) << tool;
        }
    }
    if (!bin.empty()) {
        EXPECT_NE(after.find(bin), nullptr) << "the manager's folder stays";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Managers, TheToolsOnTheShellsPath,
    testing::Values(ShellPathCase{"magisk", "magisk", false, "/system/bin"},
                    ShellPathCase{"kernelsu", "kernelsu", false, "/data/adb/ksu/bin"},
                    ShellPathCase{"kernelsu_metamodule", "kernelsu", true, "/system/bin"},
                    ShellPathCase{"kernelsu_a_name_taken", "kernelsu", false, "/data/adb/ksu/bin", "restore"},
                    ShellPathCase{"apatch", "apatch", false, "/data/adb/ap/bin"},
                    ShellPathCase{"apatch_metamodule", "apatch", true, "/system/bin"},
                    ShellPathCase{"apatch_a_name_taken", "apatch", false, "/data/adb/ap/bin", "kov"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, AnUpgradeReplacesTheToolsAndKeepsTheBaselineAndTheUsersFiles) {
    Device first = installedPhone(device("qualcomm"));
    std::string baseline = first.read(home + "/.baseline");
    first.file(home + "/.conf/fps", "90\n").file(home + "/kov", "an older kov", 0755).file(home + "/notes", "mine\n");
    auto again = install(first, hostArch(), "true");
    ASSERT_EQ(again.exitStatus, 0) << again.out;
    Device after = sandbox::kernelView(again);
    EXPECT_EQ(after.read(home + "/.baseline"), baseline);
    EXPECT_EQ(after.find(home + "/.baseline.old"), nullptr);
    EXPECT_EQ(after.read(home + "/.conf/fps"), "90\n");
    EXPECT_EQ(after.read(home + "/notes"), "mine\n");
    EXPECT_EQ(after.read(home + "/kov"), moduleFiles().at("bin/" + hostArch() + "/kov").content);
    EXPECT_NE(again.out.find("- Keeping the state saved at the first install"), std::string::npos) << again.out;
}

TEST_F(ModuleTest, ASecondInstallBeforeTheRebootIsAnUpgradeToo) {
    auto first = install(device("qualcomm"), hostArch(), "true");
    Device phone = sandbox::kernelView(first);
    std::string baseline = phone.read(home + "/.baseline");
    phone = after(phone, {kov({"-touch"})});
    auto again = install(phone, hostArch(), "true");
    ASSERT_EQ(again.exitStatus, 0) << again.out;
    EXPECT_EQ(sandbox::kernelView(again).read(home + "/.baseline"), baseline) << "taken before kov ran";
}

// What quarry measured outlives the module, as its log does: the accounting
// record and the kept runs.
const std::string measureRecord = "1000 game on 0 3000000 80 300\n";
const std::string measureRun = "20270104-170102.json";
void expectMeasuresKept(const Device& back) {
    const sandbox::Node* record = back.find(home + "/measure/record");
    ASSERT_NE(record, nullptr) << "the accounting record is kept";
    EXPECT_EQ(back.read(home + "/measure/record"), measureRecord);
    EXPECT_NE(back.find(home + "/measure/" + measureRun), nullptr) << "the kept runs too";
}

TEST_F(ModuleTest, RemovingTheModulePutsThePhoneBackOnceTheBootCompletes) {
    Device fresh = device("qualcomm").file(home + "/.conf/fps", "120\n");
    Device phone = after(installedPhone(fresh), {kov({"-touch"}), kov({"-lockfps"}), thorq({"--game"})});
    ASSERT_NE(phone.find("/data/adb/service.d/.touch.sh"), nullptr);
    std::string baseline = phone.read(home + "/.baseline");

    // The manager removes the module early in the next boot: only the one-shot script is left.
    phone = rebooted(phone, fresh);
    phone.file(home + "/measure/record", measureRecord, 0600).file(home + "/measure/" + measureRun, "{}\n", 0600);
    auto removing = step(phone, {"post-fs-data-removal"});
    ASSERT_EQ(removing.exitStatus, 0) << removing.err;
    phone = sandbox::kernelView(removing);
    ASSERT_NE(phone.find(undoScript), nullptr);
    EXPECT_EQ(phone.find(undoScript)->mode, 0755u);
    EXPECT_EQ(phone.find(installedPath), nullptr);
    EXPECT_EQ(phone.settings.at("system/peak_refresh_rate"), "120") << "nothing is put back before the boot completes";

    // At late start the manager runs it with kov's scripts; it waits for the boot to complete.
    auto undone = step(phone, {"late-start"});
    ASSERT_EQ(undone.exitStatus, 0) << undone.err;
    // kov's boot scripts went with uninstall.sh, before late start listed
    // service.d: none ran to find its kov gone ("kov: not found" in the
    // manager's log).
    EXPECT_EQ(undone.err, "");
    for (const sandbox::Effect& e : undone.trace.effects) {
        EXPECT_FALSE(e.kind == sandbox::Effect::Kind::Exec && e.path.starts_with("/data/adb/service.d/.") &&
                     e.path != undoScript)
            << e.path;
    }
    Device back = sandbox::kernelView(undone);
    expectPutBack(back, baseline);
    expectMeasuresKept(back);
    ASSERT_NE(back.find(home + "/undo.log"), nullptr);
    EXPECT_EQ(back.find(home + "/undo.log")->mode, 0644u);
    EXPECT_EQ(back.find("/data/adb/service.d")->mode, 0755u);

    // What is left equals the baseline: restore itself says so.
    auto checking = runOn(back, restoreTool({"--check", home + "/.baseline"}));
    EXPECT_EQ(checking.exitStatus, 0) << checking.out;
}

// After the reboot the kernel files hold the kernel's own values again; the
// ones saved at install are stale: a CPU parked by hotplug then is online now.
TEST_F(ModuleTest, TheUndoAtALaterBootPutsBackOnlyWhatOutlivesAReboot) {
    const std::string cpu2 = "/sys/devices/system/cpu/cpu2/online";
    Device fresh = device("qualcomm").file(home + "/.conf/fps", "120\n").file(cpu2, "0\n");
    Device phone = after(installedPhone(fresh), {thorq({"--game"}), kov({"-lockfps"})});
    std::string baseline = phone.read(home + "/.baseline");
    ASSERT_EQ(sandbox::parseDevice(baseline, "baseline").read(cpu2), "0\n");

    Device kernelNow = fresh;
    kernelNow.file(cpu2, "1\n");
    phone = rebooted(phone, kernelNow);
    phone = sandbox::kernelView(step(phone, {"post-fs-data-removal"}));
    auto undone = step(phone, {"late-start"});
    ASSERT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.writesUnder("/sys/"), std::vector<std::string>{});
    EXPECT_EQ(undone.writesUnder("/proc/"), std::vector<std::string>{});
    Device back = sandbox::kernelView(undone);
    EXPECT_EQ(back.read(cpu2), "1\n") << "the CPU stays online";
    expectPutBack(back, baseline);
}

TEST_F(ModuleTest, RemovedEarlyInABootWithoutServiceDItCreatesItForOthersToReadOnly) {
    Device fresh = device("qualcomm").remove("/data/adb/service.d");
    Device phone = rebooted(installedPhone(fresh), fresh);
    auto removing = step(phone, {"post-fs-data-removal"});
    ASSERT_EQ(removing.exitStatus, 0) << removing.err;
    phone = sandbox::kernelView(removing);
    ASSERT_NE(phone.find("/data/adb/service.d"), nullptr);
    EXPECT_EQ(phone.find("/data/adb/service.d")->mode, 0755u) << "a folder of root boot scripts";
    ASSERT_NE(phone.find(undoScript), nullptr);
    EXPECT_EQ(phone.find(undoScript)->mode, 0755u);
    EXPECT_EQ(writableByOthers(phone), std::vector<std::string>{});
    auto undone = step(phone, {"late-start"});
    ASSERT_EQ(undone.exitStatus, 0) << undone.err;
    expectPutBack(sandbox::kernelView(undone), phone.read(home + "/.baseline"));
}

struct RunningRemoval {
    const char* name;
    const char* step;
    bool hasServiceD;
    bool keepsServiceD;
};
void PrintTo(const RunningRemoval& row, std::ostream* os) { *os << row.name; }

class RemovedFromARunningPhone : public ModuleTest, public testing::WithParamInterface<RunningRemoval> {};

TEST_P(RemovedFromARunningPhone, PutsItBackAtOnceAndLeavesNothingForALaterBoot) {
    const RunningRemoval& c = GetParam();
    Device fresh = device("qualcomm").file(home + "/.conf/fps", "90\n");
    if (!c.hasServiceD) fresh.remove("/data/adb/service.d");
    Device phone = installedPhone(fresh);
    std::string baseline = phone.read(home + "/.baseline");
    std::vector<sandbox::RunOptions> runs{thorq({"--daytoday"})};
    if (c.hasServiceD) runs = {kov({"-touch"}), kov({"-lockfps"}), thorq({"--daytoday"})};
    phone = after(phone, runs);
    if (c.hasServiceD) {
        ASSERT_EQ(phone.properties.at("persist.sys.display_density"), "420");
    }

    phone.file(home + "/measure/record", measureRecord, 0600).file(home + "/measure/" + measureRun, "{}\n", 0600);
    auto removing = step(phone, {c.step});
    ASSERT_EQ(removing.exitStatus, 0) << removing.out << removing.err;
    Device back = sandbox::kernelView(removing);
    EXPECT_EQ(back.find(installedPath), nullptr);
    expectPutBack(back, baseline);
    expectMeasuresKept(back);
    EXPECT_FALSE(back.settings.contains("system/peak_refresh_rate"));
    const sandbox::Node* serviceD = back.find("/data/adb/service.d");
    if (c.keepsServiceD && c.hasServiceD) {
        ASSERT_NE(serviceD, nullptr);
        EXPECT_EQ(serviceD->mode, 0755u);
    } else {
        EXPECT_EQ(serviceD, nullptr) << "made by the removal";
    }
    EXPECT_EQ(back.find(home + "/.undo.sh"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, RemovedFromARunningPhone,
    testing::Values(RunningRemoval{"magisk_complete_uninstall", "magisk-complete-uninstall", true, false},
                    RunningRemoval{"ksud_uninstall", "ksud-uninstall", true, true},
                    RunningRemoval{"ksud_uninstall_without_service_d", "ksud-uninstall", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A profile of the user's in force when the module goes: its persistent
// values go back as the three's do, the choice is ended, and the user's own
// file stays, as the rules do.
struct CustomRemoval {
    const char* name;
    const char* step;  // the manager's removal; "" for the usual one, early in the next boot
};
void PrintTo(const CustomRemoval& row, std::ostream* os) { *os << row.name; }

class RemovedWithAProfileOfTheUsers : public ModuleTest, public testing::WithParamInterface<CustomRemoval> {};

TEST_P(RemovedWithAProfileOfTheUsers, PutsBackWhatItChangedAndEndsTheChoice) {
    const std::string profile = home + "/.conf/profiles/cool";
    const std::string text = "from game\nprop persist.sys.game.reduce_frame_drops false\nvm.swappiness 42\n";
    Device fresh = device("qualcomm").file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
    Device phone = installedPhone(fresh).file(profile, text, 0644);
    std::string baseline = phone.read(home + "/.baseline");
    phone = after(phone, {quarry({"use", "cool"})});
    ASSERT_EQ(phone.properties.at("persist.sys.game.reduce_frame_drops"), "false") << "the user's value, not game's";
    ASSERT_EQ(phone.read("/proc/sys/vm/swappiness"), "42\n");
    Device back;
    if (std::string(GetParam().step).empty()) {
        phone = sandbox::kernelView(step(rebooted(phone, fresh), {"post-fs-data-removal"}));
        auto undone = step(phone, {"late-start"});
        ASSERT_EQ(undone.exitStatus, 0) << undone.err;
        back = sandbox::kernelView(undone);
    } else {
        auto removing = step(phone, {GetParam().step});
        ASSERT_EQ(removing.exitStatus, 0) << removing.out << removing.err;
        back = sandbox::kernelView(removing);
    }
    expectPutBack(back, baseline);
    Device saved = sandbox::parseDevice(baseline, "baseline");
    auto value = [](const Device& dev, const std::string& name) {
        return dev.properties.contains(name) ? dev.properties.at(name) : std::string();
    };
    EXPECT_EQ(value(back, "persist.sys.game.reduce_frame_drops"), value(saved, "persist.sys.game.reduce_frame_drops"));
    EXPECT_EQ(back.find(home + "/.conf/quarry"), nullptr);
    EXPECT_EQ(back.read(home + "/.conf/quarry.removed"), "profile=cool\n");
    EXPECT_EQ(back.read(profile), text);
    // The next boot finds nothing of ours to run: the kernel keeps its own values.
    Device next = rebooted(back, fresh);
    EXPECT_EQ(next.read("/proc/sys/vm/swappiness"), fresh.read("/proc/sys/vm/swappiness"));
    for (const auto& [path, node] : next.nodes) {
        if (path.starts_with("/data/adb/service.d/")) ADD_FAILURE() << "left to run at boot: " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, RemovedWithAProfileOfTheUsers,
                         testing::Values(CustomRemoval{"at_the_next_boot", ""},
                                         CustomRemoval{"magisk_complete_uninstall", "magisk-complete-uninstall"},
                                         CustomRemoval{"ksud_uninstall", "ksud-uninstall"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A child of the undo killed (the low-memory killer, a crash): `killed` is
// the program and which of its calls in the undo.
struct UndoCut {
    const char* name;
    const char* removal;  // the manager's step that removes the module
    const char* killed;   // "sed" or "restore"
    int call;             // the Nth call of it in the run
    const char* said;     // what undo.log says of it
    bool byHand;          // service.d went with the manager: the user runs the kept undo
};
void PrintTo(const UndoCut& row, std::ostream* os) { *os << row.name; }

class AnUndoCutShort : public ModuleTest, public testing::WithParamInterface<UndoCut> {
protected:
    // A stand-in for PROGRAM that kills itself at its Nth call and runs the
    // real one otherwise.
    static std::string killer(const std::string& real, int call) {
        return "#!/system/bin/sh\nn=$(cat /data/local/tmp/calls 2>/dev/null)\nn=$((n + 1))\necho \"$n\" > "
               "/data/local/tmp/calls\n[ \"$n\" = " +
               std::to_string(call) + " ] && kill -KILL $$\nexec " + real + " \"$@\"\n";
    }
};

TEST_P(AnUndoCutShort, KeepsItsToolsSaysSoAndFinishesAtTheNextBoot) {
    const UndoCut& c = GetParam();
    Device fresh = device("qualcomm").file(home + "/.conf/fps", "90\n");
    Device phone = after(installedPhone(fresh), {kov({"-touch"}), kov({"-lockfps"}), thorq({"--daytoday"})});
    ASSERT_EQ(phone.properties.at("persist.sys.display_density"), "420");
    std::string baseline = phone.read(home + "/.baseline");
    std::string restore = phone.read(home + "/restore");
    bool running = std::string(c.removal) != "post-fs-data-removal";
    if (!running) phone = sandbox::kernelView(step(rebooted(phone, fresh), {c.removal}));

    if (std::string(c.killed) == "sed") {
        phone.file("/data/local/tmp/first/sed", killer("busybox sed", c.call), 0755);
    } else {
        phone.file(home + "/restore.real", restore, 0755)
            .file(home + "/restore", killer(home + "/restore.real", c.call), 0755);
    }
    auto cut = step(phone, {running ? c.removal : "late-start"});
    ASSERT_FALSE(cut.timedOut);
    Device left = sandbox::kernelView(cut);
    std::string log = left.read(home + "/undo.log");
    std::string expected = std::string("undo: not finished: ") + c.said +
                           " ended with exit status 137; restore, the baseline and this undo are kept, and it runs "
                           "again at the next boot (or now: sh " +
                           (running ? home + "/.undo.sh" : undoScript) + ")";
    ASSERT_FALSE(lines(log).empty());
    EXPECT_EQ(lines(log).back(), expected) << log;
    EXPECT_NE(left.find(home + "/restore"), nullptr);
    EXPECT_EQ(left.read(home + "/.baseline"), baseline);
    if (c.byHand) {
        EXPECT_EQ(left.find(undoScript), nullptr) << "Magisk deletes service.d";
        EXPECT_NE(left.find(home + "/.undo.sh"), nullptr);
    } else {
        ASSERT_NE(left.find(undoScript), nullptr) << "for the next boot";
        EXPECT_EQ(left.find(undoScript)->mode, 0755u);
    }
    if (std::string(c.killed) == "sed") {
        EXPECT_EQ(left.properties.at("persist.sys.display_density"), "420") << "nothing put back yet";
    }
    // The tuning tools and kov's boot scripts go all the same.
    for (const char* tool : {"thorq", "kov", "color", "quarry"}) EXPECT_EQ(left.find(home + "/" + tool), nullptr);

    // The next boot, or the user's run of it, with the killed program whole again.
    left.remove("/data/local/tmp/first").remove(home + "/restore.real").file(home + "/restore", restore, 0755);
    auto finished =
        c.byHand ? step(left, {"root-shell", home + "/.undo.sh"}) : step(rebooted(left, fresh), {"late-start"});
    ASSERT_EQ(finished.exitStatus, 0) << finished.err;
    Device back = sandbox::kernelView(finished);
    expectPutBack(back, baseline);
    EXPECT_EQ(back.find(home + "/.baseline.undo"), nullptr);
    EXPECT_EQ(back.find(home + "/.undo.sh"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AnUndoCutShort,
    testing::Values(UndoCut{"sed_writing_the_undo_file", "post-fs-data-removal", "sed", 1, "sed", false},
                    UndoCut{"sed_writing_the_log", "post-fs-data-removal", "sed", 2, "sed", false},
                    UndoCut{"restore", "post-fs-data-removal", "restore", 1, "restore", false},
                    UndoCut{"restore_on_a_running_phone", "ksud-uninstall", "restore", 1, "restore", false},
                    UndoCut{"sed_on_a_running_phone", "magisk-complete-uninstall", "sed", 1, "sed", true}),
    [](const auto& info) { return std::string(info.param.name); });

// uninstall.sh run again once its undo has finished: a manager that runs it
// twice, or Magisk's complete uninstall after a removal (both run each
// module's uninstall.sh they find, as above). The first removal took restore
// away with everything else; the second has nothing to put back and must
// leave no undo in service.d, which would fail "restore: not found" at every
// boot from then on.
struct SecondRemoval {
    const char* name;
    const char* first;   // the removal whose undo finished
    const char* second;  // the manager's step that runs uninstall.sh again
};
void PrintTo(const SecondRemoval& row, std::ostream* os) { *os << row.name; }

class RemovedTwice : public ModuleTest, public testing::WithParamInterface<SecondRemoval> {};

TEST_P(RemovedTwice, TheSecondRunDoesNothingAndLeavesNothing) {
    const SecondRemoval& c = GetParam();
    Device fresh = device("qualcomm").file(home + "/.conf/fps", "90\n");
    Device phone = after(installedPhone(fresh), {kov({"-lockfps"}), thorq({"--daytoday"})});
    std::string baseline = phone.read(home + "/.baseline");
    std::string uninstall = phone.read(installedPath + "/uninstall.sh");
    if (std::string(c.first) == "post-fs-data-removal") {
        phone = sandbox::kernelView(step(rebooted(phone, fresh), {"post-fs-data-removal"}));
        phone = sandbox::kernelView(step(phone, {"late-start"}));
    } else {
        phone = sandbox::kernelView(step(phone, {c.first}));
    }
    expectPutBack(phone, baseline);

    // The module's script is there to be run again.
    bool running = std::string(c.second) != "post-fs-data-removal";
    Device before = running ? phone : rebooted(phone, fresh);
    before.file(installedPath + "/uninstall.sh", uninstall, 0644);
    auto again = step(before, {c.second});
    ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_EQ(again.err, "");
    Device left = sandbox::kernelView(again);
    for (const auto& [path, node] : before.nodes) {
        if (!path.starts_with(home + "/") && !path.starts_with("/data/adb/service.d/")) continue;
        const sandbox::Node* now = left.find(path);
        ASSERT_NE(now, nullptr) << "removed: " << path;
        EXPECT_EQ(now->content, node.content) << path;
    }
    for (const auto& [path, node] : left.nodes) {
        if (path.starts_with(home + "/") || path.starts_with("/data/adb/service.d/")) {
            EXPECT_NE(before.find(path), nullptr) << "left: " << path;
        }
    }
    EXPECT_EQ(left.settings, before.settings);

    // And the next boots run nothing of ours.
    auto booted = step(rebooted(left, fresh), {"late-start"});
    ASSERT_EQ(booted.exitStatus, 0) << booted.err;
    EXPECT_EQ(booted.err, "");
    expectPutBack(sandbox::kernelView(booted), baseline);
}

INSTANTIATE_TEST_SUITE_P(Managers, RemovedTwice,
                         testing::Values(SecondRemoval{"again_on_a_running_phone", "ksud-uninstall", "ksud-uninstall"},
                                         SecondRemoval{"again_early_in_the_next_boot", "ksud-uninstall",
                                                       "post-fs-data-removal"},
                                         SecondRemoval{"complete_uninstall_after_a_removal", "post-fs-data-removal",
                                                       "magisk-complete-uninstall"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Installed again before a cut undo finished: the phone is still tuned, so
// the first baseline stays, and the pending undo must not remove the new tools.
TEST_F(ModuleTest, AnInstallCallsOffAnUndoThatHasNotFinished) {
    Device fresh = device("qualcomm").file(home + "/.conf/fps", "90\n");
    Device phone = after(installedPhone(fresh), {kov({"-lockfps"}), thorq({"--daytoday"})});
    std::string baseline = phone.read(home + "/.baseline");
    phone = sandbox::kernelView(step(rebooted(phone, fresh), {"post-fs-data-removal"}));
    std::string restore = phone.read(home + "/restore");
    phone.file(home + "/restore", "#!/system/bin/sh\nkill -KILL $$\n", 0755);
    phone = sandbox::kernelView(step(phone, {"late-start"}));
    ASSERT_NE(phone.find(undoScript), nullptr);
    phone.file(home + "/restore", restore, 0755);

    auto reinstalling = install(phone, hostArch(), "true");
    ASSERT_EQ(reinstalling.exitStatus, 0) << reinstalling.out;
    EXPECT_NE(reinstalling.out.find("- An earlier removal had not finished putting the phone back; it is called off"),
              std::string::npos)
        << reinstalling.out;
    Device again = sandbox::kernelView(reinstalling);
    EXPECT_EQ(again.find(undoScript), nullptr);
    EXPECT_EQ(again.read(home + "/.baseline"), baseline) << "the phone's own state, not the tuned one";
    EXPECT_EQ(again.find(home + "/.baseline.old"), nullptr);
    Device booted = sandbox::kernelView(step(rebooted(again, fresh), {"late-start"}));
    for (const std::string& tool : tools) EXPECT_NE(booted.find(home + "/" + tool), nullptr) << tool;
}

// What the undo makes of quarry auto stop's outcome: 1 is a daemon that did
// not end (the undo waits for a later boot), any other failure a quarry that
// cannot run, and so runs no daemon (the undo goes on).
struct StopOutcome {
    const char* name;
    const char* quarry;  // a stand-in for quarry's body
    bool finishes;       // in this boot
    const char* said;    // undo.log's line about it
};
void PrintTo(const StopOutcome& row, std::ostream* os) { *os << row.name; }

class TheUndoAfterAutoStop : public ModuleTest, public testing::WithParamInterface<StopOutcome> {};

TEST_P(TheUndoAfterAutoStop, WaitsOnlyForADaemonThatDidNotEnd) {
    const StopOutcome& c = GetParam();
    Device fresh = device("qualcomm");
    Device phone = after(installedPhone(fresh), {thorq({"--daytoday"})});
    std::string baseline = phone.read(home + "/.baseline");
    std::string quarryBinary = phone.read(home + "/quarry");
    phone = sandbox::kernelView(step(rebooted(phone, fresh), {"post-fs-data-removal"}));
    phone.file(home + "/quarry", std::string("#!/system/bin/sh\n") + c.quarry + "\n", 0755);
    auto undone = step(phone, {"late-start"});
    ASSERT_FALSE(undone.timedOut);
    Device back = sandbox::kernelView(undone);
    std::string log = back.read(home + "/undo.log");
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    if (c.finishes) {
        expectPutBack(back, baseline);
        return;
    }
    EXPECT_NE(back.find(undoScript), nullptr);
    EXPECT_NE(back.find(home + "/thorq"), nullptr) << "nothing is removed before the daemon has ended";
    // At the next boot no daemon runs.
    back.file(home + "/quarry", quarryBinary, 0755);
    auto finished = step(rebooted(back, fresh), {"late-start"});
    ASSERT_EQ(finished.exitStatus, 0) << finished.err;
    expectPutBack(sandbox::kernelView(finished), baseline);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TheUndoAfterAutoStop,
    testing::Values(StopOutcome{"the_daemon_did_not_end",
                                "echo 'quarry: the daemon did not stop within 10 s' >&2; exit 1", false,
                                "undo: not finished: the automatic mode's daemon did not stop; restore, the baseline "
                                "and this undo are kept"},
                    StopOutcome{"quarry_killed", "kill -KILL $$", true,
                                "undo: quarry auto stop ended with exit status 137; going on\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The phone with the automatic mode on, its daemon about to run, a profile
// kept and rules of the user's.
Device withAutomaticMode(Device phone) {
    return phone.file(home + "/.conf/quarry", "profile=game\n", 0644)
        .file(home + "/.conf/rules", "# mine\napp com.example.game game\n", 0644)
        .file(home + "/.conf/auto", "mode=on\nheld=0\ndebounce_ms=300\n", 0644)
        .file("/data/system/packages.list", "com.example.game 10123 0 /data/user/0/com.example.game default none\n",
              0640)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n")
        .file("/data/local/tmp/manager", manager, 0755);
}

// What a removal leaves of quarry's own: the choice and the mode kept aside,
// the user's rules, no run-time state.
void expectChoiceEnded(const Device& back) {
    EXPECT_EQ(back.find(home + "/.conf/quarry"), nullptr);
    EXPECT_EQ(back.read(home + "/.conf/quarry.removed"), "profile=game\n");
    EXPECT_EQ(back.find(home + "/.conf/auto"), nullptr);
    EXPECT_EQ(back.read(home + "/.conf/auto.removed"), "mode=on\nheld=0\ndebounce_ms=300\n");
    EXPECT_EQ(back.read(home + "/.conf/rules"), "# mine\napp com.example.game game\n");
    EXPECT_EQ(back.find(home + "/.run"), nullptr);
}

class RemovedWhileTheDaemonRuns : public ModuleTest, public testing::WithParamInterface<RunningRemoval> {};

// Magisk's complete uninstall and ksud uninstall on a booted phone: the
// daemon is stopped, and has ended, before the undo goes on.
TEST_P(RemovedWhileTheDaemonRuns, StopsItFirstAndWaitsForItsEnd) {
    const RunningRemoval& c = GetParam();
    Device phone = withAutomaticMode(installedPhone(device("mediatek")));
    std::string baseline = phone.read(home + "/.baseline");
    pid_t leftRunning = -1;
    sandbox::RunOptions options = quarry({"auto", "run"});
    options.timeoutSeconds = 200;
    options.whileRunning = [&](sandbox::Session& session) {
        std::string log = session.hostPath(home + "/quarry.log");
        for (int i = 0; i < 3000 && hostFile(log).find("auto: started") == std::string::npos; ++i) usleep(10000);
        ASSERT_NE(hostFile(log).find("auto: started"), std::string::npos) << hostFile(log);
        auto removing = session.exec({"/usr/bin/busybox", "sh", "/data/local/tmp/manager", c.step}, 150);
        EXPECT_EQ(removing.status, 0) << removing.out << removing.err;
        // When the removal returns, the daemon has ended.
        leftRunning = session.toolPid();
    };
    auto result = runOn(phone, options);
    EXPECT_EQ(leftRunning, 0) << "the daemon outlived the removal";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    Device back = sandbox::kernelView(result);
    EXPECT_NE(back.read(home + "/quarry.log").find("auto: stopping on Terminated"), std::string::npos)
        << back.read(home + "/quarry.log");
    // Stopped before restore put anything back (its report ends the log).
    std::string log = back.read(home + "/undo.log");
    std::size_t stopped = log.find("quarry: auto stopped\n");
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(stopped, log.find(" restored, ")) << log;
    expectPutBack(back, baseline);
    expectChoiceEnded(back);
}

INSTANTIATE_TEST_SUITE_P(Managers, RemovedWhileTheDaemonRuns,
                         testing::Values(RunningRemoval{"magisk_complete_uninstall", "magisk-complete-uninstall", true,
                                                        false},
                                         RunningRemoval{"ksud_uninstall", "ksud-uninstall", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A removal at the next boot forgets the choice as well, and a reinstall's
// first boot then applies no profile that nobody chose since.
TEST_F(ModuleTest, AReinstallAfterARemovalAppliesNothingAtItsFirstBoot) {
    Device fresh = device("mediatek");
    Device phone = withAutomaticMode(installedPhone(fresh));
    phone = sandbox::kernelView(step(rebooted(phone, fresh), {"post-fs-data-removal"}));
    Device back = sandbox::kernelView(step(phone, {"late-start"}));
    expectChoiceEnded(back);

    auto reinstalling = install(back, hostArch(), "true");
    ASSERT_EQ(reinstalling.exitStatus, 0) << reinstalling.out;
    phone = rebooted(sandbox::kernelView(reinstalling), fresh).prop("sys.boot_completed", "1");
    auto booted = runOn(phone, quarry({"boot"}));
    EXPECT_EQ(booted.exitStatus, 0) << booted.err;
    for (const sandbox::Effect& e : booted.trace.effects) {
        EXPECT_FALSE(e.kind == sandbox::Effect::Kind::Exec && e.path == home + "/thorq") << "a profile was applied";
    }
    EXPECT_EQ(booted.writesUnder("/proc/sys/"), std::vector<std::string>{});
}

TEST_F(ModuleTest, AFreshInstallAfterARemovalTakesANewBaselineAndKeepsTheOld) {
    Device fresh = device("qualcomm").file(home + "/.conf/fps", "120\n");
    Device phone = after(installedPhone(fresh), {kov({"-lockfps"})});
    std::string first = phone.read(home + "/.baseline");
    phone = sandbox::kernelView(step(phone, {"ksud-uninstall"}));
    ASSERT_FALSE(phone.settings.contains("system/peak_refresh_rate"));

    // While the module is away the user sets a refresh rate of their own.
    phone.settings["system/peak_refresh_rate"] = "90";
    auto reinstalling = install(phone, hostArch(), "true");
    ASSERT_EQ(reinstalling.exitStatus, 0) << reinstalling.out;
    EXPECT_NE(reinstalling.out.find("- The state saved at an earlier install is now /data/Thornquarry/.baseline.old"),
              std::string::npos)
        << reinstalling.out;
    phone = rebooted(sandbox::kernelView(reinstalling), fresh).prop("sys.boot_completed", "1");
    EXPECT_EQ(phone.read(home + "/.baseline.old"), first);
    EXPECT_EQ(phone.find(home + "/.baseline.old")->mode, 0600u);
    EXPECT_EQ(sandbox::parseDevice(phone.read(home + "/.baseline"), "baseline").settings.at("system/peak_refresh_rate"),
              "90");

    phone = after(phone, {kov({"-lockfps"})});
    ASSERT_EQ(phone.settings.at("system/peak_refresh_rate"), "120");
    Device back = sandbox::kernelView(step(phone, {"ksud-uninstall"}));
    EXPECT_EQ(back.settings.at("system/peak_refresh_rate"), "90") << "the user's own rate is kept";
}

TEST_F(ModuleTest, TheUndoNeverRecreatesABootScriptOfKov) {
    // kov was run by hand before the module came: the baseline holds its script.
    Device fresh = after(device("qualcomm"), {kov({"-touch"})});
    Device phone = installedPhone(fresh);
    ASSERT_FALSE(sandbox::parseDevice(phone.read(home + "/.baseline"), "baseline")
                     .absent.contains("/data/adb/service.d/.touch.sh"));
    auto removing = step(phone, {"magisk-complete-uninstall"});
    ASSERT_EQ(removing.exitStatus, 0) << removing.err;
    // Nothing was written at that path during the removal (Magisk then deleted service.d anyway).
    for (const sandbox::Effect& e : removing.trace.effects) {
        bool writes = (e.kind == sandbox::Effect::Kind::Open && e.flags.find("O_CREAT") != std::string::npos &&
                       e.path.starts_with("/data/adb/service.d/.touch.sh")) ||
                      (e.kind == sandbox::Effect::Kind::Rename && e.data == "/data/adb/service.d/.touch.sh");
        EXPECT_FALSE(writes) << e.name << " " << e.path;
    }
    Device back = sandbox::kernelView(removing);
    std::string log = back.read(home + "/undo.log");
    EXPECT_NE(log.find("undo: /data/adb/service.d/.touch.sh left absent: it would run /data/Thornquarry/kov, "
                       "which is removed\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(".lockfps.sh left absent"), std::string::npos) << "it was absent already";
    EXPECT_EQ(back.find(home + "/.baseline.undo"), nullptr);
}

TEST_F(ModuleTest, FromARecoveryTheFirstBootTakesTheBaselineOnceTheBootCompletes) {
    auto installed = install(device("mediatek"), hostArch(), "false");
    ASSERT_EQ(installed.exitStatus, 0) << installed.out;
    Device phone = rebooted(sandbox::kernelView(installed), device("mediatek"));
    EXPECT_EQ(phone.find(home + "/.baseline"), nullptr) << "no unread value is taken for unset";
    EXPECT_NE(installed.out.find("will be saved at the first boot"), std::string::npos) << installed.out;

    Script service(moduleFiles().at("service.sh").content);
    // Before the boot completes it only waits.
    auto options = script(service, {}, "/usr/bin/busybox");
    options.timeoutSeconds = 4;
    auto early = sandbox::run(phone, options);
    EXPECT_TRUE(early.timedOut);
    EXPECT_EQ(early.after.find(home + "/.baseline"), nullptr);

    // The manager's late start, with umask 0; the boot completes a moment later.
    auto booted = step(phone, {"late-start"});
    ASSERT_EQ(booted.exitStatus, 0) << booted.err;
    phone = sandbox::kernelView(booted);
    ASSERT_NE(phone.find(home + "/.baseline"), nullptr);
    EXPECT_EQ(phone.find(home + "/.baseline")->mode, 0600u);
    EXPECT_TRUE(sandbox::parseDevice(phone.read(home + "/.baseline"), "baseline").ended);

    // Every later boot leaves it alone.
    auto later = step(phone, {"late-start"});
    EXPECT_EQ(later.exitStatus, 0);
    for (const sandbox::Effect& e : later.trace.effects) {
        EXPECT_FALSE(e.kind == sandbox::Effect::Kind::Exec && e.path == home + "/restore") << "saved again";
    }
    EXPECT_EQ(sandbox::kernelView(later).read(home + "/.baseline"), phone.read(home + "/.baseline"));
}

struct FirstBootCase {
    const char* name;
    const char* manager;
};
void PrintTo(const FirstBootCase& row, std::ostream* os) { *os << row.name; }

class TheFirstBootsBaseline : public ModuleTest, public testing::WithParamInterface<FirstBootCase> {};

// Installed from a recovery with a profile kept from before: the first boot
// saves the phone's own values before quarry boot applies the profile, under
// each manager's own stages (KernelSU and APatch start boot-completed.sh as
// the boot completes, while service.sh is still waiting to save).
TEST_P(TheFirstBootsBaseline, IsSavedBeforeQuarryAppliesAnything) {
    const FirstBootCase& c = GetParam();
    const std::string marker = "/proc/sys/vm/dirty_ratio";
    Device fresh = device("mediatek")
                       .file(home + "/.conf/quarry", "profile=game\n")
                       .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
    auto installing = install(fresh, hostArch(), "false", "/usr/bin/busybox", c.manager);
    ASSERT_EQ(installing.exitStatus, 0) << installing.out;
    Device phone = rebooted(sandbox::kernelView(installing), fresh).file("/data/local/tmp/manager", manager, 0755);
    ASSERT_EQ(phone.find(home + "/.baseline"), nullptr);

    Script boot(std::string("#!/system/bin/sh\nsh /data/local/tmp/manager late-start ") + c.manager +
                "\nuntil grep -q '^state=applied' " + home + "/.run/boot 2>/dev/null; do sleep 0.2; done\n");
    auto booted = runOn(phone, script(boot, {}, "/usr/bin/busybox"));
    ASSERT_EQ(booted.exitStatus, 0) << booted.err;
    Device after = sandbox::kernelView(booted);
    EXPECT_EQ(after.read(marker), "10\n") << "game applied";
    ASSERT_NE(after.find(home + "/.baseline"), nullptr);
    EXPECT_EQ(sandbox::parseDevice(after.read(home + "/.baseline"), "baseline").read(marker), fresh.read(marker));
    // The save was over before thorq first ran.
    std::ptrdiff_t saved = -1, applied = -1;
    for (std::size_t i = 0; i < booted.trace.effects.size(); ++i) {
        const sandbox::Effect& e = booted.trace.effects[i];
        if (saved < 0 && e.kind == sandbox::Effect::Kind::Rename && e.data == home + "/.baseline")
            saved = static_cast<std::ptrdiff_t>(i);
        if (applied < 0 && e.kind == sandbox::Effect::Kind::Exec && e.path == home + "/thorq")
            applied = static_cast<std::ptrdiff_t>(i);
    }
    ASSERT_GE(saved, 0);
    ASSERT_GE(applied, 0);
    EXPECT_LT(saved, applied);
}

INSTANTIATE_TEST_SUITE_P(Managers, TheFirstBootsBaseline,
                         testing::Values(FirstBootCase{"magisk", "magisk"}, FirstBootCase{"kernelsu", "kernelsu"},
                                         FirstBootCase{"apatch", "apatch"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, AnArchitectureWithoutBinariesAbortsAndInstallsNothing) {
    auto result = install(device("qualcomm"), "x86", "true");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "! This zip holds no Thornquarry binaries for x86: take the zip built for x86\n");
    EXPECT_TRUE(result.changes().empty()) << result.changes().front();
    for (const std::string& tool : tools) EXPECT_EQ(result.after.find(home + "/" + tool), nullptr) << tool;
}

}  // namespace
}  // namespace e2e
