// Situations Android's own code creates around a boot, a row each, with what
// quarry must decide and show: the reasons bootstat gives for the end of the
// last boot, the automatic mode's first switches right after boot, and a
// step of quarry's cut by a kill (the low-memory killer ends one child
// program; a reboot ends the whole command).
#include "android_phone.hpp"
#include "json_value.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

namespace e2e {
namespace {

const std::string thisBoot = "0b1c2d3e-0000-4000-8000-000000000001";

// A simulated device with quarry and the tools it starts where the module puts
// them. The marker (dirty_ratio) tells the phone's own value (20 here) from
// the profiles'.
Device withTools(const std::string& name) {
    Device dev = device(name);
    for (const char* program : {"thorq", "kov", "color", "restore", "quarry"})
        dev.file(home + "/" + program, hostFile(toolBinary(program)), 0755);
    return dev.file("/proc/sys/kernel/random/boot_id", thisBoot + "\n");
}

std::string logOf(const Device& dev) { return dev.read(home + "/quarry.log"); }

// ---- the end of the last boot ------------------------------------------------

struct BootReasonCase {
    std::string name;
    std::string reason;  // sys.boot.reason as bootstat set it; "" when unset
    bool counted;
};

void PrintTo(const BootReasonCase& row, std::ostream* os) { *os << row.name; }

class BootReason : public SandboxParamTest<BootReasonCase> {};

// The last boot re-applied the profile and never stayed up the guard's time;
// this boot's reason says why it ended.
TEST_P(BootReason, TheGuardCountsEveryEndThatNobodyAskedFor) {
    const BootReasonCase& row = GetParam();
    Device dev = withTools("qualcomm");
    // The run ends with quarry (the first process of its pid namespace), and
    // its guard's watch with it: what is left is the judgement of the last boot.
    dev.file(home + "/.conf/quarry", "profile=efficiency\nguard_seconds=60\n")
        .file(home + "/.run/boot", "boot_id=0b1c2d3e-0000-4000-8000-000000000000\nstate=applied\n", 0600)
        .prop("sys.boot_completed", "1");
    if (!row.reason.empty()) dev.prop("sys.boot.reason", row.reason);
    auto result = runOn(dev, quarry({"boot"}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    Device after = sandbox::kernelView(result);
    std::string shown = row.reason.empty() ? "unknown" : row.reason;
    if (row.counted) {
        EXPECT_EQ(after.read(home + "/.run/guard"),
                  "state=ok\nfailed_boots=1\nreason=a boot did not stay up 60 s after the re-apply (sys.boot.reason " +
                      shown + ")\n");
    } else {
        EXPECT_EQ(after.find(home + "/.run/guard"), nullptr) << after.read(home + "/.run/guard");
        EXPECT_NE(
            logOf(after).find("by a requested reboot or shutdown (sys.boot.reason " + row.reason + "): not counted"),
            std::string::npos)
            << logOf(after);
    }
    // Counted once is no stop: the profile goes on again.
    EXPECT_NE(result.out.find("quarry: boot: efficiency re-applied\n"), std::string::npos) << result.out;
}

// Each reason as system/core/bootstat/bootstat.cpp (AOSP) makes it:
// BootReasonStrToReason lands a known bootloader reason, else init's record
// of a requested reboot or shutdown (persist.sys.boot.reason, which bootstat
// clears at every boot), else its catch-all "reboot" or "reboot,<the
// bootloader's word>".
INSTANTIATE_TEST_SUITE_P(
    AndroidSituations, BootReason,
    testing::Values(
        // bootstat.cpp: the catch-all when nothing tells the cause.
        BootReasonCase{.name = "CatchAllReboot", .reason = "reboot", .counted = true},
        // bootstat.cpp: "reboot," + an unknown bootloader word; kBootReasonMap's "reboot,unknown" (Mediatek).
        BootReasonCase{.name = "RebootWithAnUnknownWord", .reason = "reboot,unknown", .counted = true},
        // bootstat.cpp knownReasons: "cold", a blunt power-on or reset.
        BootReasonCase{.name = "Cold", .reason = "cold", .counted = true},
        // bootstat.cpp aliasReasons: "hard,hw_reset".
        BootReasonCase{.name = "HardReset", .reason = "hard,hw_reset", .counted = true},
        // bootstat.cpp knownReasons (kernel): "kernel_panic", with pstore's detail.
        BootReasonCase{.name = "KernelPanic", .reason = "kernel_panic", .counted = true},
        BootReasonCase{.name = "KernelPanicSysrq", .reason = "kernel_panic,sysrq", .counted = true},
        // bootstat.cpp knownReasons (kernel): "watchdog".
        BootReasonCase{.name = "Watchdog", .reason = "watchdog", .counted = true},
        // kBootReasonMap "reboot,rescueparty": RescueParty's reboot after crash loops.
        BootReasonCase{.name = "RescueParty", .reason = "reboot,rescueparty", .counted = true},
        // kBootReasonMap "shutdown,thermal": the phone overheated.
        BootReasonCase{.name = "ThermalShutdown", .reason = "shutdown,thermal", .counted = true},
        // No sys.boot.reason at all: nothing says the end was asked for.
        BootReasonCase{.name = "NoReason", .reason = "", .counted = true},
        // kBootReasonMap "reboot,userrequested": the power menu's restart.
        BootReasonCase{.name = "UserRequested", .reason = "reboot,userrequested", .counted = false},
        // kBootReasonMap "reboot,shell": a reboot from a shell or adb.
        BootReasonCase{.name = "Shell", .reason = "reboot,shell", .counted = false},
        // kBootReasonMap "shutdown,userrequested": the power menu's power off.
        BootReasonCase{.name = "ShutdownUserRequested", .reason = "shutdown,userrequested", .counted = false},
        // kBootReasonMap "reboot,recovery" and "reboot,userrequested,recovery": into recovery and back.
        BootReasonCase{.name = "IntoRecovery", .reason = "reboot,recovery", .counted = false},
        BootReasonCase{.name = "UserIntoRecovery", .reason = "reboot,userrequested,recovery", .counted = false},
        // kBootReasonMap "reboot,bootloader"; knownReasons "bootloader" (a bootloader sent to itself).
        BootReasonCase{.name = "IntoTheBootloader", .reason = "reboot,bootloader", .counted = false},
        BootReasonCase{.name = "BootloaderItself", .reason = "bootloader", .counted = false},
        // bootstat.cpp CalculateBootCompletePrefix: the first boot of a system update.
        BootReasonCase{.name = "SystemUpdate", .reason = "reboot,ota", .counted = false},
        // The managers' Reboot button (Magisk's app, KernelSU's and APatch's
        // managers: reboot("") runs "/system/bin/svc power reboot $reason"
        // with an empty reason): svc's PowerCommand passes no reason,
        // PowerManagerService.lowLevelReboot sets sys.powerctl to "reboot," +
        // "", init's reboot.cpp keeps that in persist.sys.boot.reason, and
        // bootstat.cpp lands it for a blunt bootloader reason (kBootReasonMap
        // "reboot,").
        BootReasonCase{.name = "ManagersRebootButton", .reason = "reboot,", .counted = false},
        // svc power shutdown: PowerManagerService.lowLevelShutdown's "shutdown," + ""
        // (kBootReasonMap "shutdown,", its trailing comma intentional).
        BootReasonCase{.name = "ShutdownWithNoReason", .reason = "shutdown,", .counted = false}),
    [](const auto& info) { return info.param.name; });

// ---- the automatic mode's first switch of a boot ------------------------------

struct FirstSwitchCase {
    std::string name;
    std::string choice;             // the kept choice
    std::vector<std::string> then;  // the user's command once the daemon has switched
    std::string said;               // the start of its last line
    std::string left;               // dirty_ratio afterwards
};

void PrintTo(const FirstSwitchCase& row, std::ostream* os) { *os << row.name; }

class FirstSwitch : public SandboxParamTest<FirstSwitchCase> {};

// The mode is on with a rule that matches at once (the simulated phone is
// charging), so the daemon's first switch, to game, comes right after boot:
// `quarry boot` starts it once sys.boot_completed is 1, as the managers'
// boot stages run it (KernelSU's and APatch's boot-completed.sh, Magisk's
// service.sh).
TEST_P(FirstSwitch, IsWatchedByTheGuardAndUndoneToTheBootsOwnOrTheKeptProfile) {
    const FirstSwitchCase& row = GetParam();
    Device installed = withTools("mediatek");
    installed.file(home + "/.conf/rules", "charging game\n")
        .file(home + "/.conf/auto", "mode=on\nheld=0\n")
        .file(home + "/.conf/quarry", row.choice)
        .prop("sys.boot_completed", "1");
    // The install's baseline, for the persistent values.
    Device dev = sandbox::kernelView(runOn(installed, restoreTool({"--save", home + "/.baseline"})));
    ASSERT_EQ(dev.read(marker), "20\n");
    auto first = runOn(
        dev, keptUp([&](Session& session) {
            auto log = [&] { return readHost(session.hostPath(home + "/quarry.log")); };
            auto boot = session.exec(quarryCommand({"boot"}));
            ASSERT_EQ(boot.status, 0) << boot.out << boot.err << log();
            ASSERT_TRUE(waitFor([&] { return log().find("auto: switched to game") != std::string::npos; })) << log();
            EXPECT_EQ(readHost(session.hostPath(marker)), "10\n");
            // The boot's record covers the daemon's switch, so that a crash
            // there counts at the next boot; the snapshot came before it.
            EXPECT_TRUE(readHost(session.hostPath(home + "/.run/boot"))
                            .starts_with("boot_id=" + thisBoot + "\nstate=applied\npid="))
                << readHost(session.hostPath(home + "/.run/boot"));
            EXPECT_EQ(readHost(session.hostPath(home + "/.run/kernel.boot_id")), thisBoot + "\n");
            std::string text = log();
            EXPECT_LT(text.find("saved this boot's kernel values before the first apply"),
                      text.find("auto: switched to game"))
                << text;
            if (row.choice.find("color=") != std::string::npos) {
                // The boot's colour mode goes on after the switch, and is a record of its own.
                ASSERT_TRUE(waitFor([&] {
                    return log().find("boot: colour mode vivid re-applied") != std::string::npos;
                })) << log();
                text = log();
                ASSERT_LT(text.find("auto: switched to game"), text.find("boot: colour mode vivid re-applied"))
                    << "the colour mode must come last here\n"
                    << text;
            }
            auto then = session.exec(quarryCommand(row.then));
            std::vector<std::string> out = lines(then.out);
            ASSERT_FALSE(out.empty()) << then.err;
            EXPECT_TRUE(out.back().starts_with(row.said)) << then.out << then.err;
            EXPECT_EQ(then.out.find("nothing of quarry's applied this boot"), std::string::npos) << then.out;
            EXPECT_EQ(readHost(session.hostPath(marker)), row.left) << log();
            // The daemon ends here if it still runs; what is in force stays.
            session.exec(quarryCommand({"auto", "off"}));
            EXPECT_EQ(readHost(session.hostPath(marker)), row.left) << log();
        }));
    // That boot ended within the guard's time, as a panic in the first switch
    // would end it: the next boot counts it.
    Device next = sandbox::kernelView(first);
    next.file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000002\n")
        .prop("sys.boot.reason", "kernel_panic");
    Device judged = sandbox::kernelView(runOn(next, quarry({"boot"})));
    EXPECT_EQ(judged.read(home + "/.run/guard"),
              "state=ok\nfailed_boots=1\nreason=a boot did not stay up 60 s after the re-apply (sys.boot.reason "
              "kernel_panic)\n")
        << logOf(judged);
}

INSTANTIATE_TEST_SUITE_P(
    AndroidSituations, FirstSwitch,
    testing::Values(
        // Nothing kept: the boot's own values, which the daemon's first switch saved.
        FirstSwitchCase{.name = "NothingKeptThenUseOff",
                        .choice = "guard_seconds=60\n",
                        .then = {"use", "off"},
                        .said = "quarry: profile off; the tuner's values are back and no profile is kept",
                        .left = "20\n"},
        FirstSwitchCase{.name = "NothingKeptThenAutoOff",
                        .choice = "guard_seconds=60\n",
                        .then = {"auto", "off"},
                        .said = "quarry: auto off; no profile is kept: back to this boot's own kernel values",
                        .left = "20\n"},
        // A kept profile and colour mode: the colour's apply after the switch
        // does not hide that the daemon put game in force.
        FirstSwitchCase{.name = "KeptProfileAndColourThenAutoOff",
                        .choice = "profile=daytoday\ncolor=vivid\ncolor_delay_seconds=3\nguard_seconds=60\n",
                        .then = {"auto", "off"},
                        .said = "quarry: auto off; back to daytoday (",
                        .left = "15\n"}),
    [](const auto& info) { return info.param.name; });

// ---- a step killed -----------------------------------------------------------

// restore, run by quarry, dies by SIGKILL its first `kills` runs, then is
// the real one: Android's low-memory killer ends a process with SIGKILL
// (AOSP system/memory/lmkd/lmkd.cpp, kill_one_process), whichever it picks.
std::string killedRestore(int kills) {
    return "#!/system/bin/sh\n"
           "count=$(cat /data/killed 2>/dev/null || echo 0)\n"
           "if [ \"$count\" -lt " +
           std::to_string(kills) +
           " ]; then echo $((count + 1)) > /data/killed; kill -9 $$; fi\n"
           "exec /data/Thornquarry/restore.real \"$@\"\n";
}

struct KilledSnapshotCase {
    std::string name;
    std::vector<std::string> command;
    int kills;  // restore's runs killed
    int exitStatus;
    std::string said;  // a line of the output (both streams)
    bool applied;      // the profile in force afterwards
};

void PrintTo(const KilledSnapshotCase& row, std::ostream* os) { *os << row.name; }

class SnapshotKilled : public SandboxParamTest<KilledSnapshotCase> {};

TEST_P(SnapshotKilled, NothingIsAppliedWithoutTheWayBack) {
    const KilledSnapshotCase& row = GetParam();
    Device dev = withTools("qualcomm");
    dev.file(home + "/restore.real", hostFile(toolBinary("restore")), 0755)
        .file(home + "/restore", killedRestore(row.kills), 0755)
        .file(home + "/.conf/quarry", "profile=game\nguard_seconds=1\n")
        .prop("sys.boot_completed", "1");
    auto options = quarry(row.command);
    options.mergeOutput = true;
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, row.exitStatus) << result.out;
    EXPECT_NE(result.out.find(row.said + "\n"), std::string::npos) << result.out;
    Device after = sandbox::kernelView(result);
    EXPECT_EQ(after.read(marker), row.applied ? "10\n" : "20\n") << logOf(after);
    bool snapshot = after.find(home + "/.run/kernel.boot_id") != nullptr;
    EXPECT_EQ(snapshot, row.applied) << "a snapshot is saved exactly when the profile went on";
    if (!row.applied) return;
    // The way back holds this boot's own values, not tuned ones.
    auto off = runOn(after, quarry({"use", "off"}));
    EXPECT_EQ(off.exitStatus, 1) << "no baseline here\n" << off.out << off.err;
    EXPECT_EQ(sandbox::kernelView(off).read(marker), "20\n");
}

INSTANTIATE_TEST_SUITE_P(
    AndroidSituations, SnapshotKilled,
    testing::Values(
        KilledSnapshotCase{.name = "UseWithRestoreKilledOnce",
                           .command = {"use", "game"},
                           .kills = 1,
                           .exitStatus = 0,
                           .said = "quarry: game applied and kept (6 refused by the kernel as expected)",
                           .applied = true},
        KilledSnapshotCase{.name = "UseWithRestoreKilledTwice",
                           .command = {"use", "game"},
                           .kills = 2,
                           .exitStatus = 1,
                           .said = "quarry: could not save this boot's kernel values (restore exit 137): game not "
                                   "applied, since use off could not put them back",
                           .applied = false},
        KilledSnapshotCase{.name = "BootWithRestoreKilledOnce",
                           .command = {"boot"},
                           .kills = 1,
                           .exitStatus = 0,
                           .said = "quarry: boot: game re-applied (6 refused by the kernel as expected)",
                           .applied = true},
        KilledSnapshotCase{.name = "BootWithRestoreKilledTwice",
                           .command = {"boot"},
                           .kills = 2,
                           .exitStatus = 1,
                           .said = "quarry: boot: game not re-applied: could not save this boot's kernel values "
                                   "(restore exit 137)",
                           .applied = false}),
    [](const auto& info) { return info.param.name; });

// The daemon's first switch of a boot, with restore killed by SIGKILL as
// above (lmkd.cpp): no switch until the snapshot is saved, and the status
// says why.
class DaemonSnapshotKilled : public SandboxParamTest<int> {};

TEST_P(DaemonSnapshotKilled, NoSwitchUntilTheWayBackIsSaved) {
    Device dev = withTools("mediatek");
    dev.file(home + "/restore.real", hostFile(toolBinary("restore")), 0755)
        .file(home + "/restore", killedRestore(GetParam()), 0755)
        .file(home + "/.conf/rules", "charging game\n")
        .file(home + "/.conf/auto", "mode=on\nheld=0\n");
    runOn(dev, keptUp([&](Session& session) {
              auto log = [&] { return readHost(session.hostPath(home + "/quarry.log")); };
              auto on = session.exec(quarryCommand({"auto", "on"}));
              ASSERT_EQ(on.status, 0) << on.err;
              std::string why = "no kernel snapshot of this boot (restore exit 137): not switched";
              ASSERT_TRUE(waitFor([&] {
                  return readHost(session.hostPath(home + "/.run/auto.state")).find("reason=" + why) !=
                         std::string::npos;
              })) << log();
              EXPECT_EQ(readHost(session.hostPath(marker)), "20\n") << "nothing applied";
              auto status = session.exec(quarryCommand({"status", "--json"}));
              EXPECT_NE(status.out.find("\"reason\":\"" + why + "\""), std::string::npos) << status.out;
              // restore lives again: the next decision (an edit of the rules) saves, then switches.
              std::string rules = session.hostPath(home + "/.conf/rules");
              std::ofstream(rules + ".new") << "charging game\n# edited\n";
              ASSERT_EQ(rename((rules + ".new").c_str(), rules.c_str()), 0);
              ASSERT_TRUE(waitFor([&] { return log().find("auto: switched to game") != std::string::npos; })) << log();
              EXPECT_EQ(readHost(session.hostPath(marker)), "10\n");
              auto off = session.exec(quarryCommand({"auto", "off"}));
              EXPECT_EQ(off.status, 0) << off.out << off.err;
              EXPECT_EQ(readHost(session.hostPath(marker)), "20\n") << "the way back was saved before the switch";
          }));
}

// restore killed at its first runs: 2 is both tries of the first decision.
INSTANTIATE_TEST_SUITE_P(AndroidSituations, DaemonSnapshotKilled, testing::Values(2),
                         [](const auto&) { return std::string("RestoreKilledAtTheFirstSwitch"); });

// A `quarry boot` ended by SIGKILL (lmkd.cpp, as above, or a reboot that
// ends every process) after its record says "applying": at the
// snapshot (restore kills it) or in the middle of the apply (thorq does).
struct CutBootCase {
    std::string name;
    std::string program;  // the one that kills quarry while it runs
};

void PrintTo(const CutBootCase& row, std::ostream* os) { *os << row.name; }

class CutBoot : public SandboxParamTest<CutBootCase> {};

TEST_P(CutBoot, IsFinishedWhenRunAgainInTheSameBoot) {
    const CutBootCase& row = GetParam();
    Device dev = withTools("mediatek");
    dev.file(home + "/.conf/quarry", "profile=game\nguard_seconds=1\n").prop("sys.boot_completed", "1");
    Device cutting = dev;
    // Half the profile is on when thorq is the one cut: it kills quarry once it has written.
    cutting.file(home + "/" + row.program,
                 "#!/system/bin/sh\n" + std::string(row.program == "thorq" ? "echo 15 > " + marker + "\n" : "") +
                     "kill -9 $PPID\nsleep 1\n",
                 0755);
    // Started by a shell, so that the kill reaches it (the first process of a
    // pid namespace takes no SIGKILL from inside): quarry is pid 2.
    Script starter("#!/system/bin/sh\n/data/Thornquarry/quarry boot\nexit $?\n");
    sandbox::RunOptions options;
    options.tool = starter.path;
    options.deviceBinfmt = toolEmulator();
    auto cut = runOn(cutting, options);
    EXPECT_EQ(cut.exitStatus, 137) << cut.out << cut.err;
    Device afterCut = sandbox::kernelView(cut);
    ASSERT_EQ(afterCut.read(home + "/.run/boot"), "boot_id=" + thisBoot + "\nstate=applying\npid=2\n");

    Device again = afterCut;
    again.file(home + "/" + row.program, hostFile(toolBinary(row.program)), 0755);
    // Run again as the manager's boot stage runs it, and left up past the
    // guard's time: its watcher marks the boot up, as an uncut one's does.
    auto result =
        runOn(again, keptUp([&](Session& session) {
                  auto boot = session.exec(quarryCommand({"boot"}));
                  ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
                  EXPECT_NE(boot.out.find("quarry: boot: game re-applied (6 refused by the kernel as expected)\n"),
                            std::string::npos)
                      << boot.out;
                  std::string record = session.hostPath(home + "/.run/boot");
                  EXPECT_TRUE(waitFor([&] { return readHost(record) == "boot_id=" + thisBoot + "\nstate=up\n"; }))
                      << readHost(record) << readHost(session.hostPath(home + "/quarry.log"));
              }));
    ASSERT_FALSE(result.timedOut);
    Device after = sandbox::kernelView(result);
    EXPECT_NE(logOf(after).find("boot: the re-apply of this boot (pid 2) was cut; applying again"), std::string::npos)
        << logOf(after);
    // Whole, as an uncut boot leaves it; the cut is no failed boot.
    Device uncut = sandbox::kernelView(runOn(dev, quarry({"boot"})));
    for (const auto& [path, node] : uncut.nodes) {
        // The battery's counters move by themselves, read or not.
        if (node.type == description::NodeType::File && (path.starts_with("/sys/") || path.starts_with("/proc/sys/")) &&
            !path.starts_with("/sys/class/power_supply/")) {
            EXPECT_EQ(after.read(path), node.content) << path;
        }
    }
    EXPECT_EQ(after.read(home + "/.run/guard"), "state=ok\nfailed_boots=0\nreason=\n");
    // And once finished, a third run has nothing to do.
    auto third = runOn(after, quarry({"boot"}));
    EXPECT_EQ(third.out, "quarry: boot: already run under this boot id\n");
}

INSTANTIATE_TEST_SUITE_P(AndroidSituations, CutBoot,
                         testing::Values(CutBootCase{.name = "AtTheSnapshot", .program = "restore"},
                                         CutBootCase{.name = "InTheApply", .program = "thorq"}),
                         [](const auto& info) { return info.param.name; });

// The whole `quarry boot` ended by SIGKILL (lmkd.cpp, as above) after its
// apply, while it hands the module's line to KernelSU's ksud (its module
// config, as the manager's own code takes it): the boot is applied, and the
// phone stays up, so the record becomes "up" as an uncut boot's does, and a
// run again has nothing to do.
using KilledBoot = SandboxTest;

TEST_F(KilledBoot, AfterItsApplyItIsStillMarkedUp) {
    Device dev = withTools("mediatek");
    dev.file(home + "/.conf/quarry", "profile=game\nguard_seconds=1\n")
        .prop("sys.boot_completed", "1")
        .file("/data/adb/modules/thornquarry/module.prop", "id=thornquarry\ndescription=x\n")
        .file("/data/adb/ksud", "#!/system/bin/sh\n[ -f /data/cut ] && exit 0\n: > /data/cut\nkill -9 $PPID\n", 0755);
    auto result =
        runOn(dev, keptUp([&](Session& session) {
                  std::string record = session.hostPath(home + "/.run/boot");
                  auto cut = session.exec(quarryCommand({"boot"}));
                  // 126: the session's word for a program a signal ended.
                  ASSERT_EQ(cut.status, 126) << cut.out << cut.err;
                  // Cut once applied: nothing is left for a run again to finish.
                  EXPECT_EQ(readHost(record).find("state=applying"), std::string::npos) << readHost(record);
                  EXPECT_EQ(readHost(session.hostPath(marker)), "10\n");
                  EXPECT_TRUE(waitFor([&] { return readHost(record) == "boot_id=" + thisBoot + "\nstate=up\n"; }, 15s))
                      << readHost(record) << readHost(session.hostPath(home + "/quarry.log"));
                  auto again = session.exec(quarryCommand({"boot"}));
                  EXPECT_EQ(again.out, "quarry: boot: already run under this boot id\n") << again.err;
              }));
    ASSERT_FALSE(result.timedOut);
    Device after = sandbox::kernelView(result);
    EXPECT_NE(logOf(after).find(" guard: the boot stayed up 1 s after the re-apply\n"), std::string::npos)
        << logOf(after);
    EXPECT_EQ(after.read(home + "/.run/guard"), "state=ok\nfailed_boots=0\nreason=\n");
}

// thorq, run by quarry at boot, killed by SIGKILL (lmkd.cpp, as above) on
// its first run, after the first of its values: the boot tries once more.
TEST_F(KilledBoot, ItsThorqIsTriedOnceMore) {
    Device dev = withTools("mediatek");
    dev.file(home + "/.conf/quarry", "profile=game\nguard_seconds=60\n").prop("sys.boot_completed", "1");
    Device uncut = sandbox::kernelView(runOn(dev, quarry({"boot"})));
    dev.file(home + "/thorq.real", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/thorq",
              "#!/system/bin/sh\n"
              "if [ ! -f /data/killed ]; then : > /data/killed; echo 10 > " +
                  marker +
                  "; kill -9 $$; fi\n"
                  "exec /data/Thornquarry/thorq.real \"$@\"\n",
              0755);
    auto result = runOn(dev, quarry({"boot"}));
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("quarry: boot: game re-applied (6 refused by the kernel as expected)\n"),
              std::string::npos)
        << result.out;
    Device after = sandbox::kernelView(result);
    std::string log = logOf(after);
    EXPECT_NE(log.find(" boot: thorq --game was killed by signal 9 in the middle of the re-apply; trying once more\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" boot: game re-applied (thorq exit 0)\n"), std::string::npos) << log;
    for (const auto& [path, node] : uncut.nodes) {
        // The battery's counters move by themselves, read or not.
        if (node.type == description::NodeType::File && (path.starts_with("/sys/") || path.starts_with("/proc/sys/")) &&
            !path.starts_with("/sys/class/power_supply/")) {
            EXPECT_EQ(after.read(path), node.content) << path;
        }
    }
    auto verify = runOn(after, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 0) << verify.out;
    // Two tries are one boot: the next boot, after a panic in this one, counts one failed boot.
    Device next = after;
    next.file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000002\n")
        .file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .prop("sys.boot.reason", "kernel_panic");
    Device judged = sandbox::kernelView(runOn(next, quarry({"boot"})));
    EXPECT_EQ(judged.read(home + "/.run/guard"),
              "state=ok\nfailed_boots=1\nreason=a boot did not stay up 60 s after the re-apply (sys.boot.reason "
              "kernel_panic)\n");
}

// thorq killed by SIGKILL (lmkd.cpp, as above) as it writes the scheduler
// group's first file, at every try: the groups before it are in place
// (dirty_ratio is game's 10), the CPU group after it never ran. What it
// never reached shows the phone's own values, which are drift, never what
// the kernel did not hold.
struct KilledApplyCase {
    std::string name;
    std::vector<std::string> command;
    int exitStatus;
    std::string said;  // on standard error
    int runs;          // of thorq
};

void PrintTo(const KilledApplyCase& row, std::ostream* os) { *os << row.name; }

class KilledApply : public SandboxParamTest<KilledApplyCase> {};

TEST_P(KilledApply, LeavesDriftAndAFailedApply) {
    const KilledApplyCase& row = GetParam();
    const std::string governor = "/sys/devices/system/cpu/cpufreq/policy0/scaling_governor";
    Device dev = withTools("mediatek");
    dev.file(home + "/.conf/quarry", "profile=game\nguard_seconds=60\n").prop("sys.boot_completed", "1");
    auto options = quarry(row.command);
    options.faults = {sandbox::Fault{sandbox::Fault::Kind::Killed, "/proc/sys/kernel/sched_child_runs_first"}};
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, row.exitStatus) << result.out << result.err;
    EXPECT_NE(result.err.find(row.said + "\n"), std::string::npos) << result.err;
    int runs = 0;
    for (std::size_t at = result.out.find("Detected SOC: "); at != std::string::npos;
         at = result.out.find("Detected SOC: ", at + 1))
        ++runs;
    EXPECT_EQ(runs, row.runs) << result.out;
    Device after = sandbox::kernelView(result);
    ASSERT_EQ(after.read(marker), "10\n");
    ASSERT_EQ(after.read(governor), "schedutil\n");
    EXPECT_EQ(after.read(home + "/.run/apply_seen").find("not_held="), std::string::npos)
        << after.read(home + "/.run/apply_seen");

    auto verify = runOn(after, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 1) << verify.out;
    EXPECT_EQ(only(lines(verify.out), [](const std::string& line) { return line.starts_with("not held "); }),
              std::vector<std::string>{});
    EXPECT_NE(verify.out.find("drifted         /proc/sys/kernel/sched_child_runs_first: wrote \"1\", shows \"0\"\n"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("/cpufreq/scaling_governor: wrote \"performance\", shows \"schedutil\"\n"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find(" clamped by the platform, 0 not held by the kernel, "), std::string::npos) << verify.out;
    JsonValue status = parseJson(runOn(after, quarry({"status", "--json"})).out);
    EXPECT_EQ(status["last_apply"]["status"].number, 137);
    EXPECT_EQ(status["verify"]["not_held"].number, 0);
    EXPECT_GT(status["verify"]["drifted"].number, 0);
    std::string words = runOn(after, quarry({"status"})).out;
    EXPECT_NE(words.find("Last:     game by " + row.command[0] + " at "), std::string::npos) << words;
    EXPECT_NE(words.find(", failed (exit 137)"), std::string::npos) << words;
}

INSTANTIATE_TEST_SUITE_P(
    AndroidSituations, KilledApply,
    testing::Values(KilledApplyCase{.name = "AtBoot",
                                    .command = {"boot"},
                                    .exitStatus = 137,
                                    .said = "quarry: boot: game not re-applied whole: thorq killed by signal 9",
                                    .runs = 2},
                    // The user tries again by hand, with game still kept.
                    KilledApplyCase{.name = "ByUse",
                                    .command = {"use", "game"},
                                    .exitStatus = 137,
                                    .said = "quarry: thorq --game failed (exit 137); the kept profile is unchanged",
                                    .runs = 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
