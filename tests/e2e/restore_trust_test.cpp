// restore against what an attacker or a bad moment hands it: a tampered
// boot script, a file anyone could write, a save whose programs fail or hang,
// names no plain word holds, and CPUs a profile took offline.
#include "restore_report.hpp"
#include "run_tool.hpp"

#include "kov.hpp"

#include <sys/stat.h>

namespace e2e {
namespace {

using sandbox::Device;
using sandbox::Effect;
using sandbox::Fault;
using sandbox::RunResult;

// Shared by the boot script rows and both tests on them, so the entry in the saved state and the
// file looked up on the device name the same path.
const std::string touchScript = "/data/adb/service.d/.touch.sh";

// The buffer holds 256 bytes, so the script for the option must fit. The string is built from the
// returned length, not by looking for a terminator. With legacy set, the text comes from the older
// formatter, which the rows use to stand for a script saved by an earlier kov.
std::string kovScript(const char* option, bool legacy = false) {
    char text[256];
    std::size_t length = legacy ? kov::format_legacy_service_script(text, sizeof text, option)
                                : kov::format_service_script(text, sizeof text, option);
    return std::string(text, length);
}

// A saved state of these entries, as a save closes one.
std::string stateOf(const std::string& entries) {
    // Callers end their entries with a newline, so the closing line starts on a line of its own.
    // The header comment goes through withEndLine together with the entries.
    return sandbox::withEndLine("# saved by restore --save\n" + entries);
}

// --- Boot scripts: only kov's own ---

struct SavedScript {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // just letters, digits and underscores.
    const char* name;
    std::string entry;  // the saved state's line for .touch.sh
    std::string why;    // part of the refusal; "" when it is kov's own and goes back
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const SavedScript& row, std::ostream* os) { *os << row.name; }

// Serves both TEST_P and TEST_F. GetParam is valid in the TEST_P bodies alone; a TEST_F on this
// fixture has no row to read.
class RestoreBootScript : public SandboxParamTest<SavedScript> {};

// One body covers both outcomes, chosen by whether the row's why is empty. Accepted entries must
// yield the script at 0755; refused ones must leave the path absent and explain themselves in the
// report.
TEST_P(RestoreBootScript, PutsBackOnlyKovsOwnScriptWithMode0755) {
    const SavedScript& c = GetParam();
    // The device starts with an empty service.d, so a script found afterwards can come from
    // restore alone. The state file is 0600 because restore turns down a file that group or others
    // may write before it looks at entries.
    Device dev = device("bare").dir("/data/adb/service.d").file(savedFile, stateOf(c.entry), 0600);
    auto result = runOn(dev, restoreTool({}));
    Device back = sandbox::kernelView(result);
    if (c.why.empty()) {
        EXPECT_EQ(result.exitStatus, 0) << result.out;
        // Fatal on null, since the next two checks dereference the result of the same lookup.
        ASSERT_NE(back.find(touchScript), nullptr) << result.out;
        // Compared with the current format even for the legacy row, so an old five-line script
        // must come back rewritten, not copied from the saved text.
        EXPECT_EQ(back.find(touchScript)->content, kovScript("-touch")) << "kov's script as kov writes it now";
        EXPECT_EQ(back.find(touchScript)->mode, 0755u);
    } else {
        EXPECT_EQ(result.exitStatus, 1) << result.out;
        // reportLine gives "" when no such line exists, and then both searches below fail, so a
        // silent refusal does not pass.
        std::string line = reportLine(result.out, "refused", touchScript);
        EXPECT_NE(line.find(c.why), std::string::npos) << result.out;
        EXPECT_NE(line.find("nothing is written there"), std::string::npos) << line;
        EXPECT_EQ(back.find(touchScript), nullptr) << "nothing was written there";
        // The final view would not show a file written and then removed again, so the recorded
        // writes are checked too, for the whole of /data/adb/.
        for (const Effect& e : result.toolEffects(Effect::Kind::Write))
            EXPECT_FALSE(e.path.starts_with("/data/adb/")) << e.path;
    }
}

// Modes in the entries are octal. 100755 is the regular-file type bits plus 0755 and is accepted,
// while 6777 adds setuid and setgid and is refused although its text is kov's own. The -lockfps
// row carries a genuine kov script under the wrong file name, so the text must match the option
// that the path stands for. Scripts are escaped because an entry takes one line.
INSTANTIATE_TEST_SUITE_P(
    Entries, RestoreBootScript,
    testing::Values(
        SavedScript{"kovs_own", "xfile 755 " + touchScript + " " + sandbox::escape(kovScript("-touch")) + "\n", ""},
        SavedScript{"kovs_legacy_five_lines",
                    "xfile 755 " + touchScript + " " + sandbox::escape(kovScript("-touch", true)) + "\n", ""},
        SavedScript{"whole_st_mode", "xfile 100755 " + touchScript + " " + sandbox::escape(kovScript("-touch")) + "\n",
                    ""},
        SavedScript{"setuid_mode", "xfile 6777 " + touchScript + " " + sandbox::escape(kovScript("-touch")) + "\n",
                    "mode 6777"},
        SavedScript{"another_script", "xfile 755 " + touchScript + " #!/system/bin/sh\\nreboot\\n\n",
                    "not the one kov writes for -touch"},
        SavedScript{"the_other_options_script",
                    "xfile 755 " + touchScript + " " + sandbox::escape(kovScript("-lockfps")) + "\n",
                    "not the one kov writes for -touch"},
        SavedScript{"a_link", "link " + touchScript + " /data/local/tmp/payload.sh\n", "a link"}),
    [](const auto& info) { return std::string(info.param.name); });

// The entry holds 100755 and the device reports 0755. Comparing the raw numbers would call them
// different, so the type bits must be masked off first.
TEST_F(RestoreBootScript, ComparesOnlyThePermissionBitsAndReportsAModeOnlyDifference) {
    std::string entry = "xfile 100755 " + touchScript + " " + sandbox::escape(kovScript("-touch")) + "\n";
    Device same = device("bare").file(touchScript, kovScript("-touch"), 0755).file(savedFile, stateOf(entry), 0600);
    auto checking = runOn(same, restoreTool({"--check"}));
    EXPECT_EQ(reported(checking.out, "differs"), std::set<std::string>{}) << checking.out;

    // The text stays equal, which leaves 0700 against 0755 as the sole difference to report.
    Device modeOnly = same.file(touchScript, kovScript("-touch"), 0700);
    auto differs = runOn(modeOnly, restoreTool({"--check"}));
    EXPECT_EQ(differs.exitStatus, 1);
    EXPECT_NE(reportLine(differs.out, "differs", touchScript).find("now mode 0700, saved mode 0755"), std::string::npos)
        << differs.out;
    // Starts again from modeOnly, as runOn leaves the device it is given unchanged and hands back
    // the outcome in its result.
    auto restoring = runOn(modeOnly, restoreTool({}));
    EXPECT_EQ(restoring.exitStatus, 0) << restoring.out;
    EXPECT_NE(reportLine(restoring.out, "restored", touchScript).find("mode 0700 -> mode 0755"), std::string::npos)
        << restoring.out;
    EXPECT_EQ(sandbox::kernelView(restoring).find(touchScript)->mode, 0755u);
}

// --- The saved state itself ---

struct UntrustedFile {
    const char* name;
    Device dev;
    // Passed to restore as its argument and expected back, spelled the same way, in the error
    // line.
    std::string file;
    // The middle of the error line, between the path and "; nothing was changed".
    std::string message;
};
void PrintTo(const UntrustedFile& row, std::ostream* os) { *os << row.name; }

// Also carries the plain tests on corrupt files, long values, escaped names and parked CPUs, which
// use no row.
class RestoreUntrustedFile : public SandboxParamTest<UntrustedFile> {};

TEST_P(RestoreUntrustedFile, IsRefusedInOneLineAndNothingChanges) {
    const UntrustedFile& c = GetParam();
    // Both modes read the file, so both must refuse it. The empty string stands for a plain
    // restore and is left out of the arguments below, as an empty argument would be taken for
    // something else than no option.
    for (const char* mode : {"", "--check"}) {
        std::vector<std::string> args;
        if (*mode) args.push_back(mode);
        args.push_back(c.file);
        auto result = runOn(c.dev, restoreTool(args));
        // Status 2 means the file as a whole was unusable; status 1 is what a run gives when
        // single entries are refused or differ.
        EXPECT_EQ(result.exitStatus, 2) << mode;
        EXPECT_EQ(result.out, "");
        // A path under /data/media/0 may add a warning line, which would break the count of one
        // error below.
        std::vector<std::string> errors = only(lines(result.err), [](const std::string& line) {
            return !line.starts_with("restore: warning:");  // shared storage, told apart
        });
        ASSERT_EQ(errors.size(), 1u) << result.err;
        // For the a_link row this is "restore: /data/link.dev: a symbolic link, not trusted;
        // nothing was changed".
        EXPECT_EQ(errors[0], "restore: " + c.file + ": " + c.message + "; nothing was changed");
        EXPECT_TRUE(result.changes().empty());
        EXPECT_TRUE(result.calls.empty()) << "refused before anything runs";
    }
}

// The content is a well-formed state, so a refusal can come from the mode or the file type alone.
Device withState(const std::string& path, mode_t mode) {
    return device("bare").dir("/data/media/0").file(path, stateOf("prop persist.sys.x 1\n"), mode);
}

// 0666 lets both group and others write, and the message names others; 0620 lets group write
// alone. The link row points to a 0600 file that would pass by itself, so the link is what gets
// refused.
INSTANTIATE_TEST_SUITE_P(
    Files, RestoreUntrustedFile,
    testing::Values(UntrustedFile{"writable_by_others", withState("/data/media/0/x.dev", 0666), "/data/media/0/x.dev",
                                  "writable by others (mode 0666), not trusted"},
                    UntrustedFile{"writable_by_group", withState("/data/x.dev", 0620), "/data/x.dev",
                                  "writable by group (mode 0620), not trusted"},
                    UntrustedFile{"a_link", withState("/data/x.dev", 0600).link("/data/link.dev", "x.dev"),
                                  "/data/link.dev", "a symbolic link, not trusted"},
                    UntrustedFile{"a_directory", device("bare").dir("/data/x.dev"), "/data/x.dev",
                                  "a directory, not a saved state"},
                    // A device must not block, nor be read: the sandbox's /dev/null stands for any.
                    UntrustedFile{"a_device", device("bare"), "/dev/null", "not a regular file, not trusted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestoreUntrustedFile, ACorruptFileNamesItsLineAndThePathOnce) {
    Device dev = device("bare").file(savedFile, "prop persist.a 1\ngarbage here\nend 2\n", 0600);
    auto result = runOn(dev, restoreTool({}));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err,
              "restore: " + savedFile + ": corrupt at line 2: unknown entry 'garbage'; nothing was changed\n");
}

// 5000 bytes exceed the 4096 a save records. The entry is reported as not restorable, and no
// setprop call may be made with a shortened value either.
TEST_F(RestoreUntrustedFile, AValueLongerThanASaveRecordsIsNotPutBack) {
    std::string longer(5000, '4');
    auto result =
        runOn(device("bare").file(savedFile, stateOf("prop persist.sys.display_density " + longer + "\n"), 0600),
              restoreTool({}));
    EXPECT_NE(reportLine(result.out, "not restorable", "property persist.sys.display_density")
                  .find("longer than the 4096 bytes a save records"),
              std::string::npos)
        << result.out;
    // The substr keeps a failure message from printing the whole 5000-byte value.
    for (const std::string& call : result.calls) EXPECT_FALSE(call.starts_with("setprop")) << call.substr(0, 80);
}

// The parent directory does not exist, so opening the file gives ENOENT, and its text must reach
// the user.
TEST_F(RestoreUntrustedFile, ASaveThatCannotWriteItsFileSaysWhy) {
    auto result = runOn(device("bare"), restoreTool({"--save", "/data/missing/state.dev"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "restore: cannot write /data/missing/state.dev: No such file or directory\n");
}

// --- A save never writes a baseline it could not read ---

struct FailingProgram {
    const char* name;
    // Exit status by program name, for programs that run but fail.
    std::map<std::string, int> status;
    std::set<std::string> missing;
    // Programs that start and do not finish, which restore has to stop at its time limit.
    std::set<std::string> hanging;
    std::string message;
};
void PrintTo(const FailingProgram& row, std::ostream* os) { *os << row.name; }

class RestoreSaveFails : public SandboxParamTest<FailingProgram> {};

// An earlier state is in place before the save, and it must read back byte for byte. A save that
// emptied or replaced the file before its programs had answered would fail here.
TEST_P(RestoreSaveFails, ExitsOneAndLeavesTheEarlierFileAsItWas) {
    const FailingProgram& c = GetParam();
    const std::string earlier = stateOf("prop persist.sys.x earlier\n");
    auto options = restoreTool({"--save"});
    options.toolStatus = c.status;
    options.missingTools = c.missing;
    options.hangingTools = c.hanging;
    auto result = runOn(device("qualcomm").file(savedFile, earlier, 0600), options);
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was saved"), std::string::npos) << result.err;
    EXPECT_EQ(sandbox::kernelView(result).read(savedFile), earlier);
}

// The rows cover a nonzero exit, a program that cannot start and one that hangs, each with its own
// wording, so the user can tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Programs, RestoreSaveFails,
    testing::Values(FailingProgram{"getprop_fails", {{"getprop", 1}}, {}, {}, "getprop failed (status 1)"},
                    FailingProgram{"settings_fails", {{"settings", 3}}, {}, {}, "settings failed (status 3)"},
                    FailingProgram{"getprop_missing", {}, {"getprop"}, {}, "getprop could not be started"},
                    FailingProgram{
                        "settings_hangs", {}, {}, {"settings"}, "settings gave no answer within 10 s and was stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Names the report shows and the format holds ---

TEST_F(RestoreUntrustedFile, ANameHoldingControlBytesIsShownEscaped) {
    // The escape and bell bytes are raw in the file, while \\x20 is the format's own escape for a
    // space, needed because a bare space would end the name.
    std::string entries = "file /data/\x1b[2J\x1b[1;1Hall\\x20clean 1\nprop persist.\x1b]0;x\x07 1\n";
    auto result = runOn(device("bare").file(savedFile, stateOf(entries), 0600), restoreTool({}));
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\x07'), std::string::npos) << result.out;
    // The escaped space comes back as a real space, but the control bytes stay spelled out as
    // \x1b. The path is merely not present, whereas the property name is refused.
    EXPECT_TRUE(reported(result.out, "not present").contains("/data/\\x1b[2J\\x1b[1;1Hall clean")) << result.out;
    EXPECT_TRUE(reported(result.out, "refused").contains("property persist.\\x1b]0;x\\x07")) << result.out;
}

// --- CPUs a profile took offline, and a devfreq device whose name has a space ---

// The generic device (one policy per CPU, as acpi-cpufreq gives), where an
// offline CPU's policy answers EBUSY as a real kernel's does (its description
// says so), with a memory bus named "ddr bus".
Device parkable() {
    // The link target is relative to /sys/class/devfreq, so ../../devices leads to /sys/devices,
    // where the two files are. The space checks that such paths survive saving and restoring.
    Device dev = device("generic")
                     .link("/sys/class/devfreq/ddr bus", "../../devices/platform/soc/devfreq/ddr bus")
                     .file("/sys/devices/platform/soc/devfreq/ddr bus/min_freq", "100\n")
                     .file("/sys/devices/platform/soc/devfreq/ddr bus/max_freq", "400\n");
    // Guards the setup: without the busy rule on policy2, the order of writes would not matter and
    // the test using this device would prove little.
    EXPECT_FALSE(dev.kinds.at("/sys/devices/system/cpu/cpufreq/policy2").busyWhile.empty());
    return dev;
}

// One device state runs through save, tuning, restore and check, each step starting from the
// kernel view the earlier one left. The saved file travels inside that view, which is why the
// restore needs no argument.
TEST_F(RestoreUntrustedFile, ParkedCpusComeBackOnlineFirstThenTheirFrequencyWindows) {
    const std::string policy2 = "/sys/devices/system/cpu/cpufreq/policy2/";
    const std::string bus = "/sys/devices/platform/soc/devfreq/ddr bus/";
    auto saving = runOn(parkable(), restoreTool({"--save"}));
    ASSERT_EQ(saving.exitStatus, 0) << saving.err;
    Device saved = sandbox::kernelView(saving);
    auto tuning = runOn(saved, thorq({"--efficiency"}));
    ASSERT_EQ(tuning.exitStatus, 0) << tuning.err;
    Device tuned = sandbox::kernelView(tuning);
    // These checks prove that tuning really changed the values; otherwise the comparisons after
    // the restore would hold even if nothing was written.
    ASSERT_EQ(tuned.read("/sys/devices/system/cpu/cpu2/online"), "0\n") << "thorq --efficiency parks cpu2";
    ASSERT_NE(tuned.read(policy2 + "scaling_max_freq"), saved.read(policy2 + "scaling_max_freq"));
    ASSERT_NE(tuned.read(bus + "max_freq"), saved.read(bus + "max_freq"));

    // A save now cannot read the parked CPU's window: it says so, guessing nothing.
    auto parkedSave = runOn(tuned, restoreTool({"--save", "-"}));
    ASSERT_EQ(parkedSave.exitStatus, 0) << parkedSave.err;
    Device parked = sandbox::parseDevice(parkedSave.out, "parked");
    EXPECT_TRUE(parked.unknownFiles.contains(policy2 + "scaling_max_freq")) << parkedSave.out;

    auto restoring = runOn(tuned, restoreTool({}));
    EXPECT_EQ(restoring.exitStatus, 0) << restoring.out;
    // A frequency write to policy2 while cpu2 is still offline answers EBUSY, so a wrong order
    // would tend to show up here as a refusal.
    EXPECT_EQ(reported(restoring.out, "refused"), std::set<std::string>{}) << restoring.out;
    Device back = sandbox::kernelView(restoring);
    for (const char* file : {"scaling_min_freq", "scaling_max_freq"})
        EXPECT_EQ(back.read(policy2 + file), saved.read(policy2 + file)) << file;
    EXPECT_EQ(back.read("/sys/devices/system/cpu/cpu2/online"), "1\n");
    EXPECT_EQ(back.read(bus + "min_freq"), saved.read(bus + "min_freq"));
    EXPECT_EQ(back.read(bus + "max_freq"), saved.read(bus + "max_freq"));
    // Online first: every CPU's switch before any frequency window.
    std::size_t lastOnline = 0, firstWindow = 0, index = 0;
    // index counts from 1, leaving 0 for "not seen". lastOnline keeps moving and firstWindow is
    // set once: writes of online, online, scaling_max_freq give 2 and 3, which passes. The bus
    // files also end in _freq but lie under /devfreq/, so they are not counted.
    for (const Effect& e : restoring.toolEffects(Effect::Kind::Write)) {
        std::string path = tuned.resolve(e.path);
        ++index;
        if (path.ends_with("/online")) lastOnline = index;
        if (firstWindow == 0 && path.find("/cpufreq/") != std::string::npos && path.ends_with("_freq"))
            firstWindow = index;
    }
    // Without these two, a run with no online write would leave lastOnline at 0 and satisfy the
    // comparison for nothing.
    ASSERT_GT(lastOnline, 0u);
    ASSERT_GT(firstWindow, 0u);
    EXPECT_LT(lastOnline, firstWindow);

    auto checking = runOn(back, restoreTool({"--check"}));
    EXPECT_EQ(checking.exitStatus, 0) << checking.out;
    EXPECT_EQ(reported(checking.out, "differs"), std::set<std::string>{}) << checking.out;

    // The state saved while parked puts back what it could read, and says why not the rest.
    auto fromParked = runOn(back.file("/data/Thornquarry/parked.dev", parkedSave.out, 0600),
                            restoreTool({"--check", "/data/Thornquarry/parked.dev"}));
    EXPECT_NE(fromParked.out.find("scaling_max_freq: it could not be read when saved"), std::string::npos)
        << fromParked.out;
}

TEST_F(RestoreUntrustedFile, APolicyBusyWhileListedIsStillATargetAndSaysWhyItCannotBeRead) {
    // Qualcomm's policy7 holds cpu7 alone; every open of its files answers EBUSY,
    // as an offline CPU's do, while restore lists and reads them.
    auto saving = runOn(device("qualcomm"), restoreTool({"--save"}));
    ASSERT_EQ(saving.exitStatus, 0) << saving.err;
    auto tuning = runOn(sandbox::kernelView(saving), thorq({"--efficiency"}));
    ASSERT_EQ(tuning.exitStatus, 0) << tuning.err;
    auto options = restoreTool({"--check"});
    // The faults name the files through cpu7/cpufreq, the same path the report is searched for
    // below.
    for (const char* file : {"cpuinfo_max_freq", "cpuinfo_min_freq", "scaling_min_freq", "scaling_max_freq",
                             "scaling_available_governors", "scaling_governor"})
        options.faults.push_back(
            Fault{Fault::Kind::OpenError, std::string("/sys/devices/system/cpu/cpu7/cpufreq/") + file, "EBUSY"});
    auto result = runOn(sandbox::kernelView(tuning), options);
    // A value that cannot be read now counts as a difference, so the check ends with 1 instead of
    // skipping the file, and nothing is listed as refused.
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    EXPECT_EQ(reported(result.out, "refused"), std::set<std::string>{}) << result.out;
    std::string line = reportLine(result.out, "differs", "/sys/devices/system/cpu/cpu7/cpufreq/scaling_max_freq");
    EXPECT_NE(line.find("now unreadable (Device or resource busy)"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace e2e
