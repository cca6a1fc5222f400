/*
 * Checks how the apps in front, the power state and the screen state are worked out from text
 * files such as those of /proc and /sys. Plain parser tests pass strings in, while the tree tests
 * write small files under a TempDir and hand its path to the reader in place of the real root. In
 * the app tests a process id leads to a uid, and the uid leads to package names through the parsed
 * packages list, so that list has to be parsed first. Several tests rewrite files between two
 * reads, which relies on the readers opening them anew on each call.
 */
#include "foreground.hpp"
#include "power.hpp"
#include "screen.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <vector>

namespace quarry {
namespace {

// The map is keyed by app id, which is the uid without its user part: 1010124 % 100000 = 10124 for
// the clone that belongs to user 10. The line with uid 1000 is dropped as no app, and "broken" and
// "10x" are dropped as malformed. A bad line costs that line alone, since `read` still comes out
// true.
TEST(Foreground, ParsesPackagesListKeepingOnlyAppUidsAndSharedUids) {
    Packages packages = parsePackages(
        "com.example.game 10123 0 /data/user/0/com.example.game default:targetSdkVersion=34 3003\n"
        "com.android.systemui 10045 0 /data/user_de/0/com.android.systemui platform:privapp 1065\n"
        "android 1000 0 /data/system platform:privapp none\n"
        "com.shared.a 10200 0 /data/user/0/com.shared.a default none\n"
        "com.shared.b 10200 0 /data/user/0/com.shared.b default none\n"
        "broken\n"
        "com.bad 10x 0 /data\n"
        "com.example.clone 1010124 0 /data/user/10/com.example.clone default none");
    EXPECT_TRUE(packages.read);
    // A multimap, because apps with a shared uid have the same key. Equal keys keep their
    // insertion order and the comparison goes element by element, so com.shared.a has to stay
    // ahead of com.shared.b as in the input.
    std::multimap<int, std::string> expected{{10123, "com.example.game"},
                                             {10045, "com.android.systemui"},
                                             {10200, "com.shared.a"},
                                             {10200, "com.shared.b"},
                                             {10124, "com.example.clone"}};
    EXPECT_EQ(packages.byAppId, expected);
}

TEST(Foreground, ReadsProcessIdsOfAGroupFile) {
    EXPECT_EQ(parseProcessIds("12\n345\n\n6\n", 10), (std::vector<int>{12, 345, 6}));
    // The second argument caps how many ids are returned, so 3 and 4 are cut off. Spaces separate
    // ids as well as newlines do.
    EXPECT_EQ(parseProcessIds("1 2 3 4", 2), (std::vector<int>{1, 2}));
    // 99999999999 does not fit an int. It has to be dropped whole, because a wrapped or shortened
    // value could name some other process.
    EXPECT_EQ(parseProcessIds("99999999999\n0\n7", 10), (std::vector<int>{7})) << "too long and zero ids are left out";
}

TEST(Foreground, TakesTheRealUidFromStatus) {
    EXPECT_EQ(uidFromStatus("Name:\tgame\nUmask:\t0077\nUid:\t10123\t10123\t10123\t10123\nGid:\t10123\n"), 10123);
    // 0 is a valid answer, root, which is why a status text without a Uid line gives -1 and not 0.
    EXPECT_EQ(uidFromStatus("Uid:\t0\t0\t0\t0\n"), 0);
    EXPECT_EQ(uidFromStatus("Name:\tx\n"), -1);
    EXPECT_FALSE(isAppUid(1000));
    EXPECT_TRUE(isAppUid(10123));
    // The user part has to be taken off before the range check: 1010123 = 10 * 100000 + 10123, and
    // 10123 is an app id.
    EXPECT_TRUE(isAppUid(1010123)) << "an app of user 10";
    EXPECT_FALSE(isAppUid(99000)) << "isolated processes are no app of the list";
    // The input is a component name, and the package is the part before the slash. The text "null"
    // gives an empty string, the same value the later tests pass when no keyboard is to be left
    // out.
    EXPECT_EQ(keyboardPackage("com.example.keyboard/.ImeService\n"), "com.example.keyboard");
    EXPECT_EQ(keyboardPackage("null\n"), "");
}

// Builds a fake proc directory and control group tree. TempDir is a member, so each test starts
// with its own directory and no processes left by another test.
class ForegroundTree : public testing::Test {
protected:
    TempDir dir;
    // Writes the status file that links a pid to its uid. The first two Uid fields carry the uid
    // and the last two are 0, so a reader that took a later field would see root in place of the
    // app. Without a cmdline argument no cmdline file exists at all.
    void process(int pid, long uid, const std::string& cmdline = "") {
        dir.write("proc/" + std::to_string(pid) + "/status",
                  "Name:\tx\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t0\t0\n");
        if (!cmdline.empty()) dir.write("proc/" + std::to_string(pid) + "/cmdline", cmdline);
    }
    std::string root() const { return dir.path(""); }
};

// The groups are added from the least preferred to the most preferred and none is removed, so each
// lookup shows the new one winning over those already there: stune, then cpuctl, then cgroup v2,
// then cpuset.
TEST_F(ForegroundTree, FindsTheGroupInAndroidsOrderAndWatchesTheGroupsAppsLeaveInto) {
    EXPECT_FALSE(findTopAppGroup(dir.path("x")).found);
    dir.write("dev/stune/top-app/cgroup.procs", "");
    dir.write("dev/stune/top-app/tasks", "");
    // Cutting the "x" off the path leaves the temporary directory itself, with its trailing slash,
    // as the root to search.
    TopAppSearch search = findTopAppGroup(dir.path("x").substr(0, dir.path("x").size() - 1));
    ASSERT_TRUE(search.found);
    EXPECT_EQ(search.group.kind, "stune");
    dir.write("dev/cpuctl/top-app/cgroup.procs", "");
    EXPECT_EQ(findTopAppGroup(dir.path("x").substr(0, dir.path("x").size() - 1)).group.kind, "cpuctl");
    dir.write("sys/fs/cgroup/top-app/cgroup.procs", "");
    dir.write("sys/fs/cgroup/top-app/cgroup.threads", "");
    dir.write("sys/fs/cgroup/background/cgroup.procs", "");
    EXPECT_EQ(findTopAppGroup(dir.path("x").substr(0, dir.path("x").size() - 1)).group.kind, "cgroup v2 cpuset");
    for (const char* group : {"top-app", "background", "foreground"}) {
        dir.write(std::string("dev/cpuset/") + group + "/cgroup.procs", "");
        dir.write(std::string("dev/cpuset/") + group + "/tasks", "");
    }
    // Two characters go this time, the slash and the "x", so that the expected paths below can be
    // built as base + "/dev/..." without a double slash.
    std::string base = dir.path("x").substr(0, dir.path("x").size() - 2);
    search = findTopAppGroup(base);
    EXPECT_EQ(search.group.kind, "cpuset");
    EXPECT_EQ(search.group.processes, base + "/dev/cpuset/top-app/cgroup.procs");
    // The order is part of the expectation: top-app, foreground, background, each with
    // cgroup.procs before tasks. The loop above created background before foreground, so the order
    // cannot come from the order of creation. The other groups are watched because an app that
    // leaves top-app is written into one of them.
    EXPECT_EQ(search.group.watch,
              (std::vector<std::string>{
                  base + "/dev/cpuset/top-app/cgroup.procs", base + "/dev/cpuset/top-app/tasks",
                  base + "/dev/cpuset/foreground/cgroup.procs", base + "/dev/cpuset/foreground/tasks",
                  base + "/dev/cpuset/background/cgroup.procs", base + "/dev/cpuset/background/tasks"}));
}

// Runs one mixed group through all the filters. Of the seven ids, 1000 and 1001 have no app uid,
// 2001 and 2002 share uid 10123 and so give one package name, 3003 sets the systemUi flag, 4004 is
// the keyboard, and 5005 has no status file.
TEST_F(ForegroundTree, KeepsAppsLeavesOutSystemTheKeyboardAndGonePidsAndNeverReadsCmdline) {
    Packages packages = parsePackages(
        "com.example.game 10123 0 /d\ncom.android.systemui 10045 0 /d\ncom.example.keyboard 10077 0 /d\n");
    dir.write("top/cgroup.procs", "1000\n1001\n2001\n2002\n3003\n4004\n5005\n");
    process(1000, 1000, "system_server");                 // system_server
    process(1001, 0);                                     // a root daemon
    // The length is given because the string is built from raw bytes: escape, "[2J" and 0xff make
    // 5. The expected name comes from the packages list by way of the uid, so none of these bytes
    // may turn up in the result.
    process(2001, 10123, std::string("\x1b[2J\xff", 5));  // the game, a hostile cmdline
    process(2002, 10123);                                 // the game's child
    process(3003, 10045);                                 // SystemUI
    process(4004, 10077);                                 // the keyboard
    // 5005 exited between the group read and its status.
    TopAppGroup group{"cpuset", dir.path("top/cgroup.procs"), {}};
    Foreground fg = readForeground(group, packages, "com.example.keyboard", dir.path("proc"));
    EXPECT_TRUE(fg.readable);
    EXPECT_EQ(fg.packages, std::vector<std::string>{"com.example.game"});
    EXPECT_TRUE(fg.systemUi);
    // Counts every id listed in the group, including the system processes, the keyboard and the
    // one already gone.
    EXPECT_EQ(fg.processes, 7);
    // A process can exit at any moment between the two reads, so a missing status file is counted
    // and the rest of the group is still evaluated.
    EXPECT_EQ(fg.gone, 1);
    EXPECT_EQ(fg.unknownApps, 0);

    dir.write("top/cgroup.procs", "3003\n4004\n");
    fg = readForeground(group, packages, "com.example.keyboard", dir.path("proc"));
    EXPECT_FALSE(fg.apps()) << "the shade and the keyboard are no app";
    EXPECT_TRUE(fg.systemUi);
    process(6006, 10999);
    dir.write("top/cgroup.procs", "6006\n");
    fg = readForeground(group, packages, "", dir.path("proc"));
    // apps() has to be true although no name is known. A freshly installed app would otherwise
    // look the same as an empty foreground.
    EXPECT_TRUE(fg.apps());
    EXPECT_EQ(fg.unknownApps, 1) << "an app packages.list does not name yet";
    // A missing group file is reported through `readable`, which lets a caller tell "could not
    // look" from "looked and found no app".
    EXPECT_FALSE(readForeground({"cpuset", dir.path("none"), {}}, packages, "", dir.path("proc")).readable);
}

// The one app is the last id, so a list cut short would lose it. The text takes 900 * 4 + 100 * 5
// = 4100 bytes, which means a single read of 4096 bytes would end inside the last line.
TEST_F(ForegroundTree, AThousandPidsAreRead) {
    Packages packages = parsePackages("com.example.game 10123 0 /d\n");
    std::string list;
    for (int pid = 100; pid < 1100; ++pid) {
        list += std::to_string(pid) + "\n";
        process(pid, pid == 1099 ? 10123 : 1000);
    }
    dir.write("top/cgroup.procs", list);
    Foreground fg = readForeground({"cpuset", dir.path("top/cgroup.procs"), {}}, packages, "", dir.path("proc"));
    EXPECT_EQ(fg.processes, 1000);
    EXPECT_EQ(fg.packages, std::vector<std::string>{"com.example.game"});
}

TEST_F(ForegroundTree, ADetectionOfTwentyPidsTakesWellUnderAMillisecondOfCpu) {
    Packages packages = parsePackages("com.example.game 10123 0 /d\ncom.android.systemui 10045 0 /d\n");
    std::string list;
    for (int pid = 2000; pid < 2020; ++pid) {
        list += std::to_string(pid) + "\n";
        // Spreads the ids over three uids to mix the paths: 2000 % 3 = 2 gives SystemUI, 2001 % 3
        // = 0 the game, 2002 % 3 = 1 a system process. That makes 7, 7 and 6 of them.
        process(pid, pid % 3 == 0 ? 10123 : (pid % 3 == 1 ? 1000 : 10045));
    }
    dir.write("top/cgroup.procs", list);
    TopAppGroup group{"cpuset", dir.path("top/cgroup.procs"), {}};
    constexpr int runs = 200;
    timespec start{}, end{};
    // Takes the CPU time of the process and not wall time, so waiting for a busy test machine does
    // not count against the limit.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    // The assertion sits inside the timed loop, so its small cost is part of the figure. It stops
    // the test at the first wrong count, before a figure for faulty work is printed.
    for (int i = 0; i < runs; ++i) ASSERT_EQ(readForeground(group, packages, "", dir.path("proc")).processes, 20);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    // Nanoseconds over all runs become microseconds for one: 20 ms in total would be 20,000,000 /
    // 200 / 1000 = 100 us. The limit of 1000 below is therefore one millisecond.
    double each =
        (static_cast<double>(end.tv_sec - start.tv_sec) * 1e9 + static_cast<double>(end.tv_nsec - start.tv_nsec)) /
        runs / 1e3;
    std::printf("auto figures: one detection of 20 pids: %.1f us of CPU\n", each);
    EXPECT_LT(each, 1000.0);
}

// The way without a control group: every process is looked at and its oom_score_adj decides. 200
// system processes at -900 and 100 cached ones at 905 surround a single app at 0. The reader app
// is in the packages list too, so its score is what keeps it out.
TEST_F(ForegroundTree, WithoutATopAppGroupTheAppsAtTheForegroundOomLevelAreFound) {
    Packages packages = parsePackages("com.example.game 10123 0 /d\ncom.example.reader 10200 0 /d\n");
    // A phone's few hundred processes: system ones, cached apps, the foreground app.
    for (int pid = 100; pid < 400; ++pid) {
        process(pid, pid < 300 ? 1000 : 10200);
        dir.write("proc/" + std::to_string(pid) + "/oom_score_adj", pid < 300 ? "-900\n" : "905\n");
    }
    process(4321, 10123);
    dir.write("proc/4321/oom_score_adj", "0\n");
    // "self" is no process id. It has the score looked for, so a scan that took every directory
    // under proc would pick it up as well.
    dir.write("proc/self/oom_score_adj", "0\n");
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    Foreground fg = readForegroundByOomScore(packages, "", dir.path("proc"));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    EXPECT_EQ(fg.packages, std::vector<std::string>{"com.example.game"});
    // Here the count covers the processes that matched and not those looked at, unlike the count
    // for a group file.
    EXPECT_EQ(fg.processes, 1);
    // The time is printed for information, and no limit is asserted on it.
    std::printf(
        "auto figures: one oom_score_adj poll of 301 processes: %.2f ms of CPU\n",
        (static_cast<double>(end.tv_sec - start.tv_sec) * 1e9 + static_cast<double>(end.tv_nsec - start.tv_nsec)) /
            1e6);
}

// Lays out a power_supply directory with one subdirectory per supply and one file per attribute.
class PowerTree : public testing::Test {
protected:
    TempDir dir;
    // Writes just the attributes passed in and leaves the files of earlier calls alone. A second
    // call for the same supply is thus an update: one with nothing but `online` keeps the type
    // written before.
    void supply(const std::string& name, std::map<std::string, std::string> attributes) {
        for (const auto& [key, value] : attributes) dir.write("ps/" + name + "/" + key, value + "\n");
    }
};

// The supply names are misleading on purpose: the phone's battery is called "bms", and the stylus
// also has type Battery. Scope Device is what rules the stylus out, and a supply without a scope
// file counts as the phone's.
TEST_F(PowerTree, FindsSuppliesByTypeAndScopeNotByName) {
    supply("zz-stylus", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}});
    supply("bms", {{"type", "Battery"}, {"capacity", "57"}, {"temp", "312"}, {"status", "Discharging"}});
    supply("pc_port", {{"type", "USB_PD"}, {"online", "0"}});
    supply("ac", {{"type", "Mains"}, {"online", "0"}});
    Power power = readPower(dir.path("ps").c_str());
    EXPECT_TRUE(power.batteryFound);
    EXPECT_EQ(power.level, 57);
    // The value is kept in tenths of a degree as the kernel gives it, so 312 means 31.2 °C.
    EXPECT_EQ(power.tempTenths, 312);
    EXPECT_EQ(power.status, "Discharging");
    EXPECT_FALSE(power.charging);
    // A stylus first in order is still no battery of the phone.
    supply("a-pen", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "1"}});
    EXPECT_EQ(readPower(dir.path("ps").c_str()).level, 57);
    supply("pc_port", {{"type", "USB_PD"}, {"online", "1"}});
    EXPECT_TRUE(readPower(dir.path("ps").c_str()).charging);
    // Puts the USB port back offline first, so that the wireless supply is the one thing that can
    // make `charging` true.
    supply("pc_port", {{"online", "0"}});
    supply("wls", {{"type", "Wireless"}, {"online", "1"}});
    EXPECT_TRUE(readPower(dir.path("ps").c_str()).charging);
}

// A capacity of 1000 is no percentage and becomes nullopt, not 100 or 0. A negative temperature is
// real, -15 being -1.5 °C, and has to pass. One odd file must not spoil the others.
TEST_F(PowerTree, OddValuesAreAbsentNotWrong) {
    supply("battery", {{"type", "Battery"}, {"capacity", "1000"}, {"temp", "-15"}, {"status", "Not charging"}});
    Power power = readPower(dir.path("ps").c_str());
    EXPECT_EQ(power.level, std::nullopt);
    EXPECT_EQ(power.tempTenths, -15);
    EXPECT_EQ(power.status, "Not charging");
    EXPECT_FALSE(power.charging) << "not charging at a charge limit, with no charger named";
    EXPECT_FALSE(readPower(dir.path("none").c_str()).batteryFound);
}

// Documentation/ABI/testing/sysfs-class-power: `online` 0 is offline, 1
// online (fixed), 2 online programmable (USB PD PPS); healthd's
// BatteryMonitor counts any non-zero value as a charger.
struct OnlineCase {
    // Kept as text, because the empty and the non-numeric file are cases too.
    const char* online;
    bool charging;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. PrintToString adds quotes, which keeps the empty value visible in a failure message.
void PrintTo(const OnlineCase& row, std::ostream* os) { *os << testing::PrintToString(row.online); }
class PowerOnline : public testing::TestWithParam<OnlineCase> {};

// The battery has no status file here, so `charging` can come from nothing but the charger's
// `online`. Text that is not a number, empty or "x", counts as offline.
TEST_P(PowerOnline, AnyNonZeroValueIsACharger) {
    TempDir dir;
    dir.write("ps/battery/type", "Battery\n");
    dir.write("ps/battery/capacity", "50\n");
    dir.write("ps/usb/type", "USB_PD\n");
    dir.write("ps/usb/online", std::string(GetParam().online) + "\n");
    EXPECT_EQ(readPower(dir.path("ps").c_str()).charging, GetParam().charging);
}

// The cases are named by index because googletest wants unique names that are not empty, and one
// of the values is the empty string.
INSTANTIATE_TEST_SUITE_P(Values, PowerOnline,
                         testing::ValuesIn(std::vector<OnlineCase>{
                             OnlineCase{.online = "0", .charging = false}, OnlineCase{.online = "1", .charging = true},
                             OnlineCase{.online = "2", .charging = true}, OnlineCase{.online = "", .charging = false},
                             OnlineCase{.online = "x", .charging = false}}),
                         [](const auto& info) { return "Online" + std::to_string(info.index); });

// The screen's source and what its panel's own files show.
struct ScreenCase {
    // Becomes part of the test's name, so it may hold letters and digits but no spaces or dashes.
    const char* name;
    std::map<std::string, std::string> files;  // under the root
    std::string kind, sourceName;              // "" where none is found
    // Three states: on, off, and nullopt where no source could be found to ask.
    std::optional<bool> on;
};
void PrintTo(const ScreenCase& row, std::ostream* os) { *os << row.name; }
class ScreenState : public testing::TestWithParam<ScreenCase> {};

// A backlight counts as on when its brightness is not zero and bl_power, where that file exists,
// is 0: 800 with bl_power 4 is off, 12 without the file is on. Of two backlights the first by name
// is taken, even if created later. The directory card0 is a device and no connector, and a
// connector has to read "connected" to be used.
TEST_P(ScreenState, ComesFromTheBacklightOrTheConnector) {
    const ScreenCase& row = GetParam();
    TempDir dir;
    dir.write("sys/class/power_supply/battery/type", "Battery\n");
    for (const auto& [path, text] : row.files) dir.write(path, text);
    std::string root = dir.path("");
    // path("") ends in a slash, which is dropped to give the root without one.
    root.pop_back();
    ScreenSource source = findScreenSource(root);
    EXPECT_EQ(source.kind, row.kind);
    EXPECT_EQ(source.name, row.sourceName);
    // Also called with the empty source of the last case, which has to give nullopt and not "off".
    EXPECT_EQ(readPanelOn(source), row.on);
}

// Has to stay above the instantiation that builds its paths from it: variables of one file are
// initialised from top to bottom.
const std::string bl = "sys/class/backlight/";
const std::string drm = "sys/class/drm/";

// sysfs-class-backlight: bl_power 0 is FB_BLANK_UNBLANK, 4 FB_BLANK_POWERDOWN; brightness 0 is dark.
// drm_sysfs.c: a connector's dpms reads "On", "Standby", "Suspend" or "Off".
INSTANTIATE_TEST_SUITE_P(
    Sources, ScreenState,
    testing::ValuesIn(std::vector<ScreenCase>{
        ScreenCase{.name = "BacklightOn",
                   .files = {{bl + "panel0-backlight/brightness", "1023\n"}, {bl + "panel0-backlight/bl_power", "0\n"}},
                   .kind = "backlight",
                   .sourceName = "panel0-backlight",
                   .on = true},
        ScreenCase{.name = "BacklightBrightnessZero",
                   .files = {{bl + "panel0-backlight/brightness", "0\n"}, {bl + "panel0-backlight/bl_power", "0\n"}},
                   .kind = "backlight",
                   .sourceName = "panel0-backlight",
                   .on = false},
        ScreenCase{.name = "BacklightPoweredDown",
                   .files = {{bl + "panel0-backlight/brightness", "800\n"}, {bl + "panel0-backlight/bl_power", "4\n"}},
                   .kind = "backlight",
                   .sourceName = "panel0-backlight",
                   .on = false},
        ScreenCase{.name = "BacklightWithBrightnessOnly",
                   .files = {{bl + "lcd-backlight/brightness", "12\n"}},
                   .kind = "backlight",
                   .sourceName = "lcd-backlight",
                   .on = true},
        ScreenCase{.name = "TheFirstBacklightByName",
                   .files = {{bl + "b/brightness", "0\n"}, {bl + "a/brightness", "5\n"}},
                   .kind = "backlight",
                   .sourceName = "a",
                   .on = true},
        ScreenCase{.name = "ConnectorOn",
                   .files = {{drm + "card0/dev", "226:0\n"},
                             {drm + "card0-DSI-1/status", "connected\n"},
                             {drm + "card0-DSI-1/dpms", "On\n"}},
                   .kind = "drm",
                   .sourceName = "card0-DSI-1",
                   .on = true},
        ScreenCase{.name = "ConnectorOff",
                   .files = {{drm + "card0-DSI-1/status", "connected\n"}, {drm + "card0-DSI-1/dpms", "Off\n"}},
                   .kind = "drm",
                   .sourceName = "card0-DSI-1",
                   .on = false},
        ScreenCase{.name = "ADisconnectedConnectorIsPassedOver",
                   .files = {{drm + "card0-DP-1/status", "disconnected\n"},
                             {drm + "card0-DP-1/dpms", "Off\n"},
                             {drm + "card0-DSI-1/status", "connected\n"},
                             {drm + "card0-DSI-1/dpms", "On\n"}},
                   .kind = "drm",
                   .sourceName = "card0-DSI-1",
                   .on = true},
        ScreenCase{.name = "NoneWithoutEither",
                   .files = {{drm + "card0/dev", "226:0\n"}, {bl + "empty/type", "raw\n"}},
                   .kind = "",
                   .sourceName = "",
                   .on = std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarry
