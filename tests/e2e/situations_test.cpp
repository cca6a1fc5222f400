// The situations Android's own code puts a phone in, one row each, run on the
// simulated phone against the real daemon: what the activity manager places
// in the cgroups, what the panel and the power supplies show, and what quarry
// must then decide and show. Each row names the platform source it rests on.
// A new situation is one more row.
#include "android_phone.hpp"

#include <functional>
#include <set>

namespace e2e {
namespace {

const std::string foregroundRules = "app com.example.game game\nscreen off efficiency\n";
const std::string powerRules = "charging game\nbattery below 20 efficiency\ntemp above 45 efficiency\n";

// Apps beside the ones every simulated phone has.
const App settingsApp{7100, 1000, {7101}};           // android:sharedUserId="android.uid.system"
const App secondaryUserGame{7200, 1010123, {7201}};  // user 10's copy of the game
const App workProfileGame{7300, 1110123, {}};        // user 11, a work profile
const App isolatedProcess{7400, 99123, {}};          // an isolated service (AID_ISOLATED_START 99000)
const App appZygote{7500, 90123, {}};                // the game's app zygote (AID_APP_ZYGOTE_START 90000)
const App gameService{5100, 10123, {}};              // the game's :service process
const App reader{otherApp};

const std::string backlight = "/sys/class/backlight/panel0-backlight/";

struct Situation {
    std::string name{};
    std::string rules = foregroundRules;
    std::function<void(Device&)> phone = [](Device&) {};
    // What Android does, once the daemon runs with the launcher on top.
    std::function<void(Session&, Cgroups&)> act = [](Session&, Cgroups&) {};
    std::string profile{};                 // what dirty_ratio shows after: game 10, daytoday 15, efficiency 30
    std::string reason{};                  // the status's reason
    std::string shown{};                   // a text the status JSON holds after; "" for none
    std::string inWords{};                 // a line the status in words holds after; "" for none
    std::set<std::string> missingTools{};  // Android's tools the phone lacks ("dumpsys")
};
void PrintTo(const Situation& row, std::ostream* os) { *os << row.name; }

void process(Device& dev, const App& app) {
    std::string uid = std::to_string(app.uid);
    dev.file("/proc/" + std::to_string(app.pid) + "/status",
             "Name:\tapp\nTgid:\t" + std::to_string(app.pid) + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
                 "\n",
             0444);
}

// Every process of these rows exists from the start.
void processes(Device& dev) {
    for (const App& app : {settingsApp, secondaryUserGame, workProfileGame, isolatedProcess, appZygote, gameService})
        process(dev, app);
}

// The lights HAL writes the backlight as a process of the phone: through the
// kernel's file, where the daemon's inotify sees it.
void lightsHalWrites(Session& session, const std::string& file, const std::string& value) {
    ASSERT_EQ(session.write(backlight + file, value), 0) << file;
}

// PowerManagerService changes its wakefulness (goToSleep, wakeUp, dozing) before
// DisplayPowerController turns the panel to match: `dumpsys power` shows it.
void powerManagerGoes(Session& session, const std::string& wakefulness) {
    ASSERT_TRUE(session.setService("power/wakefulness", wakefulness));
}

// A supply's file changed and the kernel said so.
void supplyChanges(Session& session, const std::string& supply, const std::string& file, const std::string& value) {
    writeHost(session.hostPath("/sys/class/power_supply/" + supply + "/" + file), value + "\n");
    ASSERT_TRUE(session.sendUevent(powerEvent(supply)));
}

// Waits out the debounce of the last change and the decision after it.
void settle(Session& session) {
    std::this_thread::sleep_for(700ms);
    pid_t pid = daemonPid(session);
    ASSERT_TRUE(waitFor([&] { return asleep(pid); }));
}

// The game on top, switched to.
void gameOnTop(Session& session, Cgroups& cgroups) {
    cgroups.placeProcess(launcher, "background");
    cgroups.placeProcess(game, "top-app");
    ASSERT_TRUE(switched(session, "game")) << logOf(session);
}

std::vector<Situation> foregroundSituations() {
    return {
        // OomAdjuster: the top activity's process is in top-app (SCHED_GROUP_TOP_APP); on older
        // releases libprocessgroup writes each thread into cpuset's tasks.
        {.name = "AListedGameOnTop",
         .act =
             [](Session&, Cgroups& cgroups) {
                 cgroups.placeThreads(launcher, "background");
                 cgroups.placeThreads(game, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        // libprocessgroup task_profiles.json (Android 10+): the process id written once into
        // cgroup.procs, tasks left as it was.
        {.name = "AnAppReachingTopAppThroughCgroupProcsOnly",
         .act =
             [](Session&, Cgroups& cgroups) {
                 cgroups.placeProcess(launcher, "background");
                 cgroups.placeProcess(game, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        // OomAdjuster: the home activity is the top activity once the game is left.
        {.name = "TheLauncher",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "background");
                 cgroups.placeProcess(launcher, "top-app");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // packages/apps/Settings AndroidManifest.xml: android:sharedUserId="android.uid.system", so
        // top-app holds uid 1000 only; the shade is collapsed, the screen is on.
        {.name = "SettingsOnTopWithTheShadeCollapsed",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "background");
                 cgroups.placeProcess(settingsApp, "top-app");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // SystemUI (KeyguardViewMediator) shows the keyguard: OomAdjuster gives the top UI process
        // top-app, the game goes to the background; the decision holds.
        {.name = "SystemUiAloneForTheKeyguard",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "background");
                 cgroups.placeProcess(systemUi, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        // SystemUI's expanded shade (Android 14+): OomAdjuster demotes the top app to foreground
        // while the shade, a top UI, holds top-app.
        {.name = "TheShadeExpandedWithTheTopAppDemotedToForeground",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "foreground");
                 cgroups.placeProcess(systemUi, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        // At the screen's timeout on the keyguard SystemUI goes to `restricted`
        // (SCHED_GROUP_RESTRICTED, OomAdjuster), the power manager sleeps and the lights HAL
        // turns the backlight off.
        {.name = "SystemUiInRestrictedAtTheScreensTimeout",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "background");
                 cgroups.placeProcess(systemUi, "top-app");
                 powerManagerGoes(session, "Asleep");
                 lightsHalWrites(session, "brightness", "0\n");
                 cgroups.placeProcess(systemUi, "restricted");
             },
         .profile = "30",
         .reason = "the screen is off"},
        // The keyguard is shown as the screen goes off (KeyguardViewMediator, before the timeout
        // moves SystemUI to `restricted`): SystemUI alone holds no decision behind a dark screen.
        {.name = "TheScreenOffWithTheKeyguardStillOnTop",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "background");
                 cgroups.placeProcess(systemUi, "top-app");
                 powerManagerGoes(session, "Asleep");
                 lightsHalWrites(session, "bl_power", "4\n");
             },
         .profile = "30",
         .reason = "the screen is off"},
        // The same on a phone whose kernel shows no backlight and no DRM connector: no app on top
        // says nothing of the screen, so the screen off rule waits and the status says why.
        {.name = "SystemUiInRestrictedOnAPhoneWithoutAScreenState",
         .phone = [](Device& dev) { dev.remove("/sys/class/backlight"); },
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "background");
                 cgroups.placeProcess(systemUi, "top-app");
                 cgroups.placeProcess(systemUi, "restricted");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile",
         .shown = R"("screen":"no backlight or display state to read: screen off rules are not applied")",
         .inWords = "\nScreen:   no backlight or display state to read: screen off rules are not applied\n"},
        // ActivityTaskManager's split screen: both resumed activities' processes are top-app.
        {.name = "SplitScreenTwoAppsInTopApp",
         .act =
             [](Session&, Cgroups& cgroups) {
                 cgroups.placeProcess(launcher, "background");
                 cgroups.placeProcess(reader, "top-app");
                 cgroups.placeProcess(game, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        // Picture-in-picture: OomAdjuster gives a visible, unfocused activity's process the
        // foreground group, not top-app; the launcher is on top.
        {.name = "PictureInPicture",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(game, "foreground");
                 cgroups.placeProcess(launcher, "top-app");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // UserHandle.getUid(userId, appId): user 10's game runs as 1010123, its app id 10123.
        {.name = "ASecondaryUsersGame",
         .act =
             [](Session&, Cgroups& cgroups) {
                 cgroups.placeProcess(launcher, "background");
                 cgroups.placeProcess(secondaryUserGame, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        // A work profile is a user of its own (here 11): 1110123.
        {.name = "AWorkProfilesGame",
         .act =
             [](Session&, Cgroups& cgroups) {
                 cgroups.placeProcess(launcher, "background");
                 cgroups.placeProcess(workProfileGame, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        // Process.java: isolated services run as 99000-99999 and an app zygote as 90000-98999,
        // uids no package owns; the game's own process names it.
        {.name = "AnIsolatedProcessAndAnAppZygoteBesideTheGame",
         .act =
             [](Session&, Cgroups& cgroups) {
                 cgroups.placeProcess(launcher, "background");
                 cgroups.placeProcess(isolatedProcess, "top-app");
                 cgroups.placeProcess(appZygote, "top-app");
                 cgroups.placeProcess(game, "top-app");
             },
         .profile = "10",
         .reason = "com.example.game is in the foreground"},
        {.name = "AnIsolatedProcessAndAnAppZygoteAlone",
         .act =
             [](Session&, Cgroups& cgroups) {
                 cgroups.placeProcess(launcher, "background");
                 cgroups.placeProcess(isolatedProcess, "top-app");
                 cgroups.placeProcess(appZygote, "top-app");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // The game's main process dies (the kernel drops it from its groups); OomAdjuster moves its
        // service process out of top-app and the launcher comes back.
        {.name = "TheGamesMainProcessDeadWithAServiceLeft",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 cgroups.placeProcess(gameService, "top-app");
                 std::filesystem::remove_all(session.hostPath("/proc/5000"));
                 cgroups.forget(game);
                 cgroups.placeProcess(gameService, "background");
                 cgroups.placeProcess(launcher, "top-app");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // The power button: the power manager sleeps, and the panel goes dark whatever top-app
        // holds (here the launcher). Documentation/ABI/testing/sysfs-class-backlight: brightness 0.
        {.name = "TheScreenOffByTheBacklightsBrightness",
         .act =
             [](Session& session, Cgroups&) {
                 powerManagerGoes(session, "Asleep");
                 lightsHalWrites(session, "brightness", "0\n");
             },
         .profile = "30",
         .reason = "the screen is off"},
        // The same ABI: bl_power 4 is FB_BLANK_POWERDOWN.
        {.name = "TheScreenOffByTheBacklightsPower",
         .act =
             [](Session& session, Cgroups&) {
                 powerManagerGoes(session, "Asleep");
                 lightsHalWrites(session, "bl_power", "4\n");
             },
         .profile = "30",
         .reason = "the screen is off"},
        {.name = "TheScreenOnAgain",
         .act =
             [](Session& session, Cgroups&) {
                 powerManagerGoes(session, "Asleep");
                 lightsHalWrites(session, "brightness", "0\n");
                 ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                 powerManagerGoes(session, "Awake");
                 lightsHalWrites(session, "brightness", "800\n");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // An always-on display: PowerManagerService dozes (the phone is not interactive,
        // ACTION_SCREEN_OFF is sent), DisplayPowerController keeps the panel at a doze
        // brightness and bl_power stays 0 (FB_BLANK_UNBLANK): the screen is off to Android.
        {.name = "TheScreenOffWithAnAlwaysOnDisplay",
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 powerManagerGoes(session, "Dozing");
                 lightsHalWrites(session, "brightness", "40\n");
             },
         .profile = "30",
         .reason = "the screen is off"},
        // The always-on display woken by the power button: interactive again as the panel
        // ramps up to the user's brightness.
        {.name = "TheAlwaysOnDisplayWokenUp",
         .act =
             [](Session& session, Cgroups&) {
                 powerManagerGoes(session, "Dozing");
                 lightsHalWrites(session, "brightness", "40\n");
                 ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                 powerManagerGoes(session, "Awake");
                 for (const char* level : {"200\n", "500\n", "800\n"}) lightsHalWrites(session, "brightness", level);
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // Where the power manager cannot be asked (no dumpsys), the panel's files decide.
        {.name = "ThePanelDecidesWhereThePowerManagerCannotBeAsked",
         .act = [](Session& session, Cgroups&) { lightsHalWrites(session, "brightness", "0\n"); },
         .profile = "30",
         .reason = "the screen is off",
         .missingTools = {"dumpsys"}},
        // drivers/gpu/drm/drm_sysfs.c: a connector's dpms shows "On" or "Off"; a phone without a
        // backlight class device. Read with the detection the screen's change brings.
        {.name = "TheScreenOffByTheDrmConnectorsDpms",
         .phone =
             [](Device& dev) {
                 dev.remove("/sys/class/backlight");
                 dev.file("/sys/class/drm/card0/dev", "226:0\n", 0444)
                     .file("/sys/class/drm/card0-DSI-1/status", "connected\n", 0444)
                     .file("/sys/class/drm/card0-DSI-1/dpms", "On\n", 0444);
             },
         .act =
             [](Session& session, Cgroups& cgroups) {
                 gameOnTop(session, cgroups);
                 powerManagerGoes(session, "Asleep");
                 writeHost(session.hostPath("/sys/class/drm/card0-DSI-1/dpms"), "Off\n");
                 cgroups.placeProcess(game, "background");
                 cgroups.placeProcess(systemUi, "restricted");
             },
         .profile = "30",
         .reason = "the screen is off",
         .shown = R"("screen":"drm card0-DSI-1")"},
    };
}

// Documentation/ABI/testing/sysfs-class-power: `online` 0 offline, 1 online (fixed), 2 online
// programmable (USB PD PPS); healthd's BatteryMonitor counts any non-zero value as a charger.
std::vector<Situation> chargerSituations() {
    std::vector<Situation> rows;
    for (const char* type : {"Mains", "USB", "USB_PD", "Wireless", "Dock"}) {
        for (const char* online : {"0", "1", "2"}) {
            bool charging = std::string(online) != "0";
            rows.push_back(
                {.name = std::string(type) + "Online" + online,
                 .rules = powerRules,
                 .phone =
                     [type](Device& dev) {
                         dev.file("/sys/class/power_supply/charger/type", std::string(type) + "\n", 0444)
                             .file("/sys/class/power_supply/charger/online", "0\n", 0444);
                     },
                 .act = [online](Session& session, Cgroups&) { supplyChanges(session, "charger", "online", online); },
                 .profile = charging ? "10" : "15",
                 .reason = charging ? "a charger is online" : "no rule matches: the kept profile",
                 .shown = charging ? R"("charging":true)" : R"("charging":false)"});
        }
    }
    return rows;
}

std::vector<Situation> batterySituations() {
    return {
        // sysfs-class-power: `scope` Device is a peripheral's battery (a stylus at 3 %), never the phone's.
        {.name = "AStylusBatteryIsNotThePhones",
         .rules = powerRules,
         .act = [](Session& session, Cgroups&) { supplyChanges(session, "pen", "capacity", "2"); },
         .profile = "15",
         .reason = "no rule matches: the kept profile",
         .shown = R"("battery":{"level":80,)"},
        // The hysteresis marks: below 20 % enters, 23 % leaves.
        {.name = "CapacityBelowTheMark",
         .rules = powerRules,
         .act = [](Session& session, Cgroups&) { supplyChanges(session, "battery", "capacity", "19"); },
         .profile = "30",
         .reason = "battery at 19 %, below 20 %"},
        {.name = "CapacityAtTheMark",
         .rules = powerRules,
         .act = [](Session& session, Cgroups&) { supplyChanges(session, "battery", "capacity", "20"); },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        {.name = "CapacityEnteredAndJustUnderTheWayOut",
         .rules = powerRules,
         .act =
             [](Session& session, Cgroups&) {
                 supplyChanges(session, "battery", "capacity", "19");
                 ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                 supplyChanges(session, "battery", "capacity", "22");
             },
         .profile = "30",
         .reason = "battery at 22 %, entered below 20 %"},
        {.name = "CapacityEnteredAndAtTheWayOut",
         .rules = powerRules,
         .act =
             [](Session& session, Cgroups&) {
                 supplyChanges(session, "battery", "capacity", "19");
                 ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                 supplyChanges(session, "battery", "capacity", "23");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        // temp is in tenths of a degree (sysfs-class-power); above 45 °C enters, 43 °C leaves.
        {.name = "TemperatureAtTheMark",
         .rules = powerRules,
         .act = [](Session& session, Cgroups&) { supplyChanges(session, "battery", "temp", "450"); },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
        {.name = "TemperatureAboveTheMark",
         .rules = powerRules,
         .act = [](Session& session, Cgroups&) { supplyChanges(session, "battery", "temp", "451"); },
         .profile = "30",
         .reason = "battery at 45.1 °C, above 45 °C"},
        {.name = "TemperatureEnteredAndJustAboveTheWayOut",
         .rules = powerRules,
         .act =
             [](Session& session, Cgroups&) {
                 supplyChanges(session, "battery", "temp", "451");
                 ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                 supplyChanges(session, "battery", "temp", "431");
             },
         .profile = "30",
         .reason = "battery at 43.1 °C, entered above 45 °C"},
        {.name = "TemperatureEnteredAndAtTheWayOut",
         .rules = powerRules,
         .act =
             [](Session& session, Cgroups&) {
                 supplyChanges(session, "battery", "temp", "451");
                 ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                 supplyChanges(session, "battery", "temp", "430");
             },
         .profile = "15",
         .reason = "no rule matches: the kept profile"},
    };
}

class AutoSituation : public SandboxParamTest<Situation> {};

TEST_P(AutoSituation, DecidesAndShows) {
    const Situation& row = GetParam();
    Device dev = phone(row.rules);
    processes(dev);
    row.phone(dev);
    sandbox::RunOptions options = autoRun([&](Session& session) {
        waitForStart(session);
        ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
        Cgroups cgroups(session);
        row.act(session, cgroups);
        if (testing::Test::HasFatalFailure()) return;
        settle(session);
        EXPECT_TRUE(decided(session, row.reason)) << stateOf(session) << logOf(session);
        EXPECT_EQ(profileShown(session), row.profile) << logOf(session);
        auto status = session.exec(quarryCommand({"status", "--json"}));
        EXPECT_NE(status.out.find(R"("reason":")" + row.reason + "\""), std::string::npos) << status.out;
        if (!row.shown.empty()) {
            EXPECT_NE(status.out.find(row.shown), std::string::npos) << status.out;
        }
        if (!row.inWords.empty()) {
            auto words = session.exec(quarryCommand({"status"}));
            EXPECT_NE(words.out.find(row.inWords), std::string::npos) << words.out;
        }
        session.exec(quarryCommand({"auto", "off"}));
    });
    options.missingTools = row.missingTools;
    runDaemon(dev, options);
}

std::vector<Situation> allSituations() {
    std::vector<Situation> rows = foregroundSituations();
    for (std::vector<Situation> more : {chargerSituations(), batterySituations()})
        rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(AndroidSituations, AutoSituation, testing::ValuesIn(allSituations()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
