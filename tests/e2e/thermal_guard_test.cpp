// quarry's thermal guard on a simulated phone: the game profile disables
// every thermal zone, and while it is in force quarry's daemon watches the
// battery and the skin, putting the zones' own modes and trip points back
// when either is too hot.
//
// The phone's files as the kernel shows them: a power supply's `temp` in
// tenths of a degree and its uevents from the power_supply class
// (Documentation/ABI/testing/sysfs-class-power); a thermal zone's `type`,
// `temp` in millidegrees, `mode` "enabled" or "disabled" and
// `trip_point_0_temp` in millidegrees (Documentation/ABI/testing/sysfs-class-thermal).
// The battery is the supply whose type is Battery and whose scope is not
// Device, as healthd's BatteryMonitor finds it (system/core/healthd/BatteryMonitor.cpp).
#include "android_phone.hpp"
#include "json_value.hpp"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

class ThermalGuardTest : public SandboxTest {};

const std::string zonePrefix = "/sys/class/thermal/thermal_zone";
// The MediaTek-like phone's 13 zones (thermal_zone3 has no trip point) and the skin sensor added here.
constexpr int zoneCount = 14;
constexpr int zoneFiles = 27;
const std::string batteryTemp = "/sys/class/power_supply/battery/temp";
const std::string skinTemp = zonePrefix + "13/temp";

// The phone with the automatic mode off, a skin sensor among its zones (as
// Qualcomm's skin-therm), and the battery at `tenths`.
Device guarded(const std::string& choice, int tenths = 300) {
    Device dev = phone("");
    dev.file(home + "/.conf/auto", "mode=off\nheld=0\ndebounce_ms=300\n", 0644)
        .file(home + "/.conf/quarry", choice, 0644)
        .file(batteryTemp, std::to_string(tenths) + "\n", 0444)
        .file(zonePrefix + "13/type", "skin-therm\n", 0444)
        .file(skinTemp, "36000\n", 0444)
        .file(zonePrefix + "13/trip_point_0_temp", "65000\n")
        .file(zonePrefix + "13/mode", "enabled\n");
    return dev;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Every zone's mode and first trip point, as one line: "enabled 95000, enabled 95000, ...".
std::string zonesShown(const std::function<std::string(const std::string&)>& read) {
    std::string shown;
    for (int zone = 0; zone < zoneCount; ++zone) {
        std::string base = zonePrefix + std::to_string(zone);
        std::string trip = trimmed(read(base + "/trip_point_0_temp"));
        shown += (zone == 0 ? "" : ", ") + trimmed(read(base + "/mode")) + (trip == "<missing>" ? "" : " " + trip);
    }
    return shown;
}
std::string zonesShown(const Session& session) {
    return zonesShown([&](const std::string& path) {
        std::string host = session.hostPath(path);
        return access(host.c_str(), F_OK) == 0 ? readHost(host) : std::string("<missing>");
    });
}
std::string zonesShown(const Device& dev) {
    return zonesShown([&](const std::string& path) { return dev.read(path); });
}
// The zones as the phone has them (the snapshot's), and as game leaves them.
std::string zonesAll(const std::string& mode, const std::string& trip, const std::string& skinTrip) {
    std::string shown;
    for (int zone = 0; zone < zoneCount; ++zone)
        shown += (zone == 0 ? "" : ", ") + mode + (zone == 3 ? "" : " " + (zone == 13 ? skinTrip : trip));
    return shown;
}
const std::string ownZones = zonesAll("enabled", "95000", "65000");
const std::string gameZones = zonesAll("disabled", "999999", "999999");

bool zonesShow(const Session& session, const std::string& expected) {
    return waitFor([&] { return zonesShown(session) == expected; });
}

JsonValue statusOf(Session& session) { return parseJson(session.exec(quarryCommand({"status", "--json"})).out); }

bool holdRecorded(const Session& session) {
    return access(session.hostPath(home + "/.run/thermal_hold").c_str(), F_OK) == 0;
}

// The daemon that quarry use or boot started: the process of this sandbox
// whose pid, as the sandbox numbers it, is the one in the daemon's lock.
pid_t guardDaemon(const Session& session) {
    int inside = std::atoi(readHost(session.hostPath(home + "/.run/auto.lock")).c_str());
    struct stat root {};
    if (inside <= 0 || stat(session.root().c_str(), &root) != 0) return 0;
    DIR* proc = opendir("/proc");
    pid_t found = 0;
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        struct stat its {};
        if (stat((dir + "/root").c_str(), &its) != 0 || its.st_dev != root.st_dev || its.st_ino != root.st_ino)
            continue;
        std::istringstream status(hostFile(dir + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("NSpid:")) continue;
            std::istringstream ids(line.substr(6));
            int last = 0;
            for (int id = 0; ids >> id;) last = id;
            if (last == inside) found = std::atoi(entry->d_name);
        }
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

// A daemon's descriptors as /proc shows them: its sockets, and each timerfd's
// fdinfo ("clockid: 1", "it_value: (59, 999883270)").
struct Descriptors {
    int sockets = 0;
    std::vector<std::string> timers;
    // The timers armed on `clock`, with the seconds each has left.
    std::vector<long> armed(int clock) const {
        std::vector<long> left;
        for (const std::string& info : timers) {
            if (info.find("clockid: " + std::to_string(clock) + "\n") == std::string::npos) continue;
            std::size_t at = info.find("it_value: (");
            if (at == std::string::npos) continue;
            long seconds = std::atol(info.c_str() + at + 11);
            long nanoseconds = std::atol(info.c_str() + info.find(',', at) + 1);
            if (seconds != 0 || nanoseconds != 0) left.push_back(seconds);
        }
        return left;
    }
};
Descriptors descriptorsOf(pid_t pid) {
    Descriptors fds;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* list = opendir(dir.c_str());
    while (const dirent* entry = list != nullptr ? readdir(list) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {};
        if (readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
        std::string link = target;
        if (link.starts_with("socket:")) ++fds.sockets;
        if (link == "anon_inode:[timerfd]")
            fds.timers.push_back(hostFile("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name));
    }
    if (list != nullptr) closedir(list);
    return fds;
}

constexpr int monotonic = 1;  // CLOCK_MONOTONIC, as fdinfo numbers it

long contextSwitches(pid_t pid) {
    return statusFigure(pid, "voluntary_ctxt_switches:") + statusFigure(pid, "nonvoluntary_ctxt_switches:");
}

TEST_F(ThermalGuardTest, UseGameStartsItWithTheAutomaticModeOffAndDaytodayOrTheRemovalEndsIt) {
    runDaemon(
        guarded("profile=daytoday\n"), keptUp([&](Session& session) {
            auto game = session.exec(quarryCommand({"use", "game"}));
            ASSERT_EQ(game.status, 0) << game.out << game.err;
            EXPECT_EQ(zonesShown(session), gameZones);
            // Running once quarry use has ended; the rest of its start goes on beside.
            EXPECT_TRUE(statusOf(session)["thermal_guard"]["running"].boolean);
            ASSERT_TRUE(waitFor([&] { return stateOf(session).find("\nheat=the battery") != std::string::npos; }))
                << logOf(session);
            EXPECT_NE(logOf(session).find("auto: started (pid "), std::string::npos) << logOf(session);
            EXPECT_NE(logOf(session).find(", for the thermal guard alone)\n"), std::string::npos) << logOf(session);
            EXPECT_NE(logOf(session).find("auto: thermal guard: watching: game leaves 14 thermal zones "
                                          "disabled (limits: the battery 45 °C, the skin 50 °C)"),
                      std::string::npos)
                << logOf(session);
            JsonValue status = statusOf(session);
            const JsonValue& guard = status["thermal_guard"];
            EXPECT_TRUE(guard["on"].boolean);
            EXPECT_TRUE(guard["running"].boolean);
            EXPECT_EQ(guard["zones_disabled"].number, zoneCount);
            EXPECT_EQ(guard["why"].text, "game leaves 14 thermal zones disabled");
            EXPECT_FALSE(guard["held"].boolean);
            EXPECT_EQ(guard["heat"].text, "the battery at 30.0 °C, the skin (thermal_zone13 skin-therm) at 36.0 °C");
            EXPECT_EQ(guard["battery_limit_c"].number, 45);
            EXPECT_EQ(guard["skin_limit_c"].number, 50);
            // The rules are not on: the daemon runs none.
            EXPECT_FALSE(status["auto"]["on"].boolean);
            EXPECT_FALSE(status["auto"]["running"].boolean);
            std::string words = session.exec(quarryCommand({"status"})).out;
            EXPECT_NE(words.find("\nThermal:  game leaves 14 thermal zones disabled; the thermal guard puts "
                                 "them back with the battery above 45 C or the skin above 50 C (now the "
                                 "battery at 30.0 C, the skin (thermal_zone13 skin-therm) at 36.0 C)\n"),
                      std::string::npos)
                << words;
            EXPECT_NE(words.find("\nAuto:     off\n"), std::string::npos) << words;

            // One instance: game again finds it running.
            ASSERT_EQ(session.exec(quarryCommand({"use", "game"})).status, 0);
            std::string log = logOf(session);
            EXPECT_EQ(log.find("auto: started (pid "), log.rfind("auto: started (pid ")) << log;

            // A profile that leaves every zone on ends it.
            auto daytoday = session.exec(quarryCommand({"use", "daytoday"}));
            ASSERT_EQ(daytoday.status, 0) << daytoday.err;
            status = statusOf(session);
            EXPECT_FALSE(status["thermal_guard"]["running"].boolean) << logOf(session);
            EXPECT_EQ(status["thermal_guard"]["zones_disabled"].number, 0);
            EXPECT_TRUE(status["thermal_guard"]["why"].isNull());
            EXPECT_EQ(session.exec(quarryCommand({"status"})).out.find("\nThermal:"), std::string::npos);

            // The module's removal stops it with the rest.
            ASSERT_EQ(session.exec(quarryCommand({"use", "game"})).status, 0);
            ASSERT_TRUE(statusOf(session)["thermal_guard"]["running"].boolean);
            auto stop = session.exec(quarryCommand({"auto", "stop"}));
            EXPECT_EQ(stop.status, 0) << stop.err;
            EXPECT_FALSE(statusOf(session)["thermal_guard"]["running"].boolean);
            std::string words2 = session.exec(quarryCommand({"status"})).out;
            EXPECT_NE(words2.find("\nThermal:  game leaves 14 thermal zones disabled; the thermal guard is not "
                                  "running (quarry use or a reboot starts it)\n"),
                      std::string::npos)
                << words2;
        }));
}

TEST_F(ThermalGuardTest, AHotBatteryPutsTheZonesBackUntilItIsFiveDegreesBelowTheLimit) {
    Device dev = guarded("profile=daytoday\n");
    dev.file("/data/adb/modules/thornquarry/module.prop",
             "id=thornquarry\nname=Thornquarry\nversion=v2\nversionCode=2\nauthor=x\ndescription=x\n");
    runDaemon(dev, keptUp([&](Session& session) {
                  ASSERT_EQ(session.exec(quarryCommand({"use", "game"})).status, 0);
                  ASSERT_EQ(zonesShown(session), gameZones);
                  const std::string module = "/data/adb/modules/thornquarry/module.prop";
                  EXPECT_NE(readHost(session.hostPath(module)).find("▶ game · thermal zones off, guard watching"),
                            std::string::npos)
                      << readHost(session.hostPath(module));

                  // The battery passes 45 °C: its driver sends the power_supply uevent.
                  writeHost(session.hostPath(batteryTemp), "462\n");
                  ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                  ASSERT_TRUE(zonesShow(session, ownZones)) << zonesShown(session) << logOf(session);
                  // The log's line follows the zones' last write.
                  EXPECT_TRUE(waitFor([&] {
                      return logOf(session).find(
                                 "auto: thermal guard: the battery at 46.2 °C, above 45 °C: the "
                                 "thermal zones' own modes and trip points are back (27 written)\n") !=
                             std::string::npos;
                  })) << logOf(session);
                  ASSERT_TRUE(waitFor([&] { return holdRecorded(session); }));
                  JsonValue status = statusOf(session);
                  EXPECT_TRUE(status["thermal_guard"]["held"].boolean);
                  EXPECT_EQ(status["thermal_guard"]["reason"].text, "the battery at 46.2 °C, above 45 °C");
                  EXPECT_GT(status["thermal_guard"]["since"].number, 1.7e9);
                  EXPECT_EQ(status["verify"]["held_by_guard"].number, zoneFiles);
                  EXPECT_EQ(status["verify"]["drifted"].number, 0);
                  std::string words = session.exec(quarryCommand({"status"})).out;
                  EXPECT_NE(words.find(" (the battery at 46.2 C, above 45 C): the thermal zones have their own "
                                       "modes and trip points\n"),
                            std::string::npos)
                      << words;
                  EXPECT_NE(words.find("\nThermal:  held by the guard since 20"), std::string::npos) << words;
                  EXPECT_NE(readHost(session.hostPath(module)).find("▶ game · too hot: thermal zones back on"),
                            std::string::npos)
                      << readHost(session.hostPath(module));

                  // verify names what the guard holds, and calls none of it drift.
                  auto verify = session.exec(quarryCommand({"verify"}));
                  EXPECT_EQ(verify.status, 0) << verify.out;
                  EXPECT_NE(verify.out.find("held by guard   /sys/class/thermal/thermal_zone0/mode: wrote "
                                            "\"disabled\", shows \"enabled\": held by the thermal guard\n"),
                            std::string::npos)
                      << verify.out;
                  EXPECT_NE(verify.out.find("held by guard   /sys/class/thermal/thermal_zone13/trip_point_0_temp: "
                                            "wrote \"999999\", shows \"65000\": held by the thermal guard\n"),
                            std::string::npos)
                      << verify.out;
                  EXPECT_EQ(verify.out.find("drifted "), std::string::npos) << verify.out;
                  EXPECT_NE(verify.out.find(" 0 drifted, "), std::string::npos) << verify.out;
                  EXPECT_NE(verify.out.find(" not verifiable, 27 held by the thermal guard\n"), std::string::npos)
                      << verify.out;

                  // Between the limit and 5 °C below it: still held.
                  writeHost(session.hostPath(batteryTemp), "420\n");
                  ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                  ASSERT_TRUE(waitFor([&] {
                      return stateOf(session).find("\nheat=the battery at 42.0 °C,") != std::string::npos;
                  })) << stateOf(session);
                  EXPECT_EQ(zonesShown(session), ownZones);
                  EXPECT_TRUE(holdRecorded(session));

                  // 40 °C: the profile's values return.
                  writeHost(session.hostPath(batteryTemp), "400\n");
                  ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                  ASSERT_TRUE(zonesShow(session, gameZones)) << zonesShown(session) << logOf(session);
                  EXPECT_TRUE(waitFor([&] {
                      return logOf(session).find(
                                 "auto: thermal guard: the battery at 40.0 °C, the skin "
                                 "(thermal_zone13 skin-therm) at 36.0 °C, 5 °C below the limits: "
                                 "game's thermal zone values are back (27 written)\n") != std::string::npos;
                  })) << logOf(session);
                  EXPECT_FALSE(holdRecorded(session));
                  verify = session.exec(quarryCommand({"verify"}));
                  EXPECT_EQ(verify.status, 0) << verify.out;
                  EXPECT_EQ(verify.out.find("held by guard"), std::string::npos) << verify.out;
                  EXPECT_EQ(verify.out.find("held by the thermal guard"), std::string::npos) << verify.out;
                  EXPECT_EQ(statusOf(session)["verify"]["held_by_guard"].number, 0);
                  session.exec(quarryCommand({"auto", "stop"}));
              }));
}

// A skin sensor past its own limit (the battery's 5 °C above it), with the
// limit set lower by hand.
TEST_F(ThermalGuardTest, ASkinZoneAboveItsLimitHoldsTheZonesToo) {
    runDaemon(guarded("profile=daytoday\nthermal_guard_c=40\n"), keptUp([&](Session& session) {
                  ASSERT_EQ(session.exec(quarryCommand({"use", "game"})).status, 0);
                  // quarry use rewrote the choice file whole, the guard's key with it.
                  EXPECT_EQ(readHost(session.hostPath(home + "/.conf/quarry")), "profile=game\nthermal_guard_c=40\n");
                  ASSERT_EQ(zonesShown(session), gameZones);
                  writeHost(session.hostPath(skinTemp), "46000\n");
                  ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                  ASSERT_TRUE(zonesShow(session, ownZones)) << zonesShown(session) << logOf(session);
                  // The hold is recorded after the zones' last write.
                  EXPECT_TRUE(waitFor([&] {
                      return statusOf(session)["thermal_guard"]["reason"].text ==
                             "the skin (thermal_zone13 skin-therm) at 46.0 °C, above 45 °C";
                  }));
                  // 41 °C on the skin is not yet 5 °C below its 45.
                  writeHost(session.hostPath(skinTemp), "41000\n");
                  ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                  ASSERT_TRUE(waitFor([&] { return stateOf(session).find("at 41.0 °C\n") != std::string::npos; }))
                      << stateOf(session);
                  EXPECT_EQ(zonesShown(session), ownZones);
                  writeHost(session.hostPath(skinTemp), "40000\n");
                  ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                  ASSERT_TRUE(zonesShow(session, gameZones)) << zonesShown(session) << logOf(session);
                  session.exec(quarryCommand({"auto", "stop"}));
              }));
}

// thorq runs whole for quarry use game: too hot already, the zones it
// disabled get their own values back before quarry use ends; with
// thermal_guard=off they stay as game leaves them and nothing watches.
TEST_F(ThermalGuardTest, UseGameWhileHotKeepsTheZonesAndThermalGuardOffLeavesThemToGame) {
    auto hot = runOn(guarded("profile=daytoday\n", 475), quarry({"use", "game"}));
    ASSERT_EQ(hot.exitStatus, 0) << hot.out << hot.err;
    // Quiet, the guard's line and the apply's one summary line are all it says.
    EXPECT_EQ(hot.out,
              "quarry: thermal guard: the battery at 47.5 °C, above 45 °C: the thermal zones keep their own modes and "
              "trip points (27 written)\nquarry: game applied and kept (6 refused by the kernel as expected)\n");
    Device after = sandbox::kernelView(hot);
    EXPECT_EQ(zonesShown(after), ownZones);
    EXPECT_EQ(after.read(marker), "10\n") << "the rest of game is in force";
    EXPECT_NE(after.read(home + "/.run/thermal_hold").find("\nprofile=game\n"), std::string::npos);
    EXPECT_NE(after.read(home + "/.run/thermal_hold").find("\nreason=the battery at 47.5 °C, above 45 °C\n"),
              std::string::npos);

    auto off = runOn(guarded("profile=daytoday\nthermal_guard=off\n", 475), quarry({"use", "game"}));
    ASSERT_EQ(off.exitStatus, 0) << off.err;
    EXPECT_EQ(off.out.find("thermal guard"), std::string::npos) << off.out;
    Device unguarded = sandbox::kernelView(off);
    EXPECT_EQ(zonesShown(unguarded), gameZones);
    EXPECT_EQ(unguarded.find(home + "/.run/thermal_hold"), nullptr);
    EXPECT_EQ(unguarded.read(home + "/quarry.log").find("auto: started"), std::string::npos)
        << "no daemon for a guard that is off";
    auto status = runOn(unguarded, quarry({"status"}));
    EXPECT_NE(status.out.find("\nThermal:  game leaves 14 thermal zones disabled; the thermal guard is off "
                              "(thermal_guard=off)\n"),
              std::string::npos)
        << status.out;
    JsonValue json = parseJson(runOn(unguarded, quarry({"status", "--json"})).out);
    EXPECT_FALSE(json["thermal_guard"]["on"].boolean);
    EXPECT_FALSE(json["thermal_guard"]["running"].boolean);
    EXPECT_EQ(json["thermal_guard"]["zones_disabled"].number, zoneCount);
}

// A profile of the user's is applied by difference: too hot, the zones' writes
// are left out, so the zones never leave the kernel's hands at all.
TEST_F(ThermalGuardTest, AProfileOfTheUsersOverGameWhileHotNeverDisablesAZone) {
    Device dev =
        guarded("profile=daytoday\n", 480).file(home + "/.conf/profiles/mine", "from game\nvm.swappiness 42\n", 0644);
    auto use = runOn(dev, quarry({"use", "mine"}));
    ASSERT_EQ(use.exitStatus, 0) << use.out << use.err;
    EXPECT_EQ(use.out.rfind("quarry: thermal guard: the battery at 48.0 °C, above 45 °C: the thermal zones keep "
                            "their own modes and trip points (",
                            0),
              0u)
        << use.out;
    for (const std::string& write : use.writesUnder(zonePrefix)) {
        EXPECT_EQ(write.find("=disabled"), std::string::npos) << write;
        EXPECT_EQ(write.find("=999999"), std::string::npos) << write;
    }
    Device after = sandbox::kernelView(use);
    EXPECT_EQ(zonesShown(after), ownZones);
    EXPECT_EQ(after.read("/proc/sys/vm/swappiness"), "42\n");
    EXPECT_NE(after.read(home + "/.run/thermal_hold").find("\nprofile=mine\n"), std::string::npos);
    // Its own group.thermal off keeps the phone's thermal protection: nothing to guard.
    Device own =
        guarded("profile=daytoday\n", 480).file(home + "/.conf/profiles/mine", "from game\ngroup.thermal off\n", 0644);
    auto kept = runOn(own, quarry({"use", "mine"}));
    ASSERT_EQ(kept.exitStatus, 0) << kept.err;
    EXPECT_EQ(kept.out.find("thermal guard"), std::string::npos) << kept.out;
    EXPECT_EQ(kept.writesUnder(zonePrefix), std::vector<std::string>{});
    EXPECT_EQ(
        parseJson(runOn(sandbox::kernelView(kept), quarry({"status", "--json"})).out)["thermal_guard"]["zones_disabled"]
            .number,
        0);
}

// The boot's re-apply of game on a phone that is already hot (left in the
// sun, charging): thorq's run, then the zones' own values at once, and the
// guard watching after it.
TEST_F(ThermalGuardTest, ABootWhileHotAppliesGameWithTheZonesKept) {
    Device dev = guarded("profile=game\n", 481);
    dev.prop("sys.boot_completed", "1");
    auto boot = runOn(dev, quarry({"boot"}));
    ASSERT_EQ(boot.exitStatus, 0) << boot.out << boot.err;
    Device after = sandbox::kernelView(boot);
    EXPECT_EQ(zonesShown(after), ownZones);
    EXPECT_EQ(after.read(marker), "10\n");
    std::string log = after.read(home + "/quarry.log");
    EXPECT_NE(log.find(" boot: game re-applied (thorq exit 0)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" boot: thermal guard: the battery at 48.1 °C, above 45 °C: the thermal zones keep their own "
                       "modes and trip points (27 written)\n"),
              std::string::npos)
        << log;
    // The guard's daemon started after it (and ended with this run's sandbox).
    EXPECT_NE(after.read(home + "/.run/auto.state").find("\nthermal=game leaves 14 thermal zones disabled\n"),
              std::string::npos)
        << after.read(home + "/.run/auto.state");
    // Each zone's last write is its own mode, after thorq's.
    std::vector<std::string> modes = boot.writesUnder(zonePrefix + "0/mode=");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes.back(), zonePrefix + "0/mode=enabled");
    EXPECT_NE(after.read(home + "/.run/thermal_hold").find("\nprofile=game\n"), std::string::npos);
}

// Where the battery sends no uevent, the guard reads it a minute after its
// last read (healthd's own pace while the phone is awake:
// hardware/interfaces/health/utils/libhealthloop/utils.cpp,
// DEFAULT_PERIODIC_CHORES_INTERVAL_FAST, 60 s), never sooner.
TEST_F(ThermalGuardTest, ABatteryThatSendsNoUeventIsReadOnceAMinute) {
    runDaemon(
        guarded("profile=daytoday\n"), keptUp([&](Session& session) {
            ASSERT_EQ(session.exec(quarryCommand({"use", "game"})).status, 0);
            ASSERT_TRUE(waitFor([&] { return stateOf(session).find("\nheat=the battery") != std::string::npos; }));
            pid_t daemon = guardDaemon(session);
            ASSERT_GT(daemon, 0);
            ASSERT_TRUE(waitFor([&] { return asleep(daemon); }));
            Descriptors fds = descriptorsOf(daemon);
            EXPECT_EQ(fds.sockets, 1) << "the uevent socket";
            std::vector<long> minute = fds.armed(monotonic);
            ASSERT_EQ(minute.size(), 1u);
            EXPECT_GE(minute[0], 50);
            EXPECT_LE(minute[0], 59);
            // Hot, and no uevent says so.
            auto changed = std::chrono::steady_clock::now();
            writeHost(session.hostPath(batteryTemp), "470\n");
            Detections reads(session, batteryTemp);
            EXPECT_TRUE(reads.none(std::chrono::seconds(minute[0] - 2))) << "read before its minute";
            ASSERT_TRUE(zonesShow(session, ownZones)) << zonesShown(session) << logOf(session);
            auto waited = std::chrono::steady_clock::now() - changed;
            EXPECT_LE(waited, std::chrono::seconds(minute[0] + 10));
            // Read, it waits a whole minute again.
            ASSERT_TRUE(waitFor([&] { return asleep(daemon); }));
            minute = descriptorsOf(daemon).armed(monotonic);
            ASSERT_EQ(minute.size(), 1u);
            EXPECT_GE(minute[0], 55);
            session.exec(quarryCommand({"auto", "stop"}));
        }));
}

// The guard's cost lies only on the profiles that disable the zones: with
// daytoday in force the automatic mode's daemon has no uevent socket and no
// timer of the guard's, and is woken by nothing; game opens both, and going
// back to daytoday closes them.
TEST_F(ThermalGuardTest, WithAProfileThatLeavesTheZonesOnTheIdleDaemonHasNoTimerNoSocketAndNoWakeup) {
    runDaemon(
        phone("app com.example.game game\n"), autoRun([&](Session& session) {
            waitForStart(session);
            ASSERT_TRUE(switched(session, "daytoday"));
            pid_t daemon = daemonPid(session);
            ASSERT_GT(daemon, 0);
            auto idle = [&](const char* when) {
                ASSERT_TRUE(waitFor([&] { return asleep(daemon); })) << when;
                Descriptors fds = descriptorsOf(daemon);
                EXPECT_EQ(fds.sockets, 0) << when;
                EXPECT_EQ(fds.armed(monotonic), std::vector<long>{}) << when;
                long before = contextSwitches(daemon);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                EXPECT_EQ(contextSwitches(daemon) - before, 0) << when << ": woken while nothing changed";
            };
            idle("at the start");
            Cgroups cgroups(session);
            cgroups.placeProcess(game, "top-app");
            ASSERT_TRUE(switched(session, "game")) << logOf(session);
            ASSERT_TRUE(waitFor([&] { return asleep(daemon) && descriptorsOf(daemon).armed(monotonic).size() == 1; }))
                << logOf(session);
            EXPECT_EQ(descriptorsOf(daemon).sockets, 1) << "the uevent socket, for the guard";
            EXPECT_TRUE(statusOf(session)["thermal_guard"]["running"].boolean);
            cgroups.placeProcess(game, "background");
            cgroups.placeProcess(launcher, "top-app");
            ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
            idle("back to daytoday");
            EXPECT_NE(logOf(session).find("auto: thermal guard: stopped watching: daytoday leaves no thermal "
                                          "zone disabled"),
                      std::string::npos)
                << logOf(session);
            session.exec(quarryCommand({"auto", "off"}));
        }));
}

// The automatic mode's switch into game on a hot phone keeps the zones; its
// switch back to daytoday writes daytoday's zone values and the hold ends.
TEST_F(ThermalGuardTest, TheAutomaticModesSwitchIntoGameWhileHotKeepsTheZones) {
    Device dev = phone("app com.example.game game\n").file(batteryTemp, "470\n", 0444);
    auto result = runDaemon(dev, autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "daytoday"));
                                Cgroups cgroups(session);
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(switched(session, "game")) << logOf(session);
                                EXPECT_TRUE(holdRecorded(session));
                                EXPECT_NE(logOf(session).find("auto: thermal guard: the battery at 47.0 °C, above "
                                                              "45 °C: the thermal zones keep their own modes and trip "
                                                              "points (12 written)\n"),
                                          std::string::npos)
                                    << logOf(session);
                                cgroups.placeProcess(game, "background");
                                cgroups.placeProcess(launcher, "top-app");
                                ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                                EXPECT_FALSE(holdRecorded(session));
                                session.exec(quarryCommand({"auto", "off"}));
                            }));
    for (const std::string& write : result.writesUnder(zonePrefix)) {
        EXPECT_EQ(write.find("=disabled"), std::string::npos) << write;
        EXPECT_EQ(write.find("=999999"), std::string::npos) << write;
    }
    // daytoday's trip points, then the phone's own under game, then daytoday's again.
    EXPECT_EQ(
        result.writesUnder(zonePrefix + "0/trip_point_0_temp="),
        (std::vector<std::string>{zonePrefix + "0/trip_point_0_temp=800000", zonePrefix + "0/trip_point_0_temp=95000",
                                  zonePrefix + "0/trip_point_0_temp=800000"}));
}

}  // namespace
}  // namespace e2e
