// quarry's automatic mode on a simulated phone, driven as Android drives it
// (android_phone.hpp).
#include "android_phone.hpp"
#include "json_value.hpp"

#include <chrono>
#include <cstring>
#include <csignal>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

// Adds no state or set-up to SandboxTest; it gives the cases below a suite name of their own. They
// share a pattern: phone() takes a rules text, runDaemon() runs a session callback that changes
// the simulated phone and waits for the daemon, and the checks on the whole run follow it. The
// marker is a kernel value that tells the profiles apart: 15 under daytoday, 10 under game, 30
// under efficiency. Its list of writes is therefore the history of the daemon's switches.
class AutoTest : public SandboxTest {};

// How a case moves an app into a cgroup: by one write for the process, or by a write for its
// threads. The daemon has to notice the app either way.
enum class Placement { Processes, Threads };
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Placement. Without it a failure would print the parameter as raw bytes.
void PrintTo(Placement placement, std::ostream* os) {
    *os << (placement == Placement::Threads ? "Threads" : "Processes");
}
// Runs one scenario once per Placement. The TEST_P below yields no test until the
// INSTANTIATE_TEST_SUITE_P after it supplies the values.
class AutoGameInOut : public SandboxParamTest<Placement> {};

TEST_P(AutoGameInOut, TheGameProfileWhileTheGameIsOnTopAndTheKeptOneAfter) {
    Placement placement = GetParam();
    // An ASSERT that fails in this callback returns from the callback alone, so the checks after
    // runDaemon() still run. They have to hold up on a run that ended early.
    auto result = runDaemon(phone("app com.example.game game\n"), autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(shows(session, "15")) << "no rule matches at start: the kept daytoday";
                                Cgroups cgroups(session);
                                // Hides the way of placing behind one call, so that the scenario
                                // reads the same for both parameters and differs in nothing else.
                                auto place = [&](const App& app, const std::string& group) {
                                    placement == Placement::Threads ? cgroups.placeThreads(app, group)
                                                                    : cgroups.placeProcess(app, group);
                                };
                                // What else Android keeps in top-app beside the game.
                                place(systemServer, "top-app");
                                place(systemUi, "top-app");
                                place(keyboard, "top-app");
                                place(game, "top-app");
                                // Four apps are in top-app now and one of them has a rule. Seeing
                                // 10 shows that the system's own processes beside the game do not
                                // hide it.
                                ASSERT_TRUE(shows(session, "10")) << logOf(session);
                                // The game closes: it goes to background, the launcher comes to the top.
                                place(game, "background");
                                // Between these two moves top-app holds system processes alone.
                                // The launcher then arrives, no rule names it, and the decision
                                // falls to the kept profile, 15.
                                place(launcher, "top-app");
                                ASSERT_TRUE(shows(session, "15")) << logOf(session);
                                auto off = session.exec(quarryCommand({"auto", "off"}));
                                EXPECT_EQ(off.status, 0) << off.err << logOf(session);
                            }));
    // The daemon was ended by `auto off` in the session, so its exit status tells whether that way
    // out was an orderly one.
    EXPECT_EQ(result.exitStatus, 0) << "a clean end on SIGTERM\n" << result.err;
    // The list is compared whole: a switch too many, or a value written again while it already
    // holds, would add an entry and fail here.
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10", "15"}));
    // The switch wrote only what differs and started no thorq and no sync.
    for (const std::string& command : result.commands()) {
        // The switch is done by the daemon itself. A command naming thorq would mean it had fallen
        // back to running the whole script.
        EXPECT_EQ(command.find("thorq"), std::string::npos) << command;
    }
    EXPECT_TRUE(result.toolEffects(sandbox::Effect::Kind::Sync).empty()) << "an automatic switch never syncs";
    EXPECT_TRUE(result.writesUnder("/proc/sys/vm/drop_caches").empty()) << "nor drops caches";
    // The escape byte starts terminal colour and cursor sequences, which have no place in output
    // that is captured rather than shown on a terminal.
    EXPECT_EQ(result.out.find("\x1b"), std::string::npos);
    EXPECT_EQ(result.err.find("pwned"), std::string::npos);
}

// Makes two tests of the TEST_P, named after the lambda's result, for example
// Writes/AutoGameInOut.<case>/PerThreadTasks.
INSTANTIATE_TEST_SUITE_P(Writes, AutoGameInOut, testing::Values(Placement::Processes, Placement::Threads),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and requires them to be distinct, so a new Placement value needs a
                             // new name here.
                             return info.param == Placement::Threads ? "PerThreadTasks" : "PerProcessCgroupProcs";
                         });

// SystemUI alone on top is no new foreground app, so the last decision stays. A dark screen, on
// the other hand, is a condition that a rule can name. The expected history is 15, 10, 30: a fall
// back to daytoday while the shade is open would show as another 15.
TEST_F(AutoTest, TheShadeOverTheGameHoldsTheDecisionAndTheScreenOffIsARule) {
    auto result = runDaemon(phone("app com.example.game game\nscreen off efficiency\n"), autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "daytoday"));
                                Cgroups cgroups(session);
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(switched(session, "game")) << logOf(session);
                                // The shade opens: the game is demoted, SystemUI alone on top, for longer than the
                                // debounce.
                                Detections detections(session);
                                // The launcher is sent to background too, so that of the three
                                // apps moved here SystemUI is the one left in top-app.
                                cgroups.placeProcess(launcher, "background");
                                cgroups.placeProcess(game, "foreground");
                                cgroups.placeProcess(systemUi, "top-app");
                                // Waits until the daemon has looked at the new groups. Without
                                // this the unchanged marker below could just mean that it had not
                                // looked yet.
                                ASSERT_TRUE(detections.next());
                                // Longer than the default debounce of 300 ms, so that a switch the
                                // shade had set off would have been made by now.
                                std::this_thread::sleep_for(400ms);
                                EXPECT_EQ(profileShown(session), "10");
                                // Forgets the detections counted so far, so that the next() below
                                // waits for one caused by the game coming back.
                                detections.clear();
                                cgroups.placeProcess(systemUi, "background");
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(detections.next());
                                // The screen goes off: the power manager sleeps, the lights HAL turns the
                                // backlight down, and the game leaves.
                                ASSERT_TRUE(session.setService("power/wakefulness", "Asleep"));
                                // A change of the panel's files is what makes the daemon ask the
                                // power manager. Asleep is therefore set before this write; in the
                                // other order the question could be answered with the old state.
                                ASSERT_EQ(session.write("/sys/class/backlight/panel0-backlight/brightness", "0\n"), 0);
                                // The game's rule stands above the screen's, and the first match
                                // wins. The game has to leave top-app for the second rule to
                                // decide.
                                cgroups.placeProcess(game, "background");
                                ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                                EXPECT_TRUE(decided(session, "the screen is off")) << stateOf(session);
                                session.exec(quarryCommand({"auto", "off"}));
                            }));
    // Three switches in all. The shade opening and closing left no write between 10 and 30.
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10", "30"}));
}

// The power manager's word on the screen (`dumpsys power`) is asked once the
// panel's files changed, after the debounce: DisplayPowerController's ramp to
// a doze brightness (RampAnimator, a write a frame) is one question, and an app
// switch, which the panel's files do not follow, none.
TEST_F(AutoTest, ABrightnessRampIsOneQuestionToThePowerManagerAndAnAppSwitchNone) {
    const std::string brightness = "/sys/class/backlight/panel0-backlight/brightness";
    // Declared outside the callback and filled through its references, so that the counts can be
    // compared after the daemon has ended.
    std::size_t before = 0, afterRamp = 0, afterSwitches = 0;
    // Counts how often `dumpsys power` has been run since the start. The log has a line for a
    // call, with its words parted by tabs, so `dumpsys display` does not match. The count is
    // cumulative; the callers subtract an earlier one.
    auto asked = [](Session& session) {
        std::size_t count = 0;
        for (const std::string& call : lines(readHost(session.hostPath("/.sandbox/calls"))))
            count += call == "dumpsys\tpower";
        return count;
    };
    auto result = runDaemon(phone("app com.example.game game\nscreen off efficiency\n"), autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "daytoday"));
                                // The baseline. The start itself costs one question, which must
                                // not be charged to the ramp.
                                before = asked(session);
                                EXPECT_EQ(before, 1u) << "asked once as it starts";
                                // An always-on display: the phone dozes, and the panel ramps down to the doze
                                // brightness.
                                ASSERT_TRUE(session.setService("power/wakefulness", "Dozing"));
                                // From 1000 down to 40 in steps of 30 is 33 writes. With a
                                // question per write the count would go up by 33 rather than by 1.
                                for (int level = 1000; level >= 40; level -= 30)
                                    ASSERT_EQ(session.write(brightness, std::to_string(level) + "\n"), 0);
                                // The last level of the ramp is 40, not 0: the panel is still lit.
                                // It is the power manager's Dozing that makes the screen count as
                                // off.
                                ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                                EXPECT_TRUE(decided(session, "the screen is off")) << stateOf(session);
                                // Read after the switch, by which time the question that led to it
                                // has been asked and logged.
                                afterRamp = asked(session);
                                // Woken: the app comes and goes while the panel stays as it is.
                                ASSERT_TRUE(session.setService("power/wakefulness", "Awake"));
                                // Awake was set first for the same reason as Dozing above: this
                                // write is what makes the daemon ask, and the answer must be in
                                // place by then.
                                ASSERT_EQ(session.write(brightness, "800\n"), 0);
                                ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                                // A second baseline, taken once the wake-up has been dealt with,
                                // so that its own question is not counted against the app switches
                                // below.
                                std::size_t woken = asked(session);
                                Cgroups cgroups(session);
                                cgroups.placeProcess(launcher, "background");
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(switched(session, "game")) << logOf(session);
                                cgroups.placeProcess(game, "background");
                                cgroups.placeProcess(launcher, "top-app");
                                ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                                // The game came and went since the second baseline, two switches
                                // with the panel's files untouched, and the difference is expected
                                // to be 0.
                                afterSwitches = asked(session) - woken;
                                session.exec(quarryCommand({"auto", "off"}));
                            }));
    EXPECT_EQ(afterRamp - before, 1u) << "one question for the whole ramp";
    EXPECT_EQ(afterSwitches, 0u) << "no question for an app switch";
    // Start, doze, wake-up, game on top, game gone: five switches. The ramp's 33 writes produced a
    // single one of them, the 30.
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "30", "15", "10", "15"}));
}

// Checks the order of the rules and the margin on the battery's limit. `battery below 20` starts
// to match at 19 and stops at 23, three points above the limit, so a level wavering around 20 does
// not switch back and forth.
TEST_F(AutoTest, AListedAppWhileChargingTheFirstRuleWinsAndAJitteringBatteryDoesNotFlap) {
    // The text also covers a comment after a rule on the same line. The two middle rules name the
    // same profile on purpose, so that one can take over from the other without a switch.
    const std::string rules =
        "app com.example.game game   # first\n"
        "charging efficiency\n"
        "battery below 20 efficiency\n"
        "default daytoday\n";
    auto result =
        runDaemon(phone(rules), autoRun([&](Session& session) {
                      waitForStart(session);
                      ASSERT_TRUE(switched(session, "daytoday"));
                      Cgroups cgroups(session);
                      // The supply files are changed from the host and the uevent is sent
                      // afterwards. That order matters: the daemon reads the files on the message,
                      // so the new value has to be there first.
                      std::string usb = session.hostPath("/sys/class/power_supply/usb/online");
                      std::string capacity = session.hostPath("/sys/class/power_supply/battery/capacity");
                      writeHost(usb, "1\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("usb")));
                      ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                      cgroups.placeProcess(game, "top-app");
                      ASSERT_TRUE(switched(session, "game")) << "the listed app's rule comes first\n" << logOf(session);
                      cgroups.placeProcess(game, "background");
                      ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                      // Unplugged and at 19 % together. `charging` stops matching and `battery
                      // below 20` takes over with the same profile. Both files are written before
                      // either message, and the history at the end allows no 15 in between.
                      writeHost(usb, "0\n");
                      writeHost(capacity, "19\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("usb")));
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                      // The profile stays efficiency, so there is no switch to wait for. The
                      // reason in the daemon's state is what shows that another rule decides now.
                      ASSERT_TRUE(decided(session, "battery at 19 %, below 20 %")) << stateOf(session);
                      // 20, 21 and 22 are not below 20, yet the rule goes on matching because 23
                      // has not been reached. The 19 in the middle goes below the limit once more.
                      for (const char* level : {"20", "21", "19", "22", "20"}) {
                          writeHost(capacity, std::string(level) + "\n");
                          ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                          // The wording tells the two cases apart: at 19 it is "battery at 19 %,
                          // below 20 %", at 21 it is "battery at 21 %, entered below 20 %".
                          // Waiting for each reason also makes sure that the level was handled
                          // before the next one is written.
                          std::string reason = std::string("battery at ") + level + " %, " +
                                               (std::string(level) == "19" ? "below" : "entered below") + " 20 %";
                          ASSERT_TRUE(decided(session, reason)) << stateOf(session);
                      }
                      EXPECT_EQ(profileShown(session), "30") << "jitter below 23 %: no switch\n" << logOf(session);
                      writeHost(capacity, "23\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                      ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                      // A message from the kernel's group that is no power supply's changes nothing.
                      Detections powerReads(session, "/sys/class/power_supply/battery/capacity");
                      // A kernel uevent is a header, action@devpath, followed by KEY=VALUE fields,
                      // each part ended by a NUL byte.
                      std::string other = "add@/devices/virtual/input/input9";
                      // Appended as a character. In a string literal converted from const char*
                      // the text would end at the NUL.
                      other += '\0';
                      // The first operand is made a std::string so that the + keeps the NUL bytes;
                      // SUBSYSTEM=input is the field that makes this message none of a power
                      // supply's.
                      other += std::string("ACTION=add") + '\0' + "DEVPATH=/devices/virtual/input/input9" + '\0' +
                               "SUBSYSTEM=input" + '\0';
                      ASSERT_TRUE(session.sendUevent(other));
                      // Twice the debounce, so a read of the capacity file that the message had
                      // caused would have been seen.
                      EXPECT_TRUE(powerReads.none(600ms)) << "filtered out";
                      session.exec(quarryCommand({"auto", "off"}));
                  }));
    // Charging, the game, and charging again account for 30, 10, 30. Unplugging at 19 % and the
    // five jittering levels add nothing before the last 15.
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "30", "10", "30", "15"}));
}

// A rules file with one bad line is refused as a whole, and the rules read before it go on
// deciding. The case walks through the ways a file can change: replaced by rename, written in
// place and removed.
TEST_F(AutoTest, ABadEditKeepsTheLastGoodRulesAndAnEditSavedByRenameIsPickedUp) {
    auto result = runDaemon(
        phone("app com.example.game game\n"), autoRun([&](Session& session) {
            waitForStart(session);
            ASSERT_TRUE(switched(session, "daytoday"));
            Cgroups cgroups(session);
            cgroups.placeProcess(game, "top-app");
            ASSERT_TRUE(switched(session, "game"));
            std::string rules = session.hostPath(home + "/.conf/rules");
            replaceByRename(rules, "app com.example.game game\nbatery below 20 efficiency\n");
            // A refused file causes no switch, so the log line is what can be waited for. The
            // check is repeated because the daemon reads the file on its own time.
            ASSERT_TRUE(waitFor([&] { return logOf(session).find("rules line 2: unknown rule") != std::string::npos; }))
                << logOf(session);
            EXPECT_NE(logOf(session).find("keeping the last good rules"), std::string::npos);
            // The status says so too, in both forms, while the last good rules hold.
            auto refusedStatus = session.exec(quarryCommand({"status", "--json"}));
            // The quotes around the unknown word are escaped in the JSON text, hence the doubled
            // escaping in this literal.
            EXPECT_NE(refusedStatus.out.find("\"rules_error\":\"rules line 2: unknown rule \\\"batery\\\""),
                      std::string::npos)
                << refusedStatus.out;
            auto inWords = session.exec(quarryCommand({"status"}));
            EXPECT_NE(inWords.out.find("\nAuto:     game by line 1 \"app com.example.game game\""), std::string::npos)
                << inWords.out;
            EXPECT_NE(inWords.out.find("\nRules:    rules line 2: unknown rule"), std::string::npos) << inWords.out;
            // `auto on` reads the file itself, so the user gets the error and exit status 1 at the
            // prompt, although a daemon is running on older rules.
            auto refused = session.exec(quarryCommand({"auto", "on"}));
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(
                refused.err,
                "quarry: rules line 2: unknown rule \"batery\" (app, screen off, temp above, charging, battery below, "
                "default)\n");
            // Still the game's value: neither the bad file nor the refused `auto on` disturbed the
            // profile in force.
            EXPECT_EQ(profileShown(session), "10");
            // A good edit, saved by rename as editors do: read without a restart.
            replaceByRename(rules, "app com.example.game efficiency\n");
            // A rename puts a new inode under the name, and a watch on the old file alone would
            // not see it. The switch also shows that a good file is taken after a refused one.
            ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
            // Written in place, then removed: the last good rules stay.
            writeHost(rules, "app com.example.game game\n");
            // The other way of saving: the same inode with new contents. Both ways have to be
            // noticed.
            ASSERT_TRUE(switched(session, "game")) << logOf(session);
            unlink(rules.c_str());
            // A removed file changes no decision either, so the wait is for the error in the
            // daemon's state.
            ASSERT_TRUE(waitFor([&] { return stateOf(session).find("\nrules_error=rules: ") != std::string::npos; }))
                << stateOf(session);
            auto status = session.exec(quarryCommand({"status", "--json"}));
            // The raw string needs its own delimiter js: the text contains a closing parenthesis
            // followed by a quote, after "No such file or directory", which would end a plain raw
            // string there.
            EXPECT_NE(
                status.out.find(
                    R"js("auto":{"on":true,"running":true,"held":false,"rule":"app com.example.game game","line":1,"reason":"com.example.game is in the foreground","profile":"game","rules_error":"rules: /data/Thornquarry/.conf/rules cannot be read (No such file or directory)","screen":"backlight panel0-backlight"})js"),
                std::string::npos)
                << status.out << status.err;
            session.exec(quarryCommand({"auto", "off"}));
        }));
    // The 30 and the second 10 are the two good edits. The refused file and the removed one left
    // no write.
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10", "30", "10"}));
}

// A change has to hold for the whole debounce, set to 1000 ms here. The game is on top for 150 ms
// at a time, which must not switch anything, and then for good, which must switch once.
TEST_F(AutoTest, FlappingWithinTheDebounceDoesNotSwitch) {
    auto result = runDaemon(phone("app com.example.game game\n", 1000), autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "daytoday"));
                                Cgroups cgroups(session);
                                Detections detections(session);
                                // Four rounds of 300 ms last 1200 ms, longer than the debounce. In
                                // the fourth the game is on top from about 900 to 1050 ms. A timer
                                // that ran from the first change and was not restarted would fire
                                // at about 1000 ms and find the game there.
                                for (int i = 0; i < 4; ++i) {
                                    cgroups.placeProcess(game, "top-app");
                                    std::this_thread::sleep_for(150ms);
                                    cgroups.placeProcess(game, "background");
                                    std::this_thread::sleep_for(150ms);
                                }
                                // The detection comes once the groups have been quiet for the
                                // debounce, and it finds the game in background again.
                                ASSERT_TRUE(detections.next()) << stateOf(session) << logOf(session);
                                EXPECT_EQ(profileShown(session), "15") << logOf(session);
                                // Held for the debounce: one switch, a second after the change.
                                auto placed = std::chrono::steady_clock::now();
                                // The clock was read before this move, so the measured time can be
                                // too long but not too short, and the lower bound below is sound.
                                cgroups.placeProcess(game, "top-app");
                                // Polls the marker itself rather than the log, since the time
                                // wanted is that of the change in the kernel.
                                ASSERT_TRUE(waitFor([&] { return profileShown(session) == "10"; }));
                                auto waited = std::chrono::steady_clock::now() - placed;
                                // There is no upper bound here, as a loaded machine may take
                                // longer.
                                EXPECT_GE(waited, 1000ms);
                                session.exec(quarryCommand({"auto", "off"}));
                            }));
    // One 10 for the lasting change and none for the four short visits.
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10"}));
}

TEST_F(AutoTest, OneInstanceARestartAfterAKillAndOffGoesBackToTheKeptProfile) {
    // `auto on` starts the daemon from within the session here, so that the case can kill it and
    // start another.
    runDaemon(phone("app com.example.game efficiency\n"), keptUp([&](Session& session) {
                  auto on = session.exec(quarryCommand({"auto", "on"}));
                  ASSERT_EQ(on.status, 0) << on.err;
                  EXPECT_EQ(on.out, "quarry: auto on (1 rules)\n");
                  waitForStart(session);
                  // The second instance has to give up without disturbing the first, which goes on
                  // to make the switch below. Its message is compared up to the pid, which differs
                  // from run to run.
                  auto second = session.exec(quarryCommand({"auto", "run"}));
                  EXPECT_EQ(second.status, 1);
                  EXPECT_TRUE(second.err.starts_with("quarry: auto is already running (pid ")) << second.err;
                  Cgroups cgroups(session);
                  cgroups.placeProcess(game, "top-app");
                  ASSERT_TRUE(switched(session, "efficiency"));
                  // Killed outright: the kernel frees the lock, and a new start takes it.
                  auto killed = session.exec({"/system/bin/sh", "-c", "kill -9 $(cat " + home + "/.run/auto.lock)"});
                  // The pid comes from the lock file. SIGKILL leaves a process no time to tidy up,
                  // so the file stays behind with a dead pid in it; what counts is whether the
                  // lock is held, not whether the file exists.
                  ASSERT_EQ(killed.status, 0) << killed.err;
                  // The daemon's end has to be seen before the next `auto on`, which would
                  // otherwise find it still running and have nothing to start.
                  ASSERT_TRUE(waitFor([&] {
                      return session.exec(quarryCommand({"status", "--json"})).out.find(R"("running":false)") !=
                             std::string::npos;
                  }));
                  on = session.exec(quarryCommand({"auto", "on"}));
                  EXPECT_EQ(on.status, 0) << on.err;
                  EXPECT_EQ(on.out, "quarry: auto on (1 rules)\n");
                  // The new daemon is taken through both directions, away from the game and back,
                  // to show that it follows the groups and did not just keep what the killed one
                  // had set.
                  cgroups.placeProcess(game, "background");
                  cgroups.placeProcess(launcher, "top-app");
                  ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                  cgroups.placeProcess(game, "top-app");
                  ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                  auto off = session.exec(quarryCommand({"auto", "off"}));
                  // The kernel refuses nine of daytoday's writes as it always does,
                  // and quarry says so apart from failures: cfq on each of the six
                  // queues (no kernel since 5.0 has it), and workqueue's
                  // power_efficient (from two groups) and disable_numa, which have
                  // no store. None is a failure.
                  EXPECT_EQ(off.status, 0) << off.err;
                  // Names the profile gone back to, the kept one, not the one the last rule had
                  // chosen.
                  EXPECT_NE(off.out.find("quarry: auto off; back to daytoday"), std::string::npos) << off.out;
                  // Nine is six queues, two groups writing power_efficient, and disable_numa. The
                  // second figure, 0, counts refusals that were not expected; those would be
                  // failures.
                  EXPECT_NE(off.out.find(", 9 refused by the kernel as expected, 0 refused, "), std::string::npos)
                      << off.out;
                  EXPECT_EQ(profileShown(session), "15") << "by difference, as the switches";
                  auto status = session.exec(quarryCommand({"status", "--json"}));
                  EXPECT_NE(status.out.find(R"("auto":{"on":false,"running":false)"), std::string::npos) << status.out;
              }));
}

// The daemon has to leave both the process group and the cgroups of whoever started it, since
// Android ends an app by either.
TEST_F(AutoTest, AStartFromAShellWhoseProcessGroupIsKilledLivesOn) {
    // Android 10 and 11 also hold each app process in /acct/uid_X/pid_Y, and
    // per-app memcg in /dev/memcg/apps/uid_X/pid_Y, and kill an app by those
    // (system/core/libprocessgroup/processgroup.cpp, android-11).
    Device dev = phone("app com.example.game game\n");
    // The root files start empty and pid 4000 sits in the app's own groups. The daemon can thus be
    // found in the root files at the end only if its pid was written there.
    dev.file("/acct/cgroup.procs", padded(""), 0644)
        .file("/acct/uid_10050/pid_4000/cgroup.procs", padded("4000\n"), 0644)
        .file("/dev/memcg/cgroup.procs", padded(""), 0644)
        .file("/dev/memcg/apps/uid_10050/pid_4000/cgroup.procs", padded("4000\n"), 0644);
    runDaemon(
        dev, keptUp([&](Session& session) {
            // The words are joined with spaces and not quoted, which works as long as none of them
            // has a space or a shell character in it.
            std::string quarryLine;
            for (const std::string& word : quarryCommand({"auto", "on"})) quarryLine += word + " ";
            // `exec sleep 60` keeps the shell's process alive after `auto on` has returned, so
            // that there is still a group to kill. The && makes a failed start end the shell at
            // once instead.
            pid_t shell = session.spawn({"/system/bin/sh", "-c", "cd /data && " + quarryLine + "&& exec sleep 60"});
            // More than a formality: the pid is negated for kill() below, and kill(0, ...) would
            // signal the test's own process group.
            ASSERT_GT(shell, 0);
            waitForStart(session);
            // Android ends the app: its whole process group.
            ASSERT_EQ(kill(-shell, SIGKILL), 0);
            // Gives the signal time to take effect. A daemon still in the shell's group would be
            // dead before the game is moved.
            std::this_thread::sleep_for(100ms);
            Cgroups cgroups(session);
            cgroups.placeProcess(game, "top-app");
            // Life is judged by what the daemon does, a switch, rather than by its pid still being
            // there.
            ASSERT_TRUE(switched(session, "game")) << "the daemon lives on\n" << logOf(session);
            // The lock file's text is the daemon's pid, which the checks below look for in the
            // groups' lists.
            std::string pid = readHost(session.hostPath(home + "/.run/auto.lock"));
            // It left the starter's cgroups for the system's background group and the root groups.
            EXPECT_NE(readHost(session.hostPath("/dev/cpuset/system-background/cgroup.procs")).find(pid),
                      std::string::npos);
            EXPECT_NE(readHost(session.hostPath("/dev/cpuctl/cgroup.procs")).find(pid), std::string::npos);
            EXPECT_NE(readHost(session.hostPath("/acct/cgroup.procs")).find(pid), std::string::npos);
            EXPECT_NE(readHost(session.hostPath("/dev/memcg/cgroup.procs")).find(pid), std::string::npos);
            session.exec(quarryCommand({"auto", "off"}));
        }));
}

// `quarry use` while the daemon runs puts the rules on hold: the daemon goes on watching but does
// not act, and `auto on` lets the rules decide again.
TEST_F(AutoTest, TheUsersChoiceHoldsUntilAutoOn) {
    auto result = runDaemon(
        phone("app com.example.game game\n"), autoRun([&](Session& session) {
            waitForStart(session);
            ASSERT_TRUE(switched(session, "daytoday"));
            Cgroups cgroups(session);
            cgroups.placeProcess(game, "top-app");
            ASSERT_TRUE(switched(session, "game"));
            // The user's word: thorq whole, and the rules pause.
            auto use = session.exec(quarryCommand({"use", "efficiency"}));
            ASSERT_EQ(use.status, 0) << use.err;
            // Waits until the daemon itself knows of the hold. Moving the game before that would
            // test the rules, not the hold.
            ASSERT_TRUE(decided(session, "the user holds a profile")) << stateOf(session);
            EXPECT_EQ(profileShown(session), "30");
            Detections detections(session);
            cgroups.placeProcess(game, "background");
            // The daemon saw the game leave and still did not switch. Without the wait the two
            // moves could pass as one change that ends where it began.
            ASSERT_TRUE(detections.next());
            cgroups.placeProcess(game, "top-app");
            // Beyond the debounce of 300 ms, so that a switch by the game's rule would have
            // happened.
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(profileShown(session), "30") << "held: no switch\n" << logOf(session);
            auto status = session.exec(quarryCommand({"status", "--json"}));
            // While held no rule decides, hence null for the rule and its line, but the mode still
            // counts as on and running.
            EXPECT_NE(status.out.find(R"("auto":{"on":true,"running":true,"held":true,"rule":null,"line":null,)"),
                      std::string::npos)
                << status.out;
            // The daemon is running already, so this call starts nothing new; it ends the hold.
            // The game is on top and its rule applies at once.
            auto on = session.exec(quarryCommand({"auto", "on"}));
            EXPECT_EQ(on.status, 0) << on.err;
            ASSERT_TRUE(switched(session, "game")) << "the rules again\n" << logOf(session);
            session.exec(quarryCommand({"auto", "off"}));
        }));
    std::vector<std::string> writes = markerWrites(result);
    // Start, game, and game again after the hold make at least three. What lies between is left
    // open, so the first and the last value are checked rather than the whole list.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front(), "15");
    EXPECT_EQ(writes.back(), "10");
}

// `verify` has to compare the phone with the profile in force, which is the rule's while the
// daemon decides and the kept one while the user holds it. Measured against the kept daytoday, the
// daemon's own switch would look like drift.
TEST_F(AutoTest, VerifyAndTheStatusJudgeTheRulesProfileWhileTheDaemonHoldsIt) {
    runDaemon(phone("# games\napp com.example.game game\n"), autoRun([&](Session& session) {
                  waitForStart(session);
                  ASSERT_TRUE(switched(session, "daytoday"));
                  Cgroups cgroups(session);
                  cgroups.placeProcess(game, "top-app");
                  ASSERT_TRUE(switched(session, "game"));
                  // Kept daytoday, game in force by the rule: quarry's own switch is no drift.
                  auto verify = session.exec(quarryCommand({"verify"}));
                  // Exit status 0 stands for no drift, though the kept profile is still daytoday
                  // at this point.
                  EXPECT_EQ(verify.status, 0) << verify.out;
                  std::vector<std::string> out = lines(verify.out);
                  ASSERT_FALSE(out.empty());
                  EXPECT_TRUE(out.back().starts_with("quarry verify: game (the automatic mode's, by line 2): "))
                      << out.back();
                  EXPECT_NE(out.back().find(" hold, 0 drifted, "), std::string::npos) << verify.out;
                  JsonValue status = parseJson(session.exec(quarryCommand({"status", "--json"})).out);
                  EXPECT_EQ(status["verify"]["profile"].text, "game");
                  EXPECT_EQ(status["verify"]["against"].text, "auto");
                  EXPECT_EQ(status["verify"]["drifted"].number, 0);
                  // A floor for the values found to hold. Without it, 0 drifted would also be true
                  // of a check that compared nothing.
                  EXPECT_GT(status["verify"]["hold"].number, 20);
                  // The kernel's refusals of game's noop are expected, not a failed switch.
                  EXPECT_EQ(status["last_apply"]["source"].text, "auto");
                  EXPECT_EQ(status["last_apply"]["status"].number, 0);
                  // Refusals known beforehand are counted apart and leave the status at 0. Here
                  // some must have occurred, while the count of other refusals has to be 0.
                  EXPECT_GT(status["last_apply"]["refused_known"].number, 0);
                  EXPECT_EQ(status["last_apply"]["refused_other"].number, 0);
                  std::string log = logOf(session);
                  EXPECT_NE(log.find(" refused by the kernel as expected, 0 refused, "), std::string::npos) << log;
                  // Paused by the user's own choice: the kept profile is in force again.
                  ASSERT_EQ(session.exec(quarryCommand({"use", "efficiency"})).status, 0);
                  // The verdict below depends on the daemon having noted the hold; asked too
                  // early, `verify` could still judge by the rule.
                  ASSERT_TRUE(decided(session, "the user holds a profile")) << stateOf(session);
                  verify = session.exec(quarryCommand({"verify"}));
                  EXPECT_EQ(verify.status, 0) << verify.out;
                  // `use` also made efficiency the kept profile, so the same command now names it
                  // as kept and no longer mentions a rule.
                  EXPECT_TRUE(lines(verify.out).back().starts_with("quarry verify: efficiency (kept): ")) << verify.out;
                  session.exec(quarryCommand({"auto", "off"}));
              }));
}

// A file without a single rule is valid and differs from a refused one: the list is empty and the
// default decides. The text covers an empty line and a comment with spaces before it.
TEST_F(AutoTest, RulesOfCommentsOnlyAreTakenAndAutoOnSaysOnlyTheDefaultApplies) {
    runDaemon(phone("# no rule yet\n\n   # another comment\n"), keptUp([&](Session& session) {
                  auto on = session.exec(quarryCommand({"auto", "on"}));
                  ASSERT_EQ(on.status, 0) << on.err;
                  EXPECT_EQ(on.out,
                            "quarry: auto on (0 rules: only the default applies, the kept profile or else "
                            "daytoday)\n");
                  waitForStart(session);
                  ASSERT_TRUE(switched(session, "daytoday"));
                  // Started again while it runs, it says the same.
                  on = session.exec(quarryCommand({"auto", "on"}));
                  // With a daemon already there the answer is the same sentence followed by its
                  // pid. The pid varies, so the comparison stops before it.
                  EXPECT_EQ(on.status, 0) << on.err;
                  EXPECT_TRUE(
                      on.out.starts_with("quarry: auto on (0 rules: only the default applies, the kept "
                                         "profile or else daytoday); the daemon (pid "))
                      << on.out;
                  session.exec(quarryCommand({"auto", "off"}));
              }));
}

// The app's uid is known before its name is. The daemon must take the name from packages.list as
// soon as that file is replaced, without a restart and without another change of the groups.
TEST_F(AutoTest, AnAppInstalledWhileRunningIsNamedOncePackagesListIsReplaced) {
    auto result =
        runDaemon(phone("app com.example.newgame game\n"), autoRun([&](Session& session) {
                      waitForStart(session);
                      ASSERT_TRUE(switched(session, "daytoday"));
                      const App newGame{7000, 10300, {7001}};
                      std::filesystem::create_directories(session.hostPath("/proc/7000"));
                      // The Uid line holds the real, effective, saved and file system ids. All
                      // four are 10300, the id that the new line in packages.list gives a name to.
                      writeHost(session.hostPath("/proc/7000/status"), "Name:\tx\nUid:\t10300\t10300\t10300\t10300\n");
                      Cgroups cgroups(session);
                      Detections detections(session);
                      cgroups.placeProcess(newGame, "top-app");
                      // The daemon has seen the process by now, so the 15 below means that it
                      // found no rule for it, not that it had not looked.
                      ASSERT_TRUE(detections.next());
                      EXPECT_EQ(profileShown(session), "15") << "an app id packages.list does not name yet";
                      // The old list plus one line. No app is moved after this, so the switch that
                      // follows can only come from the daemon reading the list again and naming a
                      // process it had already met.
                      replaceByRename(
                          session.hostPath("/data/system/packages.list"),
                          packagesList + "com.example.newgame 10300 0 /data/user/0/com.example.newgame default none\n");
                      ASSERT_TRUE(switched(session, "game")) << logOf(session);
                      session.exec(quarryCommand({"auto", "off"}));
                  }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10"}));
}

// When its socket overflows, the kernel drops messages and reports ENOBUFS. The daemon cannot know
// which supply the lost ones were about, so it has to read them all.
TEST_F(AutoTest, LostUeventsMeanEverySupplyIsReadAgain) {
    auto result =
        runDaemon(phone("battery below 20 efficiency\ndefault daytoday\n"), autoRun([&](Session& session) {
                      waitForStart(session);
                      ASSERT_TRUE(switched(session, "daytoday"));
                      // While the daemon switches, far more messages than its socket holds.
                      writeHost(session.hostPath("/sys/class/power_supply/battery/capacity"), "12\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                      // Waits for the marker rather than for the end of the switch: the burst has
                      // to arrive while the daemon is still busy writing and not reading its
                      // socket.
                      ASSERT_TRUE(waitFor([&] { return profileShown(session) == "30"; }));
                      // A thousand copies, to overflow the socket's buffer.
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery"), 1000));
                      // Written after the burst and with no message of its own. If the daemon
                      // trusted what it had last read, it would stay at 12 % and efficiency.
                      writeHost(session.hostPath("/sys/class/power_supply/battery/capacity"), "64\n");
                      // The switch to efficiency was under way before the burst and has to
                      // complete first; then the re-read 64 % leads back to the default.
                      ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                      ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                      EXPECT_NE(logOf(session).find("uevents lost (ENOBUFS): reading every power supply again"),
                                std::string::npos)
                          << logOf(session);
                      session.exec(quarryCommand({"auto", "off"}));
                  }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "30", "15"}));
}

// The accounting record: a line at each switch and at each power_supply
// uevent the daemon handles, one per uevent, with the profile in force, the
// screen as the rules read it and the battery's capacity and temp (tenths of
// °C, sysfs-class-power); auto off's way back adds its own.
TEST_F(AutoTest, EachSwitchAndEachPowerUeventLeaveOneRecordLine) {
    const std::string record = home + "/measure/record";
    // Reads the file anew at each call, since the daemon appends to it while the session runs.
    auto recordLines = [&](Session& session) { return lines(readHost(session.hostPath(record))); };
    std::vector<std::string> seenLines;
    auto result =
        runDaemon(phone("battery below 20 efficiency\ndefault daytoday\n"), autoRun([&](Session& session) {
                      waitForStart(session);
                      ASSERT_TRUE(switched(session, "daytoday"));
                      // The start counts as a switch, so one line is there before any uevent has
                      // been sent. The counts below build on it.
                      EXPECT_EQ(recordLines(session).size(), 1u) << "the first switch";
                      std::string capacity = session.hostPath("/sys/class/power_supply/battery/capacity");
                      // The levels are 79 and 78, both well above the limit, so each message
                      // leaves a line but no switch. The expected counts are 2 and then 3.
                      for (std::size_t i = 0; i < 2; ++i) {
                          writeHost(capacity, std::to_string(79 - i) + "\n");
                          ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                          // Waiting for the line before the next level is written keeps the two
                          // uevents apart, so that each line holds its own capacity.
                          ASSERT_TRUE(waitFor([&] { return recordLines(session).size() == 2 + i; }))
                              << readHost(session.hostPath(record));
                      }
                      // Twice the debounce, time enough for a delayed switch or a second line for
                      // the same message to appear.
                      std::this_thread::sleep_for(600ms);
                      EXPECT_EQ(recordLines(session).size(), 3u) << "no switch, no more lines";
                      // This level leaves two lines: one for the message, with daytoday still in
                      // force, and one for the switch that follows the debounce.
                      writeHost(capacity, "19\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                      ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                      auto off = session.exec(quarryCommand({"auto", "off"}));
                      EXPECT_EQ(off.status, 0) << off.err;
                      // Read after `auto off` has returned, so that the line it adds for the way
                      // back is included.
                      seenLines = recordLines(session);
                  }));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    struct Line {
        const char* profile;
        const char* capacity;
    };
    // In order: the start at 80, the messages at 79, 78 and 19, the switch to efficiency and `auto
    // off`. The capacity is 19 in the last three, as it did not change any more.
    const std::vector<Line> expected{{"daytoday", "80"}, {"daytoday", "79"},   {"daytoday", "78"},
                                     {"daytoday", "19"}, {"efficiency", "19"}, {"daytoday", "19"}};
    // Stops the case on a different length, since the loop below indexes both lists.
    ASSERT_EQ(seenLines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::istringstream in(seenLines[i]);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        // Seven words parted by blanks. The first one differs from run to run and is not checked.
        ASSERT_EQ(words.size(), 7u) << seenLines[i];
        EXPECT_EQ(words[1], expected[i].profile) << i;
        EXPECT_EQ(words[2], "on") << i;
        EXPECT_EQ(words[3], "0") << i;
        EXPECT_NE(words[4], "-") << "the battery's charge_counter";
        EXPECT_EQ(words[5], expected[i].capacity) << i;
        // In tenths of a degree: 300 is 30.0 °C.
        EXPECT_EQ(words[6], "300") << i;
    }
}

// With neither cpuset nor cpuctl to watch, the daemon falls back on reading oom_score_adj at
// intervals. The game is the foreground app from the start here, so the first decision is already
// the game's.
TEST_F(AutoTest, WithoutATopAppGroupTheForegroundAppIsFoundByItsOomLevel) {
    Device dev = phone("app com.example.game game\n");
    dev.remove("/dev/cpuset");
    dev.remove("/dev/cpuctl");
    // Android gives the foreground app the level 0 and persistent system processes about -800. The
    // other apps, the launcher among them, get -800, so that the game is the one that qualifies.
    for (const App& app : {systemServer, systemUi, keyboard, launcher, game, otherApp})
        dev.file("/proc/" + std::to_string(app.pid) + "/oom_score_adj", app.pid == game.pid ? "0\n" : "-800\n", 0444);
    auto result = runDaemon(
        dev, autoRun([&](Session& session) {
            waitForStart(session);
            ASSERT_TRUE(switched(session, "game")) << logOf(session);
            // The log has to say which groups were looked for and how often apps are read now,
            // because a change of app may be noticed up to 10 s late in this mode.
            EXPECT_NE(logOf(session).find("no top-app group (cpuset, cgroup v2, cpuctl, stune): apps found by their "
                                          "oom_score_adj every 10 s"),
                      std::string::npos)
                << logOf(session);
            session.exec(quarryCommand({"auto", "off"}));
        }));
    // A single write: daytoday is not applied first, as the game was found before the first
    // switch.
    EXPECT_EQ(markerWrites(result), std::vector<std::string>{"10"});
}

// Idle, it sleeps in one blocking wait: no timer, no wakeup. A top-app change
// reaches its first write the debounce plus a few milliseconds later.
TEST_F(AutoTest, IdleItSleepsInOneWaitAndAChangeReachesItsFirstWriteAfterTheDebounce) {
    // Filled in the session and printed at the end, beside the figures of the full thorq run.
    double switchCpu = 0;
    std::size_t switchPrograms = 0;
    auto options = autoRun([&](Session& session) {
        waitForStart(session);
        ASSERT_TRUE(switched(session, "daytoday"));
        pid_t daemon = session.toolPid();
        ASSERT_GT(daemon, 0);
        // Lets the work that trails the first switch come to an end, so that it is not counted as
        // a wakeup.
        std::this_thread::sleep_for(200ms);
        // A thread that wakes has to go back to sleep, which is a voluntary context switch; being
        // pushed off the CPU is the other kind. The sum of both therefore shows a wakeup of
        // whatever length.
        long switchesBefore =
            statusFigure(daemon, "voluntary_ctxt_switches:") + statusFigure(daemon, "nonvoluntary_ctxt_switches:");
        // 3 s in the suite; tools/bench watches the whole minute (AUTO_IDLE_SECONDS=60).
        const char* window = std::getenv("AUTO_IDLE_SECONDS");
        // atoi gives 0 for text that is no number, so an unset, unreadable, zero or negative value
        // falls back to 3 seconds.
        int seconds = window != nullptr && std::atoi(window) > 0 ? std::atoi(window) : 3;
        long long ranBefore = ranNanoseconds(daemon);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        long switchesAfter =
            statusFigure(daemon, "voluntary_ctxt_switches:") + statusFigure(daemon, "nonvoluntary_ctxt_switches:");
        std::printf("auto figures: idle %d s: %ld context switches of the daemon's thread, %lld ns on a CPU\n", seconds,
                    switchesAfter - switchesBefore, ranNanoseconds(daemon) - ranBefore);
        // Exactly 0, not a small number: a single periodic timer in the daemon would break this.
        EXPECT_EQ(switchesAfter - switchesBefore, 0) << "woken while nothing changed";

        // From the activity manager's write to the daemon's first kernel write.
        std::string markerPath = session.hostPath(marker);
        // The watch is set before the game is moved, so the first write cannot slip by, and it
        // wakes the test at once where polling the file would add its interval to the time
        // measured.
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(watch, markerPath.c_str(), IN_MODIFY), 0);
        Cgroups cgroups(session);
        // The baselines for programs and CPU time are taken together just before the change, so
        // that they cover the same span.
        std::size_t callsBefore = lines(readHost(session.hostPath("/.sandbox/calls"))).size();
        ranBefore = ranNanoseconds(daemon);
        auto placed = std::chrono::steady_clock::now();
        cgroups.placeProcess(game, "top-app");
        pollfd ready{watch, POLLIN, 0};
        // The limit of 5 s lies above the 4 s cap named below. A daemon that missed its debounce
        // timer is thus reported by the time bound, with the figure printed, and not by this poll.
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - placed).count();
        close(watch);
        std::printf("auto figures: top-app change to the first write: %.1f ms (debounce 300 ms)\n", milliseconds);
        // The first write must not come before the debounce has run out.
        EXPECT_GE(milliseconds, 300);
        // Loose enough for a loaded machine or a sanitized build; a missed
        // debounce timer would wait for the 4 s cap.
        EXPECT_LT(milliseconds, 300 + 1000) << "the debounce and the detection, no more";
        // The figures above end at the first write, those below at the end of the whole switch, so
        // it has to be complete first.
        ASSERT_TRUE(switched(session, "game"));
        // Nanoseconds to milliseconds. This is the daemon's own CPU time; programs it starts are
        // counted separately, by number.
        switchCpu = static_cast<double>(ranNanoseconds(daemon) - ranBefore) / 1e6;
        switchPrograms = lines(readHost(session.hostPath("/.sandbox/calls"))).size() - callsBefore;
        // VmHWM is the highest resident size the process has had, so it includes the switch just
        // made; VmRSS, printed beside it, is the present size.
        long peak = statusFigure(daemon, "VmHWM:");
        std::printf("auto figures: peak resident set %ld KiB, now %ld KiB (%s build)\n", peak,
                    statusFigure(daemon, "VmRSS:"), isStatic(toolBinary("quarry")) ? "static" : "dynamic");
        // The phone's binary is static; a dynamic host build carries its libraries' pages.
        if (std::string(toolEmulator()).empty() && isStatic(toolBinary("quarry"))) {
            // 2 MiB, for the static binary run directly. Under an emulator the figure would
            // include the emulator's own memory.
            EXPECT_LE(peak, 2048);
        }
        session.exec(quarryCommand({"auto", "off"}));
    });
    // No tracing, so that it does not add to the times measured. For that reason this case does
    // not look at the list of marker writes.
    options.tracing = sandbox::RunOptions::Tracing::None;
    runDaemon(phone("app com.example.game game\n"), options);
    // The same change as a full thorq run on the same phone, in the same state.
    sandbox::RunOptions full = thorq({"--game"});
    full.tracing = sandbox::RunOptions::Tracing::None;
    Device before = phone("");
    // Read from the inside out: run --daytoday on a fresh phone, take the phone as that run left
    // it, and measure --game on it. The full run thus starts from daytoday, as the daemon's switch
    // did.
    auto run = runOn(sandbox::kernelView(runOn(before, thorq({"--daytoday"}))), full);
    std::printf(
        "auto figures: daytoday to game: the switch %.1f ms own CPU and %zu programs started; "
        "thorq --game %.1f ms own CPU and %zu programs\n",
        switchCpu, switchPrograms, run.toolCpuSeconds * 1e3, run.calls.size());
}

// A rule may name a profile of the user's: the daemon switches into it by
// difference, as `quarry use NAME` applies it, and a rule naming one that is
// not there is refused as any bad rule is, the last good rules holding.
// The display's refresh rates come from the display service, asked as the
// daemon starts and kept: each switch into a profile with refresh_hz plans it
// several times, and none asks again.
TEST_F(AutoTest, TheDisplayServiceIsAskedForTheRatesOnceAsItStarts) {
    // `fast` is game plus a refresh rate, so it shares the game's marker value of 10. The rate is
    // what makes the display's list of rates necessary.
    Device dev =
        phone("app com.example.game fast\n").file(home + "/.conf/profiles/fast", "from game\nrefresh_hz 120\n", 0644);
    auto result = runDaemon(dev, autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "daytoday"));
                                Cgroups cgroups(session);
                                // Two rounds make four switches after the start. The second entry
                                // into `fast` shows that the answer is still kept after a switch
                                // away.
                                for (int round = 0; round < 2; ++round) {
                                    cgroups.placeProcess(launcher, "background");
                                    cgroups.placeProcess(game, "top-app");
                                    // Waits for the profile by name, as the marker cannot tell
                                    // `fast` from game.
                                    ASSERT_TRUE(switched(session, "fast")) << logOf(session);
                                    cgroups.placeProcess(game, "background");
                                    cgroups.placeProcess(launcher, "top-app");
                                    ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                                }
                                session.exec(quarryCommand({"auto", "off"}));
                            }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10", "15", "10", "15"}));
    EXPECT_NE(std::find(result.calls.begin(), result.calls.end(), "settings\tput\tsystem\tpeak_refresh_rate\t120"),
              result.calls.end())
        << "fast puts its rate";
    // Counted over the whole run, start included. One question per switch would make it five.
    EXPECT_EQ(std::count(result.calls.begin(), result.calls.end(), "dumpsys\tdisplay"), 1);
}

TEST_F(AutoTest, ARuleSwitchesIntoAProfileOfTheUsersAsUseWouldAndAMissingOneIsARulesError) {
    // The profile takes game and changes two keys. One of them, vm.dirty_ratio, is the marker, so
    // `cool` shows as 12 and cannot be taken for game's 10.
    Device dev = phone("app com.example.game cool\n")
                     .file(home + "/.conf/profiles/cool", "from game\nvm.dirty_ratio 12\nvm.swappiness 42\n", 0644);
    // Made on a copy of the phone, because file() changes the object it is called on and the run
    // below needs the good rules.
    auto refused = runOn(sandbox::Device(dev).file(home + "/.conf/rules", "default gone\n"), quarry({"auto", "on"}));
    EXPECT_EQ(refused.exitStatus, 1);
    // The name is checked when the rules are read, not when the rule first matches, so the mistake
    // shows at once and with its line.
    EXPECT_EQ(refused.err,
              "quarry: rules line 1: unknown profile \"gone\" (game, daytoday, efficiency or one of yours)\n");
    auto result = runDaemon(dev, autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(shows(session, "15")) << "no rule matches at start: the kept daytoday";
                                Cgroups cgroups(session);
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(switched(session, "cool")) << logOf(session);
                                EXPECT_EQ(profileShown(session), "12");
                                // The second key is looked at as well: the marker alone would not
                                // show that both of the profile's own lines were applied.
                                EXPECT_EQ(readHost(session.hostPath("/proc/sys/vm/swappiness")), "42\n");
                                // The game is still on top, and its rule now names a profile that
                                // does not exist. The daemon has to refuse the file and not act on
                                // it.
                                replaceByRename(session.hostPath(home + "/.conf/rules"), "app com.example.game gone\n");
                                EXPECT_TRUE(waitFor([&] {
                                    return stateOf(session).find(
                                               "\nrules_error=rules line 1: unknown profile "
                                               "\"gone\"") != std::string::npos;
                                })) << stateOf(session);
                                auto status = session.exec(quarryCommand({"status", "--json"}));
                                JsonValue json = parseJson(status.out);
                                // The last good rules hold, so the profile in force and the one
                                // verified against are still `cool`, with nothing drifted.
                                EXPECT_EQ(json["auto"]["profile"].text, "cool") << status.out;
                                EXPECT_EQ(json["verify"]["profile"].text, "cool");
                                EXPECT_EQ(json["verify"]["against"].text, "auto");
                                EXPECT_EQ(json["verify"]["drifted"].number, 0) << status.out;
                                // Stopped without going back: the phone as the switch left it.
                                EXPECT_EQ(session.exec(quarryCommand({"auto", "stop"})).status, 0);
                            }));
    // There is no third write, because `auto stop` ends the daemon and leaves the phone alone,
    // where `auto off` would go back to the kept profile.
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "12"}));
    for (const std::string& command : result.commands()) EXPECT_EQ(command.find("thorq"), std::string::npos) << command;
    // quarry use cool on what the switch left finds nothing to change.
    Device switchedTo = sandbox::kernelView(result);
    // `use` runs on the phone as the daemon left it. If both ways of applying agree, it has
    // nothing left to change.
    auto use = runOn(switchedTo, quarry({"use", "cool"}));
    ASSERT_EQ(use.exitStatus, 0) << use.out << use.err;
    Device used = sandbox::kernelView(use);
    for (const auto& [path, node] : switchedTo.nodes) {
        // The battery's counters move by themselves, read or not.
        if (node.type == sandbox::NodeType::File && (path.starts_with("/sys/") || path.starts_with("/proc/")) &&
            !path.starts_with("/sys/class/power_supply/")) {
            // The comparison is limited to files under /sys and /proc. `use` writes records of its
            // own elsewhere, and those may differ.
            EXPECT_EQ(used.read(path), switchedTo.read(path)) << path;
        }
    }
    EXPECT_EQ(used.properties, switchedTo.properties);
}

// A kept profile of the user's is the one no rule overrides, and auto off goes
// back to it by difference, as to one of the three.
TEST_F(AutoTest, AKeptProfileOfTheUsersHoldsWhereNoRuleMatchesAndAutoOffGoesBackToIt) {
    // The kept profile is set in quarry's own configuration before the start. It is based on
    // efficiency, whose marker is 30, but overrides it with 12, so a profile applied without its
    // own lines would be noticed.
    Device dev = phone("app com.example.game game\n")
                     .file(home + "/.conf/quarry", "profile=cool\n", 0644)
                     .file(home + "/.conf/profiles/cool", "from efficiency\nvm.dirty_ratio 12\n", 0644);
    auto result = runDaemon(dev, autoRun([&](Session& session) {
                                waitForStart(session);
                                // The launcher has no rule, so the kept profile decides from the
                                // start, and here it is one of the user's and not one of the
                                // three.
                                ASSERT_TRUE(switched(session, "cool")) << logOf(session);
                                Cgroups cgroups(session);
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(switched(session, "game")) << logOf(session);
                                auto off = session.exec(quarryCommand({"auto", "off"}));
                                EXPECT_EQ(off.status, 0) << off.err << logOf(session);
                                EXPECT_TRUE(off.out.starts_with("quarry: auto off; back to cool (")) << off.out;
                                // Read after `auto off` has returned: its way back has reached the
                                // kernel, including the profile's own line.
                                EXPECT_EQ(profileShown(session), "12");
                            }));
    // The daemon's own switches (auto off's run beside it is not traced).
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"12", "10"}));
    // The record of the last application is read from the phone's final state, since the way back
    // was not made by the daemon and is missing from the list above.
    Device after = sandbox::kernelView(result);
    EXPECT_NE(after.read(home + "/.run/profile_apply").find("what=cool\nsource=auto\n"), std::string::npos)
        << after.read(home + "/.run/profile_apply");
}

// An ro.* rate property a profile already set this boot keeps its value until
// the next boot: init's property service (system/core/init/property_service.cpp)
// refuses to change an ro.* property once set, and setprop
// (system/core/toolbox/setprop.cpp) says "Failed to set property" and exits 1.
// The switch counts it as read-only, names it in the log, does not try again
// for it and records no failure.
TEST_F(AutoTest, ARateOnAnRoPropertySetAlreadyIsReadOnlyNotAFailedSwitch) {
    // The kept `fast` asks for 60 Hz and no rule matches, so the first switch already has to deal
    // with the rate. The debounce is the usual 300 ms.
    Device dev = phone("app com.example.game game\n", 300, "qualcomm")
                     .file(home + "/.conf/quarry", "profile=fast\n", 0644)
                     .file(home + "/.conf/profiles/fast", "from daytoday\nrefresh_hz 60\n", 0644);
    const std::vector<std::string> readOnly{"ro.surface_flinger.running_rate", "ro.sf.frame_rate",
                                            "ro.sf.default_refresh_rate", "ro.sf.implicit_refresh_rate",
                                            "ro.vendor.display.default_fps"};
    // Set to 120 before the daemon starts, a value other than the profile's 60, so that the switch
    // has a reason to try each of them.
    for (const std::string& name : readOnly) dev.prop(name, "120");
    std::string json, text;
    auto result = runDaemon(dev, autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "fast")) << logOf(session);
                                // Both forms of the status are taken while the daemon is running
                                // and examined after it has ended.
                                json = session.exec(quarryCommand({"status", "--json"})).out;
                                text = session.exec(quarryCommand({"status"})).out;
                                EXPECT_EQ(session.exec(quarryCommand({"auto", "stop"})).status, 0);
                            }));
    Device after = sandbox::kernelView(result);
    std::string log = after.read(home + "/quarry.log");
    // The log gives the number of such properties and names them with the value that was wanted,
    // here 60, not the 120 that stays.
    EXPECT_NE(log.find("auto: fast: 5 properties read-only until the next boot (init sets an ro. property once a "
                       "boot): ro.surface_flinger.running_rate \"60\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" properties set, 5 read-only until the next boot\n"), std::string::npos) << log;
    // The old value stays, and there was exactly one attempt for each name: none would mean the
    // property was left out, two that it was tried again.
    for (const std::string& name : readOnly) {
        EXPECT_EQ(after.properties.at(name), "120") << name;
        EXPECT_EQ(std::count(result.calls.begin(), result.calls.end(), "setprop\t" + name + "\t60"), 1)
            << name << ": not tried again";
    }
    // A rate property without the ro. prefix can be changed at runtime, so it follows the profile
    // although the five others do not.
    EXPECT_EQ(after.properties.at("debug.choreographer.fps"), "60");
    JsonValue status = parseJson(json);
    EXPECT_EQ(status["last_apply"]["what"].text, "fast") << json;
    EXPECT_EQ(status["last_apply"]["source"].text, "auto");
    EXPECT_EQ(status["last_apply"]["status"].number, 0) << "no failed apply";
    // Cuts out the one line about the last application before looking for its exit status, so that
    // the same words elsewhere cannot satisfy the check. Without a newline after it, substr takes
    // the rest of the text.
    std::size_t last = text.find("Last:     fast by auto at ");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_NE(text.substr(last, text.find('\n', last) - last).find(", exit 0, "), std::string::npos) << text;
}

// Where kov's touch script is installed, kov's values stand over a
// profile's: a switch into efficiency (debug.sf.* 0) leaves kov's 1 alone.
TEST_F(AutoTest, ASwitchLeavesKovsTouchValuesWhereItsScriptIsInstalled) {
    // The script's presence under service.d is what gives kov's values precedence. Both properties
    // start at 1, where efficiency wants 0, so giving way and overwriting lead to different
    // results.
    Device dev = phone("app com.example.game efficiency\n")
                     .file("/data/adb/service.d/.touch.sh", "#!/system/bin/sh\n/data/Thornquarry/kov -touch\n", 0755)
                     .prop("debug.sf.latch_unsignaled", "1")
                     .prop("debug.sf.disable_backpressure", "1");
    auto result = runDaemon(
        dev, autoRun([&](Session& session) {
            waitForStart(session);
            ASSERT_TRUE(switched(session, "daytoday"));
            Cgroups cgroups(session);
            cgroups.placeProcess(game, "top-app");
            ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
            auto verify = session.exec(quarryCommand({"verify"}));
            EXPECT_EQ(verify.status, 0) << verify.out;
            // Keeps the lines that begin with "held ". The comparison below then also fails if a
            // third value were held or one of the two missing.
            std::vector<std::string> held =
                only(lines(verify.out), [](const std::string& l) { return l.starts_with("held "); });
            EXPECT_EQ(held, (std::vector<std::string>{"held            debug.sf.latch_unsignaled: \"1\" held by kov's "
                                                      "touch script (the profile's \"0\" gives way)",
                                                      "held            debug.sf.disable_backpressure: \"1\" held by "
                                                      "kov's touch script (the profile's \"0\" gives way)"}))
                << verify.out;
            // Stops without going back, so that the properties read at the end are those the
            // switch into efficiency left.
            session.exec(quarryCommand({"auto", "stop"}));
        }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "30"}));
    // The final value alone would not show a 0 written and then put back. No setprop on either
    // name may have been run.
    for (const std::string& call : result.calls) {
        EXPECT_FALSE(call.starts_with("setprop\tdebug.sf.latch_unsignaled\t")) << call;
        EXPECT_FALSE(call.starts_with("setprop\tdebug.sf.disable_backpressure\t")) << call;
    }
    EXPECT_EQ(sandbox::kernelView(result).properties["debug.sf.latch_unsignaled"], "1");
}

// A suite of its own for the cases that measure, so that they can be selected or left out with a
// test filter.
class AutoFigures : public SandboxTest {};

// One foreground detection as the daemon makes it on a busy phone: 200 pids in
// top-app (a game's processes and the system's) among 2000 processes, woken by
// a write to top-app that changes nothing the rules see. Such a detection
// leaves the daemon's state file alone: it is rewritten only for a new
// decision, so an app switch costs no flash write.
TEST_F(AutoFigures, OneDetectionOf200PidsAmong2000ProcessesWritesNothing) {
    // A debounce of 100 ms keeps the twenty measured rounds short; it costs waiting time, not CPU
    // time.
    Device dev = phone("app com.example.game game\n", 100);
    std::string topApp;
    for (int pid = 10000; pid < 12000; ++pid) {
        // Of the first 200 pids, those in top-app, the even ones run as 10123 and the odd ones as
        // 1000. Of the other 1800, every third, 600 in all, runs as 10200 and the rest as 1000.
        long uid = pid < 10200 ? (pid % 2 == 0 ? 10123 : 1000) : (pid % 3 == 0 ? 10200 : 1000);
        std::string id = std::to_string(uid);
        dev.file("/proc/" + std::to_string(pid) + "/status",
                 "Name:\tp\nTgid:\t" + std::to_string(pid) + "\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n",
                 0444);
        if (pid < 10200) topApp += std::to_string(pid) + "\n";
    }
    std::vector<double> microseconds;
    auto options = autoRun([&](Session& session) {
        waitForStart(session);
        ASSERT_TRUE(switched(session, "daytoday"));
        pid_t daemon = session.toolPid();
        std::string top = session.hostPath("/dev/cpuset/top-app/cgroup.procs");
        // The file is opened once and kept open, so that each round is a single write to it, with
        // no open or truncation that might wake the daemon a second time.
        int kept = open(top.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        std::string text = padded(topApp);
        // Written at offset 0 and with the same length each time, so it replaces the whole list
        // without the file being empty in between.
        ASSERT_EQ(pwrite(kept, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ASSERT_TRUE(switched(session, "game")) << logOf(session);
        Detections detections(session);
        // The switch to game must be finished before the first measurement, or its CPU time would
        // be charged to a detection.
        ASSERT_TRUE(waitFor([&] { return asleep(daemon); }));
        struct stat before {};
        // The inode and the time of the state file before the rounds, to be compared with those
        // after them.
        ASSERT_EQ(stat(session.hostPath(home + "/.run/auto.state").c_str(), &before), 0);
        for (int run = 0; run < 20; ++run) {
            long long ran = ranNanoseconds(daemon);
            // The same bytes as before: the group has been written to, so the daemon has to look,
            // but the answer cannot change.
            ASSERT_EQ(pwrite(kept, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
            ASSERT_TRUE(detections.next()) << run;
            // Nanoseconds to microseconds. The reading is taken once the detection has been seen,
            // so it covers the wakeup and the work of looking.
            microseconds.push_back(static_cast<double>(ranNanoseconds(daemon) - ran) / 1e3);
        }
        close(kept);
        struct stat after {};
        ASSERT_EQ(stat(session.hostPath(home + "/.run/auto.state").c_str(), &after), 0);
        // A file replaced by rename has another inode, and one rewritten in place has another
        // time. The two checks together cover both ways of writing it.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the state file was replaced for an unchanged decision";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(profileShown(session), "10");
        session.exec(quarryCommand({"auto", "off"}));
    });
    options.tracing = sandbox::RunOptions::Tracing::None;
    runDaemon(dev, options);
    // An ASSERT that failed in the callback ended the callback alone. This stops the case before
    // the fixed index below is used on a shorter list.
    ASSERT_EQ(microseconds.size(), 20u);
    std::sort(microseconds.begin(), microseconds.end());
    // With 20 sorted values, index 10 is the upper of the two in the middle. The figure is printed
    // and not bounded, as it depends on the machine.
    std::printf(
        "auto figures: one detection of 200 pids in top-app among 2000 processes: %.0f us of the daemon's CPU "
        "(median of 20; %.0f to %.0f)\n",
        microseconds[10], microseconds.front(), microseconds.back());
}

// A profile of the user's applied by difference from its base, against the
// switch between two of the three, measured the same way in one daemon: its
// own CPU across the switch and the programs it starts, the median of three
// rounds. Laid over game, the profile differs in two files, so it must cost
// no more.
TEST_F(AutoFigures, ASwitchIntoAProfileOfTheUsersFromItsBaseCostsNoMoreThanASwitchBetweenTheThree) {
    // Two rules, so that the daemon can go from game straight to `cool`. The difference between
    // them is then the profile's two keys and nothing more.
    Device dev = phone("app com.example.game game\napp com.example.reader cool\n")
                     .file(home + "/.conf/profiles/cool", "from game\nvm.dirty_ratio 12\nvm.swappiness 42\n", 0644);
    // One entry per round in both lists, in the same order until they are sorted.
    struct Costs {
        std::vector<double> cpuMs;
        std::vector<std::size_t> programs;
    };
    Costs builtIn, custom;
    auto options = autoRun([&](Session& session) {
        waitForStart(session);
        ASSERT_TRUE(switched(session, "daytoday"));
        pid_t daemon = session.toolPid();
        Cgroups cgroups(session);
        // Waits for the daemon to sleep, notes its CPU time and the number of programs run, makes
        // the change, and waits for the switch and for sleep again before taking the difference.
        // The second wait includes the work that follows the switch. Without costs the change is
        // made but not recorded.
        auto measure = [&](const std::function<void()>& change, const std::string& profile, Costs* costs) {
            ASSERT_TRUE(waitFor([&] { return asleep(daemon); }));
            std::size_t callsBefore = lines(readHost(session.hostPath("/.sandbox/calls"))).size();
            long long ranBefore = ranNanoseconds(daemon);
            change();
            ASSERT_TRUE(switched(session, profile)) << logOf(session);
            ASSERT_TRUE(waitFor([&] { return asleep(daemon); }));
            // For the step back to daytoday, which is needed between the rounds but is not part of
            // either figure.
            if (costs == nullptr) return;
            costs->cpuMs.push_back(static_cast<double>(ranNanoseconds(daemon) - ranBefore) / 1e6);
            costs->programs.push_back(lines(readHost(session.hostPath("/.sandbox/calls"))).size() - callsBefore);
        };
        for (int round = 0; round < 3; ++round) {
            // The first round starts in daytoday already. Later ones come from `cool` and have to
            // go back first, so that the switch to game has the same starting point each time.
            if (round > 0) {
                measure(
                    [&] {
                        cgroups.placeProcess(otherApp, "background");
                        cgroups.placeProcess(launcher, "top-app");
                    },
                    "daytoday", nullptr);
            }
            measure([&] { cgroups.placeProcess(game, "top-app"); }, "game", &builtIn);
            // The game leaves and the other app takes its place within one debounce, so there is
            // no stop at daytoday and the switch is measured from the profile's base.
            measure(
                [&] {
                    cgroups.placeProcess(game, "background");
                    cgroups.placeProcess(otherApp, "top-app");
                },
                "cool", &custom);
            EXPECT_EQ(profileShown(session), "12");
        }
        session.exec(quarryCommand({"auto", "off"}));
    });
    options.tracing = sandbox::RunOptions::Tracing::None;
    runDaemon(dev, options);
    // Guards the index 1 used below: a round that failed in the session leaves its list short.
    ASSERT_EQ(builtIn.cpuMs.size(), 3u);
    ASSERT_EQ(custom.cpuMs.size(), 3u);
    // The two lists are sorted independently, so the median of the CPU time and that of the
    // programs may come from different rounds.
    for (Costs* costs : {&builtIn, &custom}) {
        std::sort(costs->cpuMs.begin(), costs->cpuMs.end());
        std::sort(costs->programs.begin(), costs->programs.end());
    }
    std::printf(
        "auto figures: a switch daytoday to game %.1f ms of the daemon's CPU and %zu programs started; game to a "
        "profile of the user's on game (two keys) %.1f ms and %zu programs (medians of 3)\n",
        builtIn.cpuMs[1], builtIn.programs[1], custom.cpuMs[1], custom.programs[1]);
    // If the CPU clock had not advanced, both medians would be 0 and the comparison below would
    // hold without meaning anything.
    EXPECT_GT(builtIn.cpuMs[1], 0);
    EXPECT_LE(custom.cpuMs[1], builtIn.cpuMs[1])
        << "a profile of the user's costs more than a switch between the three";
    // The same bound for the programs started: two keys laid over game must not need more helpers
    // than the switch between two of the three.
    EXPECT_LE(custom.programs[1], builtIn.programs[1]);
}

}  // namespace
}  // namespace e2e
