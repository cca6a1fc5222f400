// quarry's automatic mode on a simulated phone, driven as Android drives it:
// the activity manager's writes into the cgroup files through descriptors it
// keeps open, the apps' uids in /proc, packages.list rewritten by rename, the
// power supplies' files and their uevents (sent inside the sandbox's own
// network namespace). The profile in force is read from what the daemon wrote.
#include "run_tool.hpp"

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

using namespace std::chrono_literals;
using sandbox::Device;
using sandbox::Session;

const std::string home = "/data/Thornquarry";
// dirty_ratio tells the three profiles apart (game 10, daytoday 15, efficiency 30).
const std::string marker = "/proc/sys/vm/dirty_ratio";
constexpr std::size_t groupFileSize = 16384;

std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct App {
    int pid;
    long uid;
    std::vector<int> threads;  // besides the main one
};

const App systemServer{1000, 1000, {1001, 1002}};
const App systemUi{2000, 10045, {}};
const App keyboard{3000, 10077, {}};
const App launcher{4000, 10050, {}};
const App game{5000, 10123, {5001, 5002, 5003}};
const App otherApp{6000, 10200, {}};

const std::string packagesList =
    "com.android.systemui 10045 0 /data/user_de/0/com.android.systemui platform:privapp 1065\n"
    "com.example.keyboard 10077 0 /data/user/0/com.example.keyboard default none\n"
    "com.example.launcher 10050 0 /data/user/0/com.example.launcher default none\n"
    "com.example.game 10123 0 /data/user/0/com.example.game default:targetSdkVersion=34 3003\n"
    "com.example.reader 10200 0 /data/user/0/com.example.reader default none\n";

std::string padded(const std::string& text) { return text + std::string(groupFileSize - text.size(), '\n'); }

// The MediaTek-like phone with Android's cgroups, processes, packages and power supplies.
Device phone(const std::string& rules, long debounceMs = 300) {
    Device dev = device("mediatek");
    dev.file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/quarry", hostFile(toolBinary("quarry")), 0755)
        .file(home + "/.conf/rules", rules, 0644)
        .file(home + "/.conf/quarry", "profile=daytoday\n", 0644)
        .file(home + "/.conf/auto", "mode=on\nheld=0\ndebounce_ms=" + std::to_string(debounceMs) + "\n", 0644)
        .file("/data/system/packages.list", packagesList, 0640)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
    for (const char* group : {"top-app", "foreground", "background", "system-background"}) {
        dev.file(std::string("/dev/cpuset/") + group + "/cgroup.procs", padded(""), 0644);
        dev.file(std::string("/dev/cpuset/") + group + "/tasks", padded(""), 0644);
    }
    // The home screen is on top as the daemon starts.
    dev.file("/dev/cpuset/top-app/cgroup.procs", padded("1000\n4000\n"), 0644);
    dev.file("/dev/cpuset/top-app/tasks", padded("1000\n1001\n1002\n4000\n"), 0644);
    dev.file("/dev/cpuctl/cgroup.procs", padded(""), 0644);
    for (const App& app : {systemServer, systemUi, keyboard, launcher, game, otherApp}) {
        std::string status = "Name:\tapp\nTgid:\t" + std::to_string(app.pid) + "\nUid:\t" + std::to_string(app.uid) +
                             "\t" + std::to_string(app.uid) + "\t" + std::to_string(app.uid) + "\t" +
                             std::to_string(app.uid) + "\n";
        dev.file("/proc/" + std::to_string(app.pid) + "/status", status, 0444);
    }
    // An app writes what it likes into its own cmdline; it must never be read.
    dev.file("/proc/5000/cmdline", std::string("\x1b]0;pwned\x07 com.android.systemui\0", 30), 0444);
    dev.settings["secure/default_input_method"] = "com.example.keyboard/.ImeService";
    dev.file("/sys/class/power_supply/battery/type", "Battery\n", 0444)
        .file("/sys/class/power_supply/battery/capacity", "80\n", 0444)
        .file("/sys/class/power_supply/battery/status", "Discharging\n", 0444)
        .file("/sys/class/power_supply/battery/temp", "300\n", 0444)
        .file("/sys/class/power_supply/usb/type", "USB\n", 0444)
        .file("/sys/class/power_supply/usb/online", "0\n", 0444)
        .file("/sys/class/power_supply/pen/type", "Battery\n", 0444)
        .file("/sys/class/power_supply/pen/scope", "Device\n", 0444)
        .file("/sys/class/power_supply/pen/capacity", "3\n", 0444);
    return dev;
}

// The activity manager's side of the cgroups: it keeps each group file open
// and writes ids into it. A write raises IN_MODIFY on that file alone; what
// the other files then show changes silently (here through a shared mapping,
// which raises nothing), as the kernel's own files do.
class Cgroups {
public:
    explicit Cgroups(const Session& session, std::string base = "/dev/cpuset") : session_(session), base_(base) {
        for (const char* group : {"top-app", "foreground", "background"}) {
            for (const char* file : {"cgroup.procs", "tasks"}) {
                std::string path = session_.hostPath(base_ + "/" + group + "/" + file);
                kept_[path] = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            }
        }
        for (const App& app : {systemServer, launcher}) {
            for (int tid : threadsOf(app)) membership_[tid] = {app.pid, "top-app"};
        }
    }
    ~Cgroups() {
        for (auto& [path, fd] : kept_) close(fd);
    }
    // Newer releases: the process id, once, into cgroup.procs.
    void placeProcess(const App& app, const std::string& group) {
        for (int tid : threadsOf(app)) membership_[tid] = {app.pid, group};
        publish(group, "cgroup.procs");
    }
    // Older releases: each thread id into tasks, one write each.
    void placeThreads(const App& app, const std::string& group) {
        for (int tid : threadsOf(app)) {
            membership_[tid] = {app.pid, group};
            publish(group, "tasks");
        }
    }

private:
    static std::vector<int> threadsOf(const App& app) {
        std::vector<int> all{app.pid};
        all.insert(all.end(), app.threads.begin(), app.threads.end());
        return all;
    }
    std::string listing(const std::string& group, const std::string& file) const {
        std::vector<int> ids;
        for (const auto& [tid, member] : membership_) {
            if (member.second != group) continue;
            int id = file == "tasks" ? tid : member.first;
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        std::string text;
        for (int id : ids) text += std::to_string(id) + "\n";
        return padded(text);
    }
    // The written file through the kept descriptor; every other one silently.
    void publish(const std::string& written, const std::string& writtenFile) {
        for (const char* group : {"top-app", "foreground", "background"}) {
            for (const char* file : {"cgroup.procs", "tasks"}) {
                std::string path = session_.hostPath(base_ + "/" + group + "/" + file);
                std::string text = listing(group, file);
                if (group == written && file == writtenFile) {
                    ASSERT_EQ(pwrite(kept_[path], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
                } else {
                    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
                    void* map = mmap(nullptr, groupFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                    ASSERT_NE(map, MAP_FAILED);
                    std::memcpy(map, text.data(), groupFileSize);
                    munmap(map, groupFileSize);
                    close(fd);
                }
            }
        }
    }

    const Session& session_;
    std::string base_;
    std::map<std::string, int> kept_;
    std::map<int, std::pair<int, std::string>> membership_;  // thread -> (process, group)
};

std::string readHost(const std::string& path) { return hostFile(path); }

void writeHost(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaced by rename, as Android's package manager and editors do.
void replaceByRename(const std::string& path, const std::string& text) {
    writeHost(path + ".new", text);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

template <typename Check>
// Generous: a loaded machine under strace makes a switch take seconds; a
// check that holds returns at once.
bool waitFor(Check check, std::chrono::milliseconds limit = 30000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return check();
}

std::string profileShown(const Session& session) { return readHost(session.hostPath(marker)).substr(0, 2); }

bool shows(const Session& session, const std::string& value) {
    return waitFor([&] { return profileShown(session) == value; });
}

std::string logOf(const Session& session) { return readHost(session.hostPath(home + "/quarry.log")); }

std::string stateOf(const Session& session) { return readHost(session.hostPath(home + "/.run/auto.state")); }

// The daemon's own account of its last decision (what status shows).
bool decided(const Session& session, const std::string& reason) {
    return waitFor([&] { return stateOf(session).find("reason=" + reason) != std::string::npos; });
}

long decisionsOf(const Session& session) {
    std::string state = stateOf(session);
    std::size_t at = state.find("decisions=");
    return at == std::string::npos ? -1 : std::atol(state.c_str() + at + 10);
}

// Waits for the daemon to have decided once more than `before`.
bool decidedAfter(const Session& session, long before) {
    return waitFor([&] { return decisionsOf(session) > before; });
}

// The switch to `profile` finished: its log line is written after the last property.
bool switched(const Session& session, const std::string& profile) {
    return waitFor([&] {
        std::string log = logOf(session);
        std::size_t last = log.rfind("auto: switched to ");
        return last != std::string::npos && log.compare(last + 18, profile.size() + 1, profile + " ") == 0 &&
               stateOf(session).find("\nprofile=" + profile + "\n") != std::string::npos;
    });
}

void waitForStart(const Session& session) {
    ASSERT_TRUE(waitFor([&] { return logOf(session).find("auto: started") != std::string::npos; })) << logOf(session);
    ASSERT_TRUE(waitFor([&] { return access(session.hostPath(home + "/.run/auto.state").c_str(), F_OK) == 0; }));
}

std::string powerEvent(const std::string& supply) {
    std::string path = "/devices/platform/charger/power_supply/" + supply;
    std::string text = "change@" + path;
    text += '\0';
    for (const std::string& entry :
         {std::string("ACTION=change"), "DEVPATH=" + path, std::string("SUBSYSTEM=power_supply"),
          "POWER_SUPPLY_NAME=" + supply, std::string("SEQNUM=4711")}) {
        text += entry;
        text += '\0';
    }
    return text;
}

std::vector<std::string> quarryCommand(std::vector<std::string> args) {
    std::vector<std::string> argv;
    if (std::string(toolEmulator()) != "") argv.push_back(toolEmulator());
    argv.push_back(home + "/quarry");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// What the test saw of the daemon when it ended, for a run that did not end in time.
struct Seen {
    double actSeconds = 0;
    std::string log, state;
};
Seen seen;

std::function<void(Session&)> noting(std::function<void(Session&)> act) {
    return [act = std::move(act)](Session& session) {
        auto start = std::chrono::steady_clock::now();
        act(session);
        seen.actSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seen.log = logOf(session);
        seen.state = stateOf(session);
    };
}

sandbox::RunOptions autoRun(std::function<void(Session&)> act) {
    sandbox::RunOptions options = tool(toolBinary("quarry"), {"auto", "run"});
    options.invokeAs = home + "/quarry";
    // quarry use, run beside the daemon, starts the device build's thorq.
    options.deviceBinfmt = toolEmulator();
    options.timeoutSeconds = 200;
    options.whileRunning = noting(std::move(act));
    return options;
}

sandbox::RunResult runDaemon(const Device& dev, const sandbox::RunOptions& options) {
    seen = {};
    sandbox::RunResult result = runOn(dev, options);
    if (result.timedOut)
        ADD_FAILURE() << "the test acted for " << seen.actSeconds << " s; the daemon's log:\n"
                      << seen.log << "its state:\n"
                      << seen.state << "out:\n"
                      << result.out << "err:\n"
                      << result.err;
    return result;
}

// The values the daemon wrote to the marker, in order.
std::vector<std::string> markerWrites(const sandbox::RunResult& result) {
    std::vector<std::string> values;
    for (const std::string& write : result.writesUnder(marker + "=")) values.push_back(write.substr(marker.size() + 1));
    return values;
}

class AutoTest : public SandboxTest {};

enum class Placement { Processes, Threads };
class AutoGameInOut : public SandboxParamTest<Placement> {};

TEST_P(AutoGameInOut, TheGameProfileWhileTheGameIsOnTopAndTheKeptOneAfter) {
    Placement placement = GetParam();
    auto result = runDaemon(phone("app com.example.game game\n"), autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(shows(session, "15")) << "no rule matches at start: the kept daytoday";
                                Cgroups cgroups(session);
                                auto place = [&](const App& app, const std::string& group) {
                                    placement == Placement::Threads ? cgroups.placeThreads(app, group)
                                                                    : cgroups.placeProcess(app, group);
                                };
                                // What else Android keeps in top-app beside the game.
                                place(systemServer, "top-app");
                                place(systemUi, "top-app");
                                place(keyboard, "top-app");
                                place(game, "top-app");
                                ASSERT_TRUE(shows(session, "10")) << logOf(session);
                                // The game closes: it goes to background, the launcher comes to the top.
                                place(game, "background");
                                place(launcher, "top-app");
                                ASSERT_TRUE(shows(session, "15")) << logOf(session);
                                auto off = session.exec(quarryCommand({"auto", "off"}));
                                EXPECT_EQ(off.status, 0) << off.err << logOf(session);
                            }));
    EXPECT_EQ(result.exitStatus, 0) << "a clean end on SIGTERM\n" << result.err;
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10", "15"}));
    // The switch wrote only what differs and started no thorq and no sync.
    for (const std::string& command : result.commands()) {
        EXPECT_EQ(command.find("thorq"), std::string::npos) << command;
    }
    EXPECT_TRUE(result.toolEffects(sandbox::Effect::Kind::Sync).empty()) << "an automatic switch never syncs";
    EXPECT_TRUE(result.writesUnder("/proc/sys/vm/drop_caches").empty()) << "nor drops caches";
    EXPECT_EQ(result.out.find("\x1b"), std::string::npos);
    EXPECT_EQ(result.err.find("pwned"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Writes, AutoGameInOut, testing::Values(Placement::Processes, Placement::Threads),
                         [](const auto& info) {
                             return info.param == Placement::Threads ? "PerThreadTasks" : "PerProcessCgroupProcs";
                         });

TEST_F(AutoTest, TheShadeOverTheGameHoldsTheDecisionAndTheScreenOffIsARule) {
    auto result = runDaemon(phone("app com.example.game game\nscreen off efficiency\n"), autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "daytoday"));
                                Cgroups cgroups(session);
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(switched(session, "game")) << logOf(session);
                                // The shade opens: the game is demoted, SystemUI alone on top, for longer than the
                                // debounce.
                                long before = decisionsOf(session);
                                cgroups.placeProcess(launcher, "background");
                                cgroups.placeProcess(game, "foreground");
                                cgroups.placeProcess(systemUi, "top-app");
                                ASSERT_TRUE(decidedAfter(session, before));
                                std::this_thread::sleep_for(400ms);
                                EXPECT_EQ(profileShown(session), "10");
                                before = decisionsOf(session);
                                cgroups.placeProcess(systemUi, "background");
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(decidedAfter(session, before));
                                // The screen goes off: no app is left on top.
                                cgroups.placeProcess(game, "background");
                                cgroups.placeProcess(systemServer, "foreground");
                                ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                                EXPECT_TRUE(decided(session, "the screen is off")) << stateOf(session);
                                session.exec(quarryCommand({"auto", "off"}));
                            }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10", "30"}));
}

TEST_F(AutoTest, AListedAppWhileChargingTheFirstRuleWinsAndAJitteringBatteryDoesNotFlap) {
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
                      std::string usb = session.hostPath("/sys/class/power_supply/usb/online");
                      std::string capacity = session.hostPath("/sys/class/power_supply/battery/capacity");
                      writeHost(usb, "1\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("usb")));
                      ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                      cgroups.placeProcess(game, "top-app");
                      ASSERT_TRUE(switched(session, "game")) << "the listed app's rule comes first\n" << logOf(session);
                      cgroups.placeProcess(game, "background");
                      ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                      writeHost(usb, "0\n");
                      writeHost(capacity, "19\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("usb")));
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                      ASSERT_TRUE(decided(session, "battery at 19 %, below 20 %")) << stateOf(session);
                      for (const char* level : {"20", "21", "19", "22", "20"}) {
                          writeHost(capacity, std::string(level) + "\n");
                          ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                          std::string reason = std::string("battery at ") + level + " %, " +
                                               (std::string(level) == "19" ? "below" : "entered below") + " 20 %";
                          ASSERT_TRUE(decided(session, reason)) << stateOf(session);
                      }
                      EXPECT_EQ(profileShown(session), "30") << "jitter below 23 %: no switch\n" << logOf(session);
                      writeHost(capacity, "23\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                      ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                      // A message from the kernel's group that is no power supply's changes nothing.
                      long before = decisionsOf(session);
                      std::string other = "add@/devices/virtual/input/input9";
                      other += '\0';
                      other += std::string("ACTION=add") + '\0' + "DEVPATH=/devices/virtual/input/input9" + '\0' +
                               "SUBSYSTEM=input" + '\0';
                      ASSERT_TRUE(session.sendUevent(other));
                      std::this_thread::sleep_for(600ms);
                      EXPECT_EQ(decisionsOf(session), before) << "filtered out";
                      session.exec(quarryCommand({"auto", "off"}));
                  }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "30", "10", "30", "15"}));
}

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
            ASSERT_TRUE(waitFor([&] { return logOf(session).find("rules line 2: unknown rule") != std::string::npos; }))
                << logOf(session);
            EXPECT_NE(logOf(session).find("keeping the last good rules"), std::string::npos);
            // The status says so too, in both forms, while the last good rules hold.
            auto refusedStatus = session.exec(quarryCommand({"status", "--json"}));
            EXPECT_NE(refusedStatus.out.find("\"rules_error\":\"rules line 2: unknown rule \\\"batery\\\""),
                      std::string::npos)
                << refusedStatus.out;
            auto inWords = session.exec(quarryCommand({"status"}));
            EXPECT_NE(inWords.out.find("\nAuto:     game by line 1 \"app com.example.game game\""), std::string::npos)
                << inWords.out;
            EXPECT_NE(inWords.out.find("\nRules:    rules line 2: unknown rule"), std::string::npos) << inWords.out;
            auto refused = session.exec(quarryCommand({"auto", "on"}));
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(
                refused.err,
                "quarry: rules line 2: unknown rule \"batery\" (app, screen off, temp above, charging, battery below, "
                "default)\n");
            EXPECT_EQ(profileShown(session), "10");
            // A good edit, saved by rename as editors do: read without a restart.
            replaceByRename(rules, "app com.example.game efficiency\n");
            ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
            // Written in place, then removed: the last good rules stay.
            writeHost(rules, "app com.example.game game\n");
            ASSERT_TRUE(switched(session, "game")) << logOf(session);
            long before = decisionsOf(session);
            unlink(rules.c_str());
            ASSERT_TRUE(decidedAfter(session, before));
            auto status = session.exec(quarryCommand({"status", "--json"}));
            EXPECT_NE(
                status.out.find(
                    R"js("auto":{"on":true,"running":true,"held":false,"rule":"app com.example.game game","line":1,"reason":"com.example.game is in the foreground","profile":"game","rules_error":"rules: /data/Thornquarry/.conf/rules cannot be read (No such file or directory)"})js"),
                std::string::npos)
                << status.out << status.err;
            session.exec(quarryCommand({"auto", "off"}));
        }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10", "30", "10"}));
}

TEST_F(AutoTest, FlappingWithinTheDebounceDoesNotSwitch) {
    auto result = runDaemon(phone("app com.example.game game\n", 1000), autoRun([&](Session& session) {
                                waitForStart(session);
                                ASSERT_TRUE(switched(session, "daytoday"));
                                Cgroups cgroups(session);
                                for (int i = 0; i < 4; ++i) {
                                    cgroups.placeProcess(game, "top-app");
                                    std::this_thread::sleep_for(150ms);
                                    cgroups.placeProcess(game, "background");
                                    std::this_thread::sleep_for(150ms);
                                }
                                long before = decisionsOf(session);
                                ASSERT_TRUE(decidedAfter(session, before)) << before << "\n"
                                                                           << stateOf(session) << logOf(session);
                                EXPECT_EQ(profileShown(session), "15") << logOf(session);
                                // Held for the debounce: one switch, a second after the change.
                                auto placed = std::chrono::steady_clock::now();
                                cgroups.placeProcess(game, "top-app");
                                ASSERT_TRUE(waitFor([&] { return profileShown(session) == "10"; }));
                                auto waited = std::chrono::steady_clock::now() - placed;
                                EXPECT_GE(waited, 1000ms);
                                session.exec(quarryCommand({"auto", "off"}));
                            }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10"}));
}

// The tool only keeps the sandbox up; the daemon is started inside it as a
// shell would start it.
sandbox::RunOptions keptUp(std::function<void(Session&)> act) {
    sandbox::RunOptions options = tool("/usr/bin/sleep", {"600"});
    options.emulator.clear();
    options.timeoutSeconds = 200;
    options.whileRunning = noting(std::move(act));
    return options;
}

TEST_F(AutoTest, OneInstanceARestartAfterAKillAndOffGoesBackToTheKeptProfile) {
    runDaemon(phone("app com.example.game efficiency\n"), keptUp([&](Session& session) {
                  auto on = session.exec(quarryCommand({"auto", "on"}));
                  ASSERT_EQ(on.status, 0) << on.err;
                  EXPECT_EQ(on.out, "quarry: auto on (1 rules)\n");
                  waitForStart(session);
                  auto second = session.exec(quarryCommand({"auto", "run"}));
                  EXPECT_EQ(second.status, 1);
                  EXPECT_TRUE(second.err.starts_with("quarry: auto is already running (pid ")) << second.err;
                  Cgroups cgroups(session);
                  cgroups.placeProcess(game, "top-app");
                  ASSERT_TRUE(switched(session, "efficiency"));
                  // Killed outright: the kernel frees the lock, and a new start takes it.
                  auto killed = session.exec({"/system/bin/sh", "-c", "kill -9 $(cat " + home + "/.run/auto.lock)"});
                  ASSERT_EQ(killed.status, 0) << killed.err;
                  ASSERT_TRUE(waitFor([&] {
                      return session.exec(quarryCommand({"status", "--json"})).out.find(R"("running":false)") !=
                             std::string::npos;
                  }));
                  on = session.exec(quarryCommand({"auto", "on"}));
                  EXPECT_EQ(on.status, 0) << on.err;
                  EXPECT_EQ(on.out, "quarry: auto on (1 rules)\n");
                  cgroups.placeProcess(game, "background");
                  cgroups.placeProcess(launcher, "top-app");
                  ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                  cgroups.placeProcess(game, "top-app");
                  ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                  auto off = session.exec(quarryCommand({"auto", "off"}));
                  // The kernel refuses nine of daytoday's writes, and quarry says so
                  // in its status and its line: cfq on each of the six queues (no
                  // kernel since 5.0 has it), and workqueue's power_efficient (from
                  // two groups) and disable_numa, which have no store.
                  EXPECT_EQ(off.status, 1) << off.err;
                  EXPECT_NE(off.out.find("quarry: auto off; back to daytoday"), std::string::npos) << off.out;
                  EXPECT_NE(off.out.find(", 9 refused, "), std::string::npos) << off.out;
                  EXPECT_EQ(profileShown(session), "15") << "by difference, as the switches";
                  auto status = session.exec(quarryCommand({"status", "--json"}));
                  EXPECT_NE(status.out.find(R"("auto":{"on":false,"running":false)"), std::string::npos) << status.out;
              }));
}

TEST_F(AutoTest, AStartFromAShellWhoseProcessGroupIsKilledLivesOn) {
    runDaemon(
        phone("app com.example.game game\n"), keptUp([&](Session& session) {
            std::string quarryLine;
            for (const std::string& word : quarryCommand({"auto", "on"})) quarryLine += word + " ";
            pid_t shell = session.spawn({"/system/bin/sh", "-c", "cd /data && " + quarryLine + "&& exec sleep 60"});
            ASSERT_GT(shell, 0);
            waitForStart(session);
            // Android ends the app: its whole process group.
            ASSERT_EQ(kill(-shell, SIGKILL), 0);
            std::this_thread::sleep_for(100ms);
            Cgroups cgroups(session);
            cgroups.placeProcess(game, "top-app");
            ASSERT_TRUE(switched(session, "game")) << "the daemon lives on\n" << logOf(session);
            std::string pid = readHost(session.hostPath(home + "/.run/auto.lock"));
            // It left the starter's cgroups for the system's background group and the root groups.
            EXPECT_NE(readHost(session.hostPath("/dev/cpuset/system-background/cgroup.procs")).find(pid),
                      std::string::npos);
            EXPECT_NE(readHost(session.hostPath("/dev/cpuctl/cgroup.procs")).find(pid), std::string::npos);
            session.exec(quarryCommand({"auto", "off"}));
        }));
}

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
            ASSERT_TRUE(decided(session, "the user holds a profile")) << stateOf(session);
            EXPECT_EQ(profileShown(session), "30");
            long before = decisionsOf(session);
            cgroups.placeProcess(game, "background");
            ASSERT_TRUE(decidedAfter(session, before));
            cgroups.placeProcess(game, "top-app");
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(profileShown(session), "30") << "held: no switch\n" << logOf(session);
            auto status = session.exec(quarryCommand({"status", "--json"}));
            EXPECT_NE(status.out.find(R"("auto":{"on":true,"running":true,"held":true,"rule":null,"line":null,)"),
                      std::string::npos)
                << status.out;
            auto on = session.exec(quarryCommand({"auto", "on"}));
            EXPECT_EQ(on.status, 0) << on.err;
            ASSERT_TRUE(switched(session, "game")) << "the rules again\n" << logOf(session);
            session.exec(quarryCommand({"auto", "off"}));
        }));
    std::vector<std::string> writes = markerWrites(result);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front(), "15");
    EXPECT_EQ(writes.back(), "10");
}

TEST_F(AutoTest, AnAppInstalledWhileRunningIsNamedOncePackagesListIsReplaced) {
    auto result =
        runDaemon(phone("app com.example.newgame game\n"), autoRun([&](Session& session) {
                      waitForStart(session);
                      ASSERT_TRUE(switched(session, "daytoday"));
                      const App newGame{7000, 10300, {7001}};
                      std::filesystem::create_directories(session.hostPath("/proc/7000"));
                      writeHost(session.hostPath("/proc/7000/status"), "Name:\tx\nUid:\t10300\t10300\t10300\t10300\n");
                      Cgroups cgroups(session);
                      long before = decisionsOf(session);
                      cgroups.placeProcess(newGame, "top-app");
                      ASSERT_TRUE(decidedAfter(session, before));
                      EXPECT_EQ(profileShown(session), "15") << "an app id packages.list does not name yet";
                      replaceByRename(
                          session.hostPath("/data/system/packages.list"),
                          packagesList + "com.example.newgame 10300 0 /data/user/0/com.example.newgame default none\n");
                      ASSERT_TRUE(switched(session, "game")) << logOf(session);
                      session.exec(quarryCommand({"auto", "off"}));
                  }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "10"}));
}

TEST_F(AutoTest, LostUeventsMeanEverySupplyIsReadAgain) {
    auto result =
        runDaemon(phone("battery below 20 efficiency\ndefault daytoday\n"), autoRun([&](Session& session) {
                      waitForStart(session);
                      ASSERT_TRUE(switched(session, "daytoday"));
                      // While the daemon switches, far more messages than its socket holds.
                      writeHost(session.hostPath("/sys/class/power_supply/battery/capacity"), "12\n");
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery")));
                      ASSERT_TRUE(waitFor([&] { return profileShown(session) == "30"; }));
                      ASSERT_TRUE(session.sendUevent(powerEvent("battery"), 1000));
                      writeHost(session.hostPath("/sys/class/power_supply/battery/capacity"), "64\n");
                      ASSERT_TRUE(switched(session, "efficiency")) << logOf(session);
                      ASSERT_TRUE(switched(session, "daytoday")) << logOf(session);
                      EXPECT_NE(logOf(session).find("uevents lost (ENOBUFS): reading every power supply again"),
                                std::string::npos)
                          << logOf(session);
                      session.exec(quarryCommand({"auto", "off"}));
                  }));
    EXPECT_EQ(markerWrites(result), (std::vector<std::string>{"15", "30", "15"}));
}

TEST_F(AutoTest, WithoutATopAppGroupTheForegroundAppIsFoundByItsOomLevel) {
    Device dev = phone("app com.example.game game\n");
    dev.remove("/dev/cpuset");
    dev.remove("/dev/cpuctl");
    for (const App& app : {systemServer, systemUi, keyboard, launcher, game, otherApp})
        dev.file("/proc/" + std::to_string(app.pid) + "/oom_score_adj", app.pid == game.pid ? "0\n" : "-800\n", 0444);
    auto result = runDaemon(
        dev, autoRun([&](Session& session) {
            waitForStart(session);
            ASSERT_TRUE(switched(session, "game")) << logOf(session);
            EXPECT_NE(logOf(session).find("no top-app group (cpuset, cgroup v2, cpuctl, stune): apps found by their "
                                          "oom_score_adj every 10 s"),
                      std::string::npos)
                << logOf(session);
            session.exec(quarryCommand({"auto", "off"}));
        }));
    EXPECT_EQ(markerWrites(result), std::vector<std::string>{"10"});
}

// Whether an ELF binary of this machine's kind has no program interpreter (a static build).
bool isStatic(const std::string& path) {
    std::string bytes = hostFile(path);
    if (bytes.size() < sizeof(Elf64_Ehdr) ||
        bytes.compare(0, 4,
                      "\x7f"
                      "ELF") != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return false;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::size_t at = header.e_phoff + static_cast<std::size_t>(i) * sizeof segment;
        if (at + sizeof segment > bytes.size()) return false;
        std::memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP) return false;
    }
    return true;
}

long statusFigure(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

long long ranNanoseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long ran = -1;
    in >> ran;
    return ran;
}

// Idle, it sleeps in one blocking wait: no timer, no wakeup. A top-app change
// reaches its first write the debounce plus a few milliseconds later.
TEST_F(AutoTest, IdleItSleepsInOneWaitAndAChangeReachesItsFirstWriteAfterTheDebounce) {
    double switchCpu = 0;
    std::size_t switchPrograms = 0;
    auto options = autoRun([&](Session& session) {
        waitForStart(session);
        ASSERT_TRUE(switched(session, "daytoday"));
        pid_t daemon = session.toolPid();
        ASSERT_GT(daemon, 0);
        std::this_thread::sleep_for(200ms);
        long switchesBefore =
            statusFigure(daemon, "voluntary_ctxt_switches:") + statusFigure(daemon, "nonvoluntary_ctxt_switches:");
        // 3 s in the suite; tools/bench watches the whole minute (AUTO_IDLE_SECONDS=60).
        const char* window = std::getenv("AUTO_IDLE_SECONDS");
        int seconds = window != nullptr && std::atoi(window) > 0 ? std::atoi(window) : 3;
        long long ranBefore = ranNanoseconds(daemon);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        long switchesAfter =
            statusFigure(daemon, "voluntary_ctxt_switches:") + statusFigure(daemon, "nonvoluntary_ctxt_switches:");
        std::printf("auto figures: idle %d s: %ld context switches of the daemon's thread, %lld ns on a CPU\n", seconds,
                    switchesAfter - switchesBefore, ranNanoseconds(daemon) - ranBefore);
        EXPECT_EQ(switchesAfter - switchesBefore, 0) << "woken while nothing changed";

        // From the activity manager's write to the daemon's first kernel write.
        std::string markerPath = session.hostPath(marker);
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(watch, markerPath.c_str(), IN_MODIFY), 0);
        Cgroups cgroups(session);
        std::size_t callsBefore = lines(readHost(session.hostPath("/.sandbox/calls"))).size();
        ranBefore = ranNanoseconds(daemon);
        auto placed = std::chrono::steady_clock::now();
        cgroups.placeProcess(game, "top-app");
        pollfd ready{watch, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - placed).count();
        close(watch);
        std::printf("auto figures: top-app change to the first write: %.1f ms (debounce 300 ms)\n", milliseconds);
        EXPECT_GE(milliseconds, 300);
        // Loose enough for a loaded machine or a sanitized build; a missed
        // debounce timer would wait for the 4 s cap.
        EXPECT_LT(milliseconds, 300 + 1000) << "the debounce and the detection, no more";
        ASSERT_TRUE(switched(session, "game"));
        switchCpu = static_cast<double>(ranNanoseconds(daemon) - ranBefore) / 1e6;
        switchPrograms = lines(readHost(session.hostPath("/.sandbox/calls"))).size() - callsBefore;
        long peak = statusFigure(daemon, "VmHWM:");
        std::printf("auto figures: peak resident set %ld KiB, now %ld KiB (%s build)\n", peak,
                    statusFigure(daemon, "VmRSS:"), isStatic(toolBinary("quarry")) ? "static" : "dynamic");
        // The phone's binary is static; a dynamic host build carries its libraries' pages.
        if (std::string(toolEmulator()).empty() && isStatic(toolBinary("quarry"))) {
            EXPECT_LE(peak, 2048);
        }
        session.exec(quarryCommand({"auto", "off"}));
    });
    options.tracing = sandbox::RunOptions::Tracing::None;
    runDaemon(phone("app com.example.game game\n"), options);
    // The same change as a full thorq run on the same phone, in the same state.
    sandbox::RunOptions full = thorq({"--game"});
    full.tracing = sandbox::RunOptions::Tracing::None;
    Device before = phone("");
    auto run = runOn(sandbox::kernelView(runOn(before, thorq({"--daytoday"}))), full);
    std::printf(
        "auto figures: daytoday to game: the switch %.1f ms own CPU and %zu programs started; "
        "thorq --game %.1f ms own CPU and %zu programs\n",
        switchCpu, switchPrograms, run.toolCpuSeconds * 1e3, run.calls.size());
}

}  // namespace
}  // namespace e2e
