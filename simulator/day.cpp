// A phone's day with quarry's automatic mode, on a simulated phone: the
// home screen, a listed game coming to the front and leaving, the battery
// falling below a rule's mark, a charger plugged in and out, and quiet hours
// between. The daemon runs unmodified in the device sandbox; this program is
// Android's side of it, as the end-to-end tests drive it: the activity
// manager's writes into the cpuset groups, the power supplies' files and
// their uevents. For each event it prints what the daemon decided and logged
// and the kernel files it changed; for each quiet hour, how often the daemon
// woke.
//
//   day DEVICE.dev TOOLS-DIR
//
// TOOLS-DIR holds this build's quarry, thorq, kov, color and restore; they run
// from /data/Thornquarry, as the module installs them.
#include "sandbox.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using sandbox::Device;
using sandbox::Session;

const std::string home = "/data/Thornquarry";
const std::string rules =
    "app com.example.game game\n"
    "charging daytoday\n"
    "battery below 20 efficiency\n"
    "default daytoday\n";
constexpr long debounceMs = 200;
// Room for every process id: the activity manager rewrites a group file in
// place, and a shorter listing never leaves the tail of a longer one.
constexpr std::size_t groupFileSize = 4096;
const char* const groups[] = {"top-app", "foreground", "background"};

std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct App {
    const char* package;
    int pid;
    long uid;
};
const App systemServer{"system_server", 1000, 1000};
const App launcher{"com.example.launcher", 4000, 10050};
const App game{"com.example.game", 5000, 10123};

std::string padded(const std::string& text) { return text + std::string(groupFileSize - text.size(), '\n'); }

// The phone, as Android lays out what the automatic mode reads: the cpuset
// groups with the home screen on top, the apps' uids in /proc, the package
// list, a battery and a charger; the tools in /data/Thornquarry and a rules file.
Device phone(Device dev, const std::string& tools) {
    for (const char* name : {"quarry", "thorq", "kov", "color", "restore"})
        dev.file(home + "/" + name, hostFile(tools + "/" + name), 0755);
    dev.file(home + "/.conf/rules", rules, 0644)
        .file(home + "/.conf/quarry", "profile=daytoday\n", 0644)
        .file(home + "/.conf/auto", "mode=on\nheld=0\ndebounce_ms=" + std::to_string(debounceMs) + "\n", 0644);
    std::string packages;
    for (const App& app : {launcher, game})
        packages += std::string(app.package) + " " + std::to_string(app.uid) + " 0 /data/user/0/" + app.package +
                    " default none\n";
    dev.file("/data/system/packages.list", packages, 0640);
    for (const char* group : groups) {
        for (const char* file : {"cgroup.procs", "tasks"})
            dev.file(std::string("/dev/cpuset/") + group + "/" + file, padded(""), 0644);
    }
    dev.file("/dev/cpuset/top-app/cgroup.procs", padded("1000\n4000\n"), 0644);
    dev.file("/dev/cpuset/top-app/tasks", padded("1000\n4000\n"), 0644);
    for (const App& app : {systemServer, launcher, game}) {
        std::string uid = std::to_string(app.uid);
        dev.file("/proc/" + std::to_string(app.pid) + "/status",
                 "Name:\tapp\nTgid:\t" + std::to_string(app.pid) + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" +
                     uid + "\n",
                 0444);
    }
    for (const char* supply : {"battery", "usb", "ac", "wireless"})
        dev.remove("/sys/class/power_supply/" + std::string(supply));
    dev.file("/sys/class/power_supply/battery/type", "Battery\n", 0444)
        .file("/sys/class/power_supply/battery/capacity", "84\n", 0444)
        .file("/sys/class/power_supply/battery/status", "Discharging\n", 0444)
        .file("/sys/class/power_supply/battery/temp", "300\n", 0444)
        .file("/sys/class/power_supply/usb/type", "USB\n", 0444)
        .file("/sys/class/power_supply/usb/online", "0\n", 0444);
    return dev;
}

// What the system does during the day, from outside the daemon.
class Android {
public:
    explicit Android(Session& session) : session_(session) {
        place(systemServer, "top-app");
        place(launcher, "top-app");
    }

    // The activity manager moves a process: each group file shows its
    // members again, the top-app group's last, as one store each.
    void moveTo(const App& app, const std::string& group) {
        place(app, group);
        for (int pass = 0; pass < 2; ++pass) {
            for (const char* name : groups) {
                bool top = std::string(name) == "top-app";
                if (top != (pass == 1)) continue;
                std::string listing;
                for (const auto& [pid, in] : members_)
                    if (in == name) listing += std::to_string(pid) + "\n";
                for (const char* file : {"cgroup.procs", "tasks"})
                    store(session_.hostPath(std::string("/dev/cpuset/") + name + "/" + file), padded(listing));
            }
        }
    }

    // The power supply driver updates its files, then sends a change uevent.
    // An attribute shows the last value whole, so the plain file standing
    // in for it is replaced, not written over.
    void power(const std::string& supply, const std::string& file, const std::string& value) {
        store(session_.hostPath("/sys/class/power_supply/" + supply + "/" + file), value + "\n", O_TRUNC);
        std::string path = "/devices/platform/charger/power_supply/" + supply;
        std::string event = "change@" + path;
        event += '\0';
        for (const std::string& entry : {std::string("ACTION=change"), "DEVPATH=" + path,
                                         std::string("SUBSYSTEM=power_supply"), "POWER_SUPPLY_NAME=" + supply}) {
            event += entry;
            event += '\0';
        }
        if (!session_.sendUevent(event)) throw std::runtime_error("the power supply's uevent could not be sent");
    }

private:
    void place(const App& app, const std::string& group) { members_[app.pid] = group; }
    static void store(const std::string& path, const std::string& text, int flags = 0) {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
        if (fd < 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot write " + path);
        close(fd);
    }

    Session& session_;
    std::map<int, std::string> members_;
};

// How often the daemon has been woken: each wakeup is a context switch, and
// one blocked in its wait makes none.
long wakeups(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    long total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Whether the daemon sleeps in its one wait (a detection has ended).
bool asleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(in, where);
    return pid > 0 && where == "do_epoll_wait";
}

// What the day showed at one moment, printed once the run's trace tells
// what each switch wrote.
struct Moment {
    std::string time, what;
    std::vector<std::string> lines;  // what the daemon decided and logged, or how often it woke
};

class Day {
public:
    Day(Session& session, const char* program) : session_(session), program_(program) {}

    // Waits until the daemon has started, made its first decision and gone
    // to its wait.
    void start() {
        waitFor([&] {
            return log().find("auto: started") != std::string::npos && !stateField("profile").empty() &&
                   asleep(session_.toolPid());
        });
        settle();
        add({"07:00", "the phone wakes up, the home screen on top", decision()});
    }

    // An event: what happens, then what the daemon made of it. Each event of
    // this day changes the decision or its reason, which the daemon's state
    // file shows; its switch has ended once it is back in its wait.
    void event(const char* time, const char* what, const std::function<void()>& act) {
        std::string before = stateField("profile") + " " + stateField("reason");
        act();
        bool decided = waitFor(
            [&] { return stateField("profile") + " " + stateField("reason") != before && asleep(session_.toolPid()); });
        settle();
        add({time, what, decision()});
        if (!decided)
            moments_.back().lines.push_back("(no new decision within 10 s: the daemon keeps " + stateField("profile") +
                                            ")");
    }

    // A quiet spell: nothing happens, and the daemon should not wake.
    void quiet(const char* time, const char* what, std::chrono::milliseconds length) {
        pid_t pid = session_.toolPid();
        long before = wakeups(pid);
        std::this_thread::sleep_for(length);
        char line[128];
        std::snprintf(line, sizeof line, "the daemon woke %ld times in %.1f s of nothing", wakeups(pid) - before,
                      std::chrono::duration<double>(length).count());
        add({time, what, {line}});
        logged_ = log().size();
    }

    void note(const char* time, const char* what, const std::string& line) { add({time, what, {line}}); }
    const std::vector<Moment>& moments() const { return moments_; }

private:
    // Kept for the account, which needs the run's trace; said at once on
    // standard error, so that the day shows its progress while it runs.
    void add(Moment moment) {
        std::fprintf(stderr, "%s: %s  %s: %s\n", program_, moment.time.c_str(), moment.what.c_str(),
                     moment.lines.empty() ? "" : moment.lines.front().c_str());
        moments_.push_back(std::move(moment));
    }
    std::string read(const std::string& path) const {
        std::ifstream in(session_.hostPath(path), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    std::string log() const { return read(home + "/quarry.log"); }
    std::string stateField(const std::string& name) const {
        std::string text = "\n" + read(home + "/.run/auto.state");
        std::size_t at = text.find("\n" + name + "=");
        if (at == std::string::npos) return "";
        at += name.size() + 2;
        return text.substr(at, text.find('\n', at) - at);
    }
    template <typename Check>
    static bool waitFor(Check check) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!check()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Past the debounce, until the log has stopped growing.
    void settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(debounceMs + 100));
        std::size_t size = log().size();
        for (int still = 0; still < 4;) {
            std::this_thread::sleep_for(50ms);
            std::size_t now = log().size();
            still = now == size ? still + 1 : 0;
            size = now;
        }
    }
    // The daemon's decision and the log lines since the last moment, without their time stamps.
    std::vector<std::string> decision() {
        std::vector<std::string> lines{"decided: " + stateField("profile") + " (" + stateField("reason") + ")"};
        std::string text = log();
        std::istringstream added(text.substr(std::min(logged_, text.size())));
        for (std::string line; std::getline(added, line);) {
            // The log's time stamp is the real clock's, not the day's.
            while (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                   line.find(' ') != std::string::npos)
                line.erase(0, line.find(' ') + 1);
            lines.push_back("log:     " + line);
        }
        logged_ = text.size();
        return lines;
    }

    Session& session_;
    const char* program_;
    std::vector<Moment> moments_;
    std::size_t logged_ = 0;
};

std::string quoted(const std::string& bytes) { return "\"" + sandbox::escape(bytes) + "\""; }

// What each switch wrote, in order: the daemon's writes to the phone's
// kernel files, each with the value it met, up to the log line that
// closes the switch.
std::vector<std::vector<std::string>> writesOfEachSwitch(const sandbox::RunResult& result) {
    std::vector<std::vector<std::string>> switches;
    std::vector<std::string> pending;
    sandbox::walkShownFiles(result, [&](const sandbox::Effect& effect, const std::string* was) {
        if (effect.pid != result.trace.toolPid) return;
        if (effect.path == home + "/quarry.log") {
            if (effect.data.find(" auto: switched to ") != std::string::npos) {
                switches.push_back(pending);
                pending.clear();
            }
            return;
        }
        if (!effect.path.starts_with("/sys/") && !effect.path.starts_with("/proc/")) return;
        std::string line =
            effect.path + ": " + (was != nullptr ? quoted(*was) : "(new file)") + " -> " + quoted(effect.data);
        if (effect.result < 0) line += "  refused: " + effect.error;
        pending.push_back(line);
    });
    return switches;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DEVICE.dev TOOLS-DIR\n", argv[0]);
        return 2;
    }
    std::string program = argv[0];
    program = program.substr(program.rfind('/') + 1);
    try {
        Device dev = phone(sandbox::loadDevice(argv[1]), argv[2]);
        std::cout << "A phone's day with quarry's automatic mode, on the simulated " << dev.name << " phone\nRules ("
                  << home << "/.conf/rules), the first that matches wins:\n";
        std::istringstream lines(rules);
        for (std::string line; std::getline(lines, line);) std::cout << "  " << line << "\n";
        std::cout << "\n" << std::flush;
        sandbox::RunOptions options;
        options.tool = std::string(argv[2]) + "/quarry";
        options.args = {"auto", "run"};
        options.invokeAs = home + "/quarry";
        // Traced whole: what each switch wrote comes from the trace. A
        // daemon blocked in its wait makes no call, so its wakeups are its own.
        options.timeoutSeconds = 200;
        std::string failure;
        std::vector<std::unique_ptr<Day>> days;
        options.whileRunning = [&](Session& session) {
            try {
                Android android(session);
                Day& day = *days.emplace_back(std::make_unique<Day>(session, program.c_str()));
                day.start();
                day.quiet("07:30", "the phone lies on the table", 2s);
                day.event("12:30", "com.example.game comes to the front", [&] {
                    android.moveTo(launcher, "background");
                    android.moveTo(game, "top-app");
                });
                day.quiet("12:45", "a long level", 2s);
                day.event("13:10", "the game is closed: the home screen is back on top", [&] {
                    android.moveTo(game, "background");
                    android.moveTo(launcher, "top-app");
                });
                day.event("17:40", "the battery falls to 19 %", [&] { android.power("battery", "capacity", "19"); });
                day.event("18:00", "a charger is plugged in", [&] {
                    android.power("usb", "online", "1");
                    android.power("battery", "status", "Charging");
                });
                day.quiet("18:30", "charging", 2s);
                day.event("19:30", "the charger is pulled out at 64 %", [&] {
                    android.power("battery", "capacity", "64");
                    android.power("usb", "online", "0");
                    android.power("battery", "status", "Discharging");
                });
                auto off = session.exec({home + "/quarry", "auto", "off"});
                day.note("23:00", "quarry auto off", off.out.substr(0, off.out.find('\n')));
            } catch (const std::exception& error) {
                failure = error.what();
            }
        };
        sandbox::RunResult result = sandbox::run(dev, options);
        if (!failure.empty()) throw std::runtime_error(failure);
        if (days.empty()) throw std::runtime_error("the daemon did not start: " + result.err);
        std::vector<std::vector<std::string>> switches = writesOfEachSwitch(result);
        std::size_t next = 0;
        for (const Moment& moment : days.front()->moments()) {
            std::cout << moment.time << "  " << moment.what << "\n";
            for (const std::string& line : moment.lines) {
                std::cout << "       " << line << "\n";
                if (line.find(" auto: switched to ") == std::string::npos || next >= switches.size()) continue;
                std::cout << "       wrote:\n";
                for (const std::string& write : switches[next]) std::cout << "         " << write << "\n";
                ++next;
            }
            std::cout << "\n";
        }
        std::cout << "The daemon ended with status " << result.exitStatus << ".\n";
        if (result.exitStatus != 0) std::cout << "Its standard error:\n" << result.err;
        return result.exitStatus == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
        return 2;
    }
}
