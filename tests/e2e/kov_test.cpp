// kov: the help paths, the touch action, the refresh-rate lock and the boot
// scripts they leave.
#include "run_tool.hpp"

#include <algorithm>
#include <set>

namespace e2e {
namespace {

using sandbox::Effect;
using sandbox::Fault;

// The tool's complete standard output for a bad or absent option. The test compares it byte for
// byte, so the indentation, the column spacing and the final line feed all count.
const std::string help =
    "Pemakaian:\n"
    "  zadu -touch      Aktifkan tuning touch\n"
    "  zadu -lockfps    Aktifkan penguncian refresh rate\n";

// Builds the exact text expected in an installed boot script; `option` becomes the argument for
// kov on the last line. The disable check stands before the wait loop, so a disabled module ends
// the script without waiting for the boot. KovBootScript runs such a script to prove both
// branches.
std::string bootScript(const std::string& option) {
    return "#!/system/bin/sh\n"
           "[ -f /data/adb/modules/thornquarry/disable ] && exit 0\n"
           "while [ \"$(getprop sys.boot_completed)\" != \"1\" ]; do\n"
           "    sleep 2\n"
           "done\n"
           "/data/Thornquarry/kov " +
           option + "\n";
}

// The leading dot is part of the file name. The tests derive temporary names from these paths by
// appending ".tmp." and a suffix, so a changed path carries over to those checks too.
const std::string touchScript = "/data/adb/service.d/.touch.sh";
const std::string fpsScript = "/data/adb/service.d/.lockfps.sh";
const std::string fpsConfig = "/data/Thornquarry/.conf/fps";

// The shell commands of one `-touch` run, in the order they must be issued: animation settings,
// then properties, then the input loop. Tests compare the whole vector, so a reordered, missing or
// extra entry fails. The quotes belong to the command text; the shell strips them before setprop
// sees the value.
const std::vector<std::string> touchCommands{
    "settings put global window_animation_scale 0.30",
    "settings put global transition_animation_scale 0.30",
    "settings put global animator_duration_scale 0.30",
    "setprop debug.sf.disable_backpressure \"1\"",
    "setprop debug.sf.latch_unsignaled \"1\"",
    "setprop debug.sf.early_app_phase_offset_ns \"500000\"",
    "setprop debug.sf.early_phase_offset_ns \"500000\"",
    "setprop debug.sf.vsync_event_phase_offset_ns \"500000\"",
    "setprop ro.min_pointer_dur \"8\"",
    "setprop ro.max_fling_velocity \"15000\"",
    "setprop ro.min_fling_velocity \"8000\"",
    "setprop ro.scroll.friction \"0.004\"",
    "setprop ro.scroll.responsiveness \"1.2\"",
    "setprop ro.scroll.x_fling_boost \"1\"",
    "setprop ro.scroll.y_fling_boost \"1\"",
    "setprop ro.scroll.x_smoothness \"1\"",
    "setprop ro.scroll.y_smoothness \"1\"",
    "setprop persist.sys.scroll.orientation_priority \"horizontal\"",
    "setprop persist.sys.scrollbooster \"1\"",
    "setprop persist.sys.scrollboost.level \"3\"",
    "setprop ro.hwui.text_cache_height \"2048\"",
    "setprop persist.sys.scrollingcache \"3\"",
    "setprop persist.sys.display_density \"420\"",
    "setprop ro.config.vc_touch_aware \"true\"",
    "setprop ro.sf.hwrotation \"0\"",
    "setprop ro.input.noresample \"1\"",
    "setprop ro.input.low_latency \"1\"",
    "for node in /sys/class/input/event*/device; do [ -w \"$node/suppress_noise\" ] && echo 1 > "
    "\"$node/suppress_noise\"; [ -w \"$node/glove_mode\" ] && echo 0 > \"$node/glove_mode\"; [ -w "
    "\"$node/wakeup_gesture\" ] && echo 0 > \"$node/wakeup_gesture\"; [ -w \"$node/noise_suppression\" ] && echo 1 > "
    "\"$node/noise_suppression\"; [ -w \"$node/flat\" ] && echo 0 > \"$node/flat\"; done",
};

// Builds the commands expected from `-lockfps`, in order. `rateText` goes into the properties and
// `rate` into the settings table; they differ once the number has more than seven digits. A
// configured 12345678 gives `setprop debug.choreographer.fps "1234567"` but `settings put system
// peak_refresh_rate 12345678`.
std::vector<std::string> fpsCommands(const std::string& rateText, const std::string& rate) {
    std::vector<std::string> commands;
    for (const char* name : {"debug.choreographer.fps", "ro.surface_flinger.running_rate", "ro.sf.frame_rate",
                             "ro.sf.default_refresh_rate", "ro.sf.implicit_refresh_rate",
                             "ro.vendor.display.default_fps", "persist.vendor.dfps.level"}) {
        commands.push_back(std::string("setprop ") + name + " \"" + rateText + "\"");
    }
    // These values do not depend on the rate. They sit between the two rate groups because the
    // result is compared with the recorded commands in sequence.
    for (const char* fixed :
         {"ro.vendor.dfps.enable \"false\"", "ro.vendor.smart_dfps.enable \"false\"",
          "ro.game_mode.force_high_refresh \"1\"", "ro.gaming.fps_mode \"1\"", "persist.sys.fps.high \"1\""}) {
        commands.push_back(std::string("setprop ") + fixed);
    }
    // The rate stands unquoted here, unlike in the setprop lines, and the comparison is on the raw
    // command text, so the difference must be kept.
    for (const char* name : {"peak_refresh_rate", "min_refresh_rate", "user_refresh_rate"}) {
        commands.push_back(std::string("settings put system ") + name + " " + rate);
    }
    return commands;
}

// One argument list and the label that names its test. Both the help tests and the unprivileged
// tests use it, each with its own rows.
struct HelpCase {
    const char* name;
    std::vector<std::string> args;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's label in failure
// reports. It must therefore stay in the same namespace as the struct.
void PrintTo(const HelpCase& row, std::ostream* os) { *os << row.name; }

class KovHelp : public SandboxParamTest<HelpCase> {};

// A wrong option is not an error for the tool: it prints the help on standard output and exits 0.
// The empty command and change lists prove that it stopped before applying any setting.
TEST_P(KovHelp, AnythingButAnExactOptionShowsTheHelpAndChangesNothing) {
    auto result = runOn(device("qualcomm"), kov(GetParam().args));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, help);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.commands().empty());
    EXPECT_TRUE(result.changes().empty());
}

// The rows pin down the matching: it is case-sensitive, takes the whole word, and looks at the
// first argument, since `x -touch` still gives the help. The lambda turns the label into the test
// name, so labels must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, KovHelp,
                         testing::Values(HelpCase{"none", {}}, HelpCase{"upper_case", {"-TOUCH"}},
                                         HelpCase{"two_dashes", {"--touch"}}, HelpCase{"trailing", {"-lockfpsx"}},
                                         HelpCase{"extra_first", {"x", "-touch"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class KovAsUser : public SandboxParamTest<HelpCase> {};

// The root check has to come before the arguments are looked at: no argument, a valid option and a
// bad one all give the same message and status 1. The rate file is present so that `-lockfps`
// would have had something to act on.
TEST_P(KovAsUser, OnlyTheRootMessageWhateverTheArgumentsAndNothingTouched) {
    auto options = kov(GetParam().args);
    options.unprivileged = true;
    auto result = runOn(device("qualcomm").file(fpsConfig, "120\n"), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "\u2717 Harus dijalankan sebagai root.\n");
    EXPECT_TRUE(result.commands().empty());
    EXPECT_TRUE(result.writes().empty());
    EXPECT_TRUE(result.changes().empty());
    // It looks at nothing of the device (an emulator reads /proc at its start).
    for (const Effect& e : result.trace.effects) {
        // This goes through every recorded effect and not just the writes, so even opening the
        // rate file under /data/ before the root check would fail the test.
        EXPECT_FALSE(e.path.starts_with("/sys/") || e.path.starts_with("/data/")) << e.name << " " << e.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, KovAsUser,
                         testing::Values(HelpCase{"none", {}}, HelpCase{"touch", {"-touch"}},
                                         HelpCase{"lockfps", {"-lockfps"}}, HelpCase{"bad", {"--touch"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class KovTouch : public SandboxTest {};

// The two extra arguments show that whatever follows a valid first option is ignored. The rest
// follows the run from its commands through the kernel writes to the installed script, first by
// content and then by position in the trace.
TEST_F(KovTouch, RunsItsStepsInOrderThenInstallsTheBootScript) {
    auto result = runOn(device("qualcomm"), kov({"-touch", "ignored", "extra"}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "\u2713 Touch & scroll tuning berhasil diterapkan.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.commands(), touchCommands);
    // The three kernel writes come between the last property and the loop, without line feeds.
    std::vector<std::string> toolWrites;
    // The tool's own writes are picked out here, which keeps the input loop's echoes, done by the
    // shell, out of the list. Path and data are joined so that one comparison covers target, value
    // and order.
    for (const Effect& e : result.toolEffects(Effect::Kind::Write)) {
        if (e.path.starts_with("/sys/")) toolWrites.push_back(e.path + "=" + e.data);
    }
    EXPECT_EQ(toolWrites, (std::vector<std::string>{"/sys/module/cpu_boost/parameters/input_boost_enabled=1",
                                                    "/sys/module/cpu_boost/parameters/input_boost_ms=150",
                                                    "/sys/module/msm_performance/parameters/touchboost=1"}));
    // The tool wrote "150" without a line feed, yet the attribute reads back with one, so this
    // expectation differs from the write above on purpose.
    EXPECT_EQ(result.after.read("/sys/module/cpu_boost/parameters/input_boost_ms"), "150\n");
    // In order: the last property, the three kernel writes, the loop, then the script.
    const auto& effects = result.trace.effects;
    // Gives the index of the first matching effect, or effects.size() if there is none. A missing
    // step thus gets the largest possible index and fails the comparison with the step after it.
    auto at = [&effects](auto match) { return std::find_if(effects.begin(), effects.end(), match) - effects.begin(); };
    auto lastProperty = at([](const Effect& e) {
        return e.kind == Effect::Kind::Command && e.data == "setprop ro.input.low_latency \"1\"";
    });
    auto firstBoost = at([](const Effect& e) {
        return e.kind == Effect::Kind::Write && e.path == "/sys/module/cpu_boost/parameters/input_boost_enabled";
    });
    auto lastBoost = at([](const Effect& e) {
        return e.kind == Effect::Kind::Write && e.path == "/sys/module/msm_performance/parameters/touchboost";
    });
    auto loop =
        at([](const Effect& e) { return e.kind == Effect::Kind::Command && e.data.starts_with("for node in"); });
    // For a rename, `path` holds the source and `data` the target, so this finds the moment the
    // script appears under its final name.
    auto renamed = at([](const Effect& e) { return e.kind == Effect::Kind::Rename && e.data == touchScript; });
    EXPECT_LT(lastProperty, firstBoost);
    EXPECT_LT(firstBoost, lastBoost);
    EXPECT_LT(lastBoost, loop);
    EXPECT_LT(loop, renamed);
    auto success = at([](const Effect& e) { return e.kind == Effect::Kind::Write && e.data.starts_with("\u2713"); });
    EXPECT_LT(renamed, success) << "the success line comes after the script";
    // Closes the chain. Without it a missing success line would get the index effects.size(), and
    // the comparison with the rename would still pass.
    EXPECT_LT(success, static_cast<std::ptrdiff_t>(effects.size()));
    const sandbox::Node* script = result.after.find(touchScript);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->content, bootScript("-touch"));
    EXPECT_EQ(script->mode, 0755u);
    EXPECT_EQ(result.after.properties.at("ro.scroll.friction"), "0.004")
        << "the quotes are the shell's, not the value's";
    EXPECT_EQ(result.after.settings.at("global/animator_duration_scale"), "0.30");
    // Nothing but the script is left in the boot-script directory.
    for (const auto& [path, node] : result.after.nodes) {
        if (path.starts_with("/data/adb/service.d/")) {
            EXPECT_EQ(path, touchScript);
        }
    }
}

TEST_F(KovTouch, TheInputLoopSetsTheAttributesThatExistAndAreWritable) {
    auto options = kov({"-touch"});
    options.faults = {Fault{Fault::Kind::ReadOnly, "/sys/devices/virtual/input/input2/wakeup_gesture"}};
    auto result = runOn(device("qualcomm"), options);
    const std::string input2 = "/sys/devices/virtual/input/input2/";
    EXPECT_EQ(result.after.read(input2 + "suppress_noise"), "1\n");
    EXPECT_EQ(result.after.read(input2 + "glove_mode"), "0\n");
    // The loop would have written 0. The value still being 1 shows that the guard skipped the
    // write.
    EXPECT_EQ(result.after.read(input2 + "wakeup_gesture"), "1\n") << "read-only: left alone";
    EXPECT_EQ(result.after.read(input2 + "noise_suppression"), "1\n");
    EXPECT_EQ(result.after.read(input2 + "flat"), "0\n");
    const std::string input3 = "/sys/devices/virtual/input/input3/";
    EXPECT_EQ(result.after.read(input3 + "glove_mode"), "0\n");
    EXPECT_EQ(result.after.read(input3 + "flat"), "0\n");
    EXPECT_EQ(result.after.find(input3 + "suppress_noise"), nullptr) << "a missing attribute is never created";
    EXPECT_EQ(result.after.find("/sys/devices/virtual/input/input0/flat"), nullptr);
}

// Runs the same command text under a second shell and compares the output and the /sys/ writes
// with those of the default one. Any construct the two shells treat differently would show up
// here. Machines without mksh skip the test rather than fail it.
TEST_F(KovTouch, TheInputLoopActsTheSameUnderAndroidsOwnShell) {
    if (!sandbox::hasShell("/usr/bin/mksh")) GTEST_SKIP() << "mksh is not installed";
    auto options = kov({"-touch"});
    auto dash = runOn(device("qualcomm"), options);
    options.shell = "/usr/bin/mksh";
    auto mksh = runOn(device("qualcomm"), options);
    EXPECT_EQ(mksh.out, dash.out);
    EXPECT_EQ(mksh.err, "");
    EXPECT_EQ(mksh.commands(), touchCommands);
    EXPECT_EQ(mksh.writesUnder("/sys/"), dash.writesUnder("/sys/"));
    EXPECT_EQ(mksh.after.read("/sys/devices/virtual/input/input2/noise_suppression"), "1\n");
}

// With no input directory the `event*` pattern stays unexpanded, so each `[ -w ... ]` test is
// false and the loop ends with a non-zero status. The tool must not take that, or the absent boost
// files, for a failure.
TEST_F(KovTouch, WithoutTheBoostModulesAndInputDevicesItStillSucceeds) {
    auto dev = device("mediatek").remove("/sys/class/input").remove("/sys/devices/virtual/input");
    auto result = runOn(dev, kov({"-touch"}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "\u2713 Touch & scroll tuning berhasil diterapkan.\n");
    EXPECT_TRUE(result.writesUnder("/sys/").empty());
    EXPECT_EQ(result.after.find("/sys/module/cpu_boost"), nullptr) << "missing kernel files are not created";
}

TEST_F(KovTouch, RunningTwiceLeavesOneIdenticalScript) {
    auto first = runOn(device("qualcomm"), kov({"-touch"}));
    auto again = device("qualcomm");
    // Only the script is carried over to the second device. Its properties and settings start
    // fresh, so equal command lists mean that an existing script does not change what the tool
    // does.
    again.file(touchScript, first.after.read(touchScript), 0755);
    auto second = runOn(again, kov({"-touch"}));
    EXPECT_EQ(second.after.read(touchScript), bootScript("-touch"));
    EXPECT_EQ(second.after.find(touchScript)->mode, 0755u);
    EXPECT_EQ(second.commands(), first.commands());
}

// The script kov leaves, run as the root manager runs it at boot.
class KovBootScript : public SandboxTest {
protected:
    // The phone after `kov -touch`, with a stand-in for kov that notes its
    // arguments, so that a run of the script shows whether it started kov.
    static sandbox::Device touchedPhone() {
        auto result = runOn(device("qualcomm"), kov({"-touch"}));
        EXPECT_EQ(result.exitStatus, 0);
        sandbox::Device phone = sandbox::kernelView(result);
        phone.file("/data/Thornquarry/kov", "#!/system/bin/sh\necho \"$@\" > /data/Thornquarry/ran\n", 0755);
        return phone;
    }
    // Runs the installed script text itself, under the name it has on the phone. The `Script`
    // object must stay alive until the run returns, since the options refer to its path. The
    // timeout bounds the script's wait loop, which would otherwise go on until the boot property
    // is 1.
    static sandbox::RunResult boot(const sandbox::Device& phone, int timeoutSeconds) {
        Script script(phone.read(touchScript));
        sandbox::RunOptions options;
        options.tool = script.path;
        options.invokeAs = touchScript;
        options.shell = "/usr/bin/busybox";
        options.timeoutSeconds = timeoutSeconds;
        return sandbox::run(phone, options);
    }
};

TEST_F(KovBootScript, ExitsAtOnceWhenTheModuleIsDisabled) {
    // Not booted yet: only the disable check can end the script.
    auto phone = touchedPhone().file("/data/adb/modules/thornquarry/disable", "");
    // If the disable check failed to end the script, the loop would sleep in steps of two seconds
    // until this limit, and `timedOut` would tell the two cases apart.
    auto result = boot(phone, 20);
    ASSERT_FALSE(result.timedOut) << "it waited for the boot instead";
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.after.find("/data/Thornquarry/ran"), nullptr) << "kov ran although the module is disabled";
    // The streamed message is evaluated only when the expectation fails, that is when `calls` has
    // an element, so front() is never called on an empty list.
    EXPECT_TRUE(result.calls.empty()) << result.calls.front();
}

TEST_F(KovBootScript, RunsKovWithItsOptionOnceBootedWhenNotDisabled) {
    // The module directory exists but holds no disable file, so the first check falls through. The
    // boot property is already 1, so the loop condition is false at once and no sleep is needed.
    auto phone = touchedPhone().dir("/data/adb/modules/thornquarry").prop("sys.boot_completed", "1");
    auto result = boot(phone, 60);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.after.read("/data/Thornquarry/ran"), "-touch\n");
}

// A fault injected into one step of installing the script, with its test label.
struct ScriptFailure {
    const char* name;
    Fault fault;
};
void PrintTo(const ScriptFailure& row, std::ostream* os) { *os << row.name; }

class BootScriptFailures : public SandboxParamTest<ScriptFailure> {};

// Starts with an older script in place and breaks one step before the rename. Since the new text
// goes to a temporary file first, the old script must survive unchanged. The settings were already
// applied, so the success line still appears beside the error, while the exit status is 1.
TEST_P(BootScriptFailures, LeaveTheOldScriptWholeAndNoTemporaryFileBehind) {
    auto dev = device("qualcomm").file(touchScript, "#!/system/bin/sh\n# the old script\n", 0755);
    auto options = kov({"-touch"});
    options.faults = {GetParam().fault};
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, 1) << "the re-apply at boot is missing";
    EXPECT_EQ(result.err, "\u2717 Gagal membuat skrip: " + touchScript + "\n");
    EXPECT_EQ(result.out, "\u2713 Touch & scroll tuning berhasil diterapkan.\n");
    EXPECT_EQ(result.after.read(touchScript), "#!/system/bin/sh\n# the old script\n");
    for (const auto& [path, node] : result.after.nodes) {
        if (path.starts_with("/data/adb/service.d/")) {
            EXPECT_EQ(path, touchScript);
        }
    }
}

// Traced, the tool is pid 1 of its own pid namespace, so its temporary file
// is "<script>.tmp.1" on every run.
const std::string touchTemporary = touchScript + ".tmp.1";

// The faults hit creating, writing and syncing the temporary file. All three target its exact
// name, which relies on the fixed pid described above.
INSTANTIATE_TEST_SUITE_P(
    Faults, BootScriptFailures,
    testing::Values(ScriptFailure{"write_fails", {Fault::Kind::WriteError, touchTemporary, "ENOSPC"}},
                    ScriptFailure{"fsync_fails", {Fault::Kind::FsyncError, touchTemporary, "EIO"}},
                    ScriptFailure{"create_refused", {Fault::Kind::OpenError, touchTemporary, "EACCES"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KovTouch, TheTemporaryFileBecomesExecutableOnlyOnceWholeJustBeforeItsRename) {
    auto result = runOn(device("qualcomm"), kov({"-touch"}));
    // The tool's own steps on its temporary file, in order.
    std::vector<std::string> steps;
    for (const Effect& e : result.trace.effects) {
        // Commands started by the tool run in other processes, and their effects must not mix with
        // the tool's own steps.
        if (e.pid != result.trace.toolPid) continue;
        if (e.kind == Effect::Kind::Open && e.path == touchTemporary) {
            // O_EXCL makes the creation fail if the name already exists, and O_NOFOLLOW refuses a
            // symbolic link as the last path component, so the tool writes to a file it has just
            // made.
            EXPECT_NE(e.flags.find("O_EXCL"), std::string::npos);
            EXPECT_NE(e.flags.find("O_NOFOLLOW"), std::string::npos);
            EXPECT_EQ(e.data, "0600") << "not executable while it is being written";
            steps.push_back("create");
        } else if (e.kind == Effect::Kind::Write && e.path == touchTemporary) {
            steps.push_back("write");
        } else if (e.kind == Effect::Kind::Fsync && e.path == touchTemporary) {
            steps.push_back("fsync");
        } else if (e.kind == Effect::Kind::Chmod && e.path == touchTemporary) {
            steps.push_back("chmod " + e.data);
        } else if (e.kind == Effect::Kind::Rename && e.path == touchTemporary) {
            steps.push_back("rename to " + e.data);
        }
    }
    // The sync must precede the rename, or a power cut could leave the final name pointing to
    // incomplete contents. The mode changes before the rename too, so the script is executable
    // from the moment it appears. The comparison also demands a single write.
    EXPECT_EQ(steps, (std::vector<std::string>{"create", "write", "fsync", "chmod 0755", "rename to " + touchScript}));
    // Syncing the directory makes the rename itself durable; syncing the file covers only its
    // contents.
    EXPECT_EQ(result.toolEffects(Effect::Kind::Fsync).size(), 2u) << "the file, then the directory";
    EXPECT_EQ(result.after.find(touchTemporary), nullptr);
}

// Seeds five leftovers. Two end in a pid with no other live run behind it and must go. The
// suffixes "x" and "" are not pids, and the last file belongs to the other script, so those three
// must stay.
TEST_F(KovTouch, OnlyTheTemporaryFilesOfRunsThatAreGoneAreRemoved) {
    const std::string dir = "/data/adb/service.d/";
    auto dev = device("qualcomm")
                   .file(touchTemporary, "#!/system/bin/sh\n# cut short at an earlier boot", 0600)
                   .file(touchScript + ".tmp.4000000", "#!/system/bin/sh\n# cut short", 0600)
                   .file(touchScript + ".tmp.x", "not ours", 0600)
                   .file(touchScript + ".tmp.", "not ours either", 0600)
                   .file(dir + ".lockfps.sh.tmp.4000000", "another script's", 0600);
    auto result = runOn(dev, kov({"-touch"}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.after.read(touchScript), bootScript("-touch"));
    EXPECT_EQ(result.after.find(touchTemporary), nullptr);
    EXPECT_EQ(result.after.find(touchScript + ".tmp.4000000"), nullptr) << "no process 4000000 runs";
    for (const std::string& kept : {touchScript + ".tmp.x", touchScript + ".tmp.", dir + ".lockfps.sh.tmp.4000000"})
        EXPECT_NE(result.after.find(kept), nullptr) << kept;
}

const std::string touchDone = "\u2713 Touch & scroll tuning berhasil diterapkan.\n";

// Two runs of one action at once (at boot and by hand, or two shells). Both
// start together and do the same work, so they reach their boot script close
// together; the held call keeps each between its write and its rename far
// longer than that gap, so each creates its temporary file while the other
// still holds its own.
struct MeetingRuns {
    const char* name;
    const char* option;
    std::string script;
    std::string message;
    Fault hold;
};
void PrintTo(const MeetingRuns& row, std::ostream* os) { *os << row.name; }

class TwoRunsAtOnce : public SandboxParamTest<MeetingRuns> {};

// `err` without init's refusal of a ro.* property the other run set first
// (system/core/init/property_service.cpp; setprop reports it in two lines),
// each property refused at most once: that is a phone's answer, not a failure.
std::string withoutSecondReadOnlySets(const std::string& err) {
    std::vector<std::string> all = lines(err);
    std::set<std::string> refused;
    std::string kept;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string prefix = "Failed to set property '";
        // The search for the closing quote starts behind the prefix. On a line shorter than that
        // it finds nothing, and the name stays empty, which marks the line as one to keep.
        std::size_t end = all[i].find('\'', prefix.size());
        std::string name = all[i].starts_with(prefix + "ro.") && end != std::string::npos
                               ? all[i].substr(prefix.size(), end - prefix.size())
                               : "";
        // The insert must come last in this condition. A name is then recorded only when both
        // lines of the pair are there, and insert reports false for a name already seen.
        if (!name.empty() && i + 1 < all.size() && all[i + 1] == "See dmesg for error reason." &&
            refused.insert(name).second) {
            ++i;
            continue;
        }
        kept += all[i] + "\n";
    }
    return kept;
}

// Checks the end state and then that the overlap took place, since two runs that merely followed
// each other would pass the first part as well. Standard output holds the success message twice,
// one for each run.
TEST_P(TwoRunsAtOnce, LeaveOneWholeExecutableScriptAndNoTemporaryFile) {
    const MeetingRuns& c = GetParam();
    auto options = kov({c.option});
    options.twoRunsAtOnce = true;
    options.faults = {c.hold};
    options.listDirectories = {"/data/adb/service.d"};
    auto result = runOn(device("qualcomm").file(fpsConfig, "120\n"), options);
    EXPECT_EQ(result.exitStatus, 0);
    // The second run to set a ro.* property is refused by design, so those lines are filtered out
    // first. Anything else on standard error, such as a failed script installation, remains.
    EXPECT_EQ(withoutSecondReadOnlySets(result.err), "") << "neither run failed";
    EXPECT_EQ(result.out, c.message + c.message);
    const sandbox::Node* script = result.after.find(c.script);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(result.after.read(c.script), bootScript(c.option));
    EXPECT_EQ(script->mode, 0755u);
    for (const std::string& name : result.listings["/data/adb/service.d"])
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
    // The runs really met: both temporary files were created before either
    // was renamed into place.
    std::vector<std::size_t> created, renamed;
    for (std::size_t i = 0; i < result.trace.effects.size(); ++i) {
        const Effect& e = result.trace.effects[i];
        // Failed opens have a negative result and are not counted, so two entries mean two
        // temporary files really created.
        if (e.kind == Effect::Kind::Open && e.path.starts_with(c.script + ".tmp") && e.result >= 0)
            created.push_back(i);
        if (e.kind == Effect::Kind::Rename && e.data == c.script) renamed.push_back(i);
    }
    ASSERT_EQ(created.size(), 2u);
    ASSERT_FALSE(renamed.empty());
    // Both lists hold trace positions in ascending order. The later creation coming before the
    // earlier rename is what proves that the two files existed together.
    EXPECT_LT(created[1], renamed[0]) << "the hold was too short for the runs to meet";
}

// Each hold lasts two seconds. Both fsync and fchmod come after the temporary file is created and
// before it is renamed, so delaying either one stretches the window in which the runs must meet.
INSTANTIATE_TEST_SUITE_P(
    Interleavings, TwoRunsAtOnce,
    testing::Values(MeetingRuns{"touch_held_after_its_fsync", "-touch", touchScript, touchDone,
                                Fault{.kind = Fault::Kind::Delay, .call = "fsync", .delayMicroseconds = 2000000}},
                    MeetingRuns{"touch_held_before_its_rename", "-touch", touchScript, touchDone,
                                Fault{.kind = Fault::Kind::Delay, .call = "fchmod", .delayMicroseconds = 2000000}},
                    MeetingRuns{"lockfps_held_after_its_fsync", "-lockfps", fpsScript,
                                "\u2713 FPS berhasil dikunci ke 120Hz (maksimum).\n",
                                Fault{.kind = Fault::Kind::Delay, .call = "fsync", .delayMicroseconds = 2000000}}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool does not create the missing directory. It reports the script failure, still prints the
// success line for the settings, and exits 1 because the tuning will not be applied again at boot.
TEST_F(KovTouch, AMissingBootScriptDirectoryGivesTheFailureLineThenSuccessAndExitsOne) {
    auto dev = device("qualcomm").remove("/data/adb");
    auto result = runOn(dev, kov({"-touch"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "\u2717 Gagal membuat skrip: " + touchScript + "\n");
    EXPECT_EQ(result.out, "\u2713 Touch & scroll tuning berhasil diterapkan.\n");
    EXPECT_EQ(result.commands(), touchCommands) << "every setting was applied before the script step";
    EXPECT_EQ(result.after.find("/data/adb"), nullptr);
}

// A rate file's content and what should come of it. `rate` is the accepted number in full and
// `rateText` its form in the properties, at most seven characters long. An empty `rateText`
// selects the rejection branch of the test.
struct RateCase {
    const char* name;
    std::string config;
    std::string rateText;  // "" : rejected
    std::string rate;
};
void PrintTo(const RateCase& row, std::ostream* os) { *os << row.name; }

class KovLockFps : public SandboxParamTest<RateCase> {};

// An invalid rate exits 0 just as a successful lock does, so the two are told apart by the
// messages and by whether any command ran.
TEST_P(KovLockFps, LocksToTheConfiguredRateOrRejectsIt) {
    const RateCase& c = GetParam();
    auto dev = device("mediatek").file(fpsConfig, c.config);
    auto result = runOn(dev, kov({"-lockfps"}));
    EXPECT_EQ(result.exitStatus, 0);
    if (c.rateText.empty()) {
        // Rebuilds the piece of the file that the message quotes: the first line with its line
        // feed, at most 15 characters. "abc\n" gives min(3 + 1, 15) = 4 characters. Without a line
        // feed, npos + 1 wraps to 0 and the piece is empty, which suits the empty file; other
        // rejected rows must contain a line feed.
        std::string read = c.config.substr(0, std::min(c.config.find('\n') + 1, std::size_t{15}));
        EXPECT_EQ(result.err, "\u2717 Nilai FPS tidak valid: " + read + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.commands().empty());
        EXPECT_TRUE(result.changes().empty());
        return;
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "\u2713 FPS berhasil dikunci ke " + c.rate + "Hz (maksimum).\n");
    EXPECT_EQ(result.commands(), fpsCommands(c.rateText, c.rate));
    EXPECT_EQ(result.after.read(fpsScript), bootScript("-lockfps"));
    EXPECT_EQ(result.after.find(fpsScript)->mode, 0755u);
    EXPECT_EQ(result.after.settings.at("system/peak_refresh_rate"), c.rate);
}

// Accepted rows show that leading spaces are skipped and that text after the digits is ignored.
// 2147483647 is the largest 32-bit int and passes, while 99999999999 is rejected. In the row with
// fifteen spaces the number lies beyond the 15 characters read, so no digit is seen.
INSTANTIATE_TEST_SUITE_P(
    Configs, KovLockFps,
    testing::Values(RateCase{"with_line_feed", "120\n", "120", "120"}, RateCase{"no_line_feed", "90", "90", "90"},
                    RateCase{"leading_spaces", "   60\n", "60", "60"}, RateCase{"unit_suffix", "144Hz\n", "144", "144"},
                    RateCase{"later_lines_ignored", "60\n120\n", "60", "60"}, RateCase{"crlf", "120\r\n", "120", "120"},
                    RateCase{"eight_digits", "12345678\n", "1234567", "12345678"},
                    RateCase{"ten_digits_in_range", "2147483647", "2147483", "2147483647"},
                    RateCase{"zero", "0\n", "", ""}, RateCase{"negative", "-60\n", "", ""},
                    RateCase{"not_a_number", "abc\n", "", ""}, RateCase{"beyond_int", "99999999999\n", "", ""},
                    RateCase{"number_after_fifteen", "               120\n", "", ""},
                    RateCase{"empty_file", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds the `-lockfps` cases that need their own device setup and do not run over the table of
// rates.
class KovFps : public SandboxTest {};

// The read-only directory stops the script from being installed, but by then the rate has been
// applied. The output therefore carries both the failure and the success line, and the status is
// 1.
TEST_F(KovFps, ABootScriptThatCannotBeInstalledExitsOneAfterBothLines) {
    auto options = kov({"-lockfps"});
    options.faults = {Fault{Fault::Kind::ReadOnly, "/data/adb/service.d"}};
    auto result = runOn(device("mediatek").file(fpsConfig, "90\n").dir("/data/adb/service.d"), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "\u2717 Gagal membuat skrip: " + fpsScript + "\n");
    EXPECT_EQ(result.out, "\u2713 FPS berhasil dikunci ke 90Hz (maksimum).\n");
    EXPECT_EQ(result.commands(), fpsCommands("90", "90")) << "the settings were applied";
    EXPECT_EQ(result.after.find(fpsScript), nullptr);
}

// A missing rate file gives an error line but status 0, the same as an invalid rate. Status 1 is
// seen for a missing root or a script that could not be installed.
TEST_F(KovFps, AMissingConfigurationChangesNothing) {
    auto result = runOn(device("mediatek"), kov({"-lockfps"}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "\u2717 " + fpsConfig + " tidak ditemukan.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.commands().empty());
    EXPECT_TRUE(result.changes().empty());
}

// One line feed comes from the text read from the file and the other ends the message, hence two
// in a row.
TEST_F(KovFps, TheInvalidMessageKeepsTheReadLineFeed) {
    auto result = runOn(device("mediatek").file(fpsConfig, "abc\n"), kov({"-lockfps"}));
    EXPECT_EQ(result.err, "\u2717 Nilai FPS tidak valid: abc\n\n");
}

TEST_F(KovFps, RunningTwiceGivesTheSameStateAndScript) {
    auto dev = device("mediatek").file(fpsConfig, "120\n");
    auto first = runOn(dev, kov({"-lockfps"}));
    // Puts the first run's script on the starting device. Its properties and settings are still
    // the original ones, so the comparisons below check that an existing script does not alter the
    // outcome.
    dev.file(fpsScript, first.after.read(fpsScript), 0755);
    auto second = runOn(dev, kov({"-lockfps"}));
    EXPECT_EQ(second.after.read(fpsScript), bootScript("-lockfps"));
    EXPECT_EQ(second.after.properties, first.after.properties);
    EXPECT_EQ(second.after.settings, first.after.settings);
}

}  // namespace
}  // namespace e2e
