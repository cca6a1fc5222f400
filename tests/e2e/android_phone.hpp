#pragma once
// A simulated Android phone for the automatic mode, and the activity
// manager's, the package manager's and the kernel's sides of it: the cgroup
// writes through descriptors kept open, the apps' uids in /proc, packages.list
// replaced by rename, the power supplies' files and their uevents (sent inside
// the sandbox's own network namespace). The profile in force is read from
// what the daemon wrote.
#include "run_tool.hpp"

#include <chrono>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {

using namespace std::chrono_literals;
using sandbox::Device;
using sandbox::Session;

const std::string home = "/data/Thornquarry";
// dirty_ratio tells the three profiles apart (game 10, daytoday 15, efficiency 30).
const std::string marker = "/proc/sys/vm/dirty_ratio";
constexpr std::size_t groupFileSize = 16384;

inline std::string hostFile(const std::string& path) {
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

inline std::string padded(const std::string& text) { return text + std::string(groupFileSize - text.size(), '\n'); }

// The MediaTek-like phone (or another chip's) with Android's cgroups, processes, packages and power supplies.
inline Device phone(const std::string& rules, long debounceMs = 300, const std::string& chip = "mediatek") {
    Device dev = device(chip);
    dev.file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/quarry", hostFile(toolBinary("quarry")), 0755)
        // The first switch of a boot saves the boot's kernel values with it.
        .file(home + "/restore", hostFile(toolBinary("restore")), 0755)
        .file(home + "/.conf/rules", rules, 0644)
        .file(home + "/.conf/quarry", "profile=daytoday\n", 0644)
        .file(home + "/.conf/auto", "mode=on\nheld=0\ndebounce_ms=" + std::to_string(debounceMs) + "\n", 0644)
        .file("/data/system/packages.list", packagesList, 0640)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
    for (const char* group : {"top-app", "foreground", "background", "system-background", "restricted"}) {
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
    // The panel's backlight, as the lights HAL leaves it with the screen on;
    // where the device links it into its display's folder, there.
    const std::string panel = dev.resolve("/sys/class/backlight/panel0-backlight");
    dev.file(panel + "/brightness", "1023\n", 0644)
        .file(panel + "/actual_brightness", "1023\n", 0444)
        .file(panel + "/max_brightness", "2047\n", 0444)
        .file(panel + "/bl_power", "0\n", 0644);
    return dev;
}

// The activity manager's side of the cgroups: it keeps each group file open
// and writes ids into it. A write raises IN_MODIFY on that file alone; what
// the other files then show changes silently (here through a shared mapping,
// which raises nothing), as the kernel's own files do.
class Cgroups {
public:
    explicit Cgroups(const Session& session, std::string base = "/dev/cpuset") : session_(session), base_(base) {
        for (const char* group : {"top-app", "foreground", "background", "restricted"}) {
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
    // A process that died: the kernel drops it from its group without an event.
    void forget(const App& app) {
        for (int tid : threadsOf(app)) membership_.erase(tid);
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
        for (const char* group : {"top-app", "foreground", "background", "restricted"}) {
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

inline std::string readHost(const std::string& path) { return hostFile(path); }

inline void writeHost(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaced by rename, as Android's package manager and editors do.
inline void replaceByRename(const std::string& path, const std::string& text) {
    writeHost(path + ".new", text);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// Generous: a loaded machine under strace makes a switch take seconds; a
// check that holds returns at once.
template <typename Check>
inline bool waitFor(Check check, std::chrono::milliseconds limit = 30000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return check();
}

inline std::string profileShown(const Session& session) { return readHost(session.hostPath(marker)).substr(0, 2); }

inline bool shows(const Session& session, const std::string& value) {
    return waitFor([&] { return profileShown(session) == value; });
}

inline std::string logOf(const Session& session) { return readHost(session.hostPath(home + "/quarry.log")); }

inline std::string stateOf(const Session& session) { return readHost(session.hostPath(home + "/.run/auto.state")); }

// The daemon's own account of its last decision (what status shows).
inline bool decided(const Session& session, const std::string& reason) {
    return waitFor([&] { return stateOf(session).find("reason=" + reason) != std::string::npos; });
}

// The daemon's own process: the tool, or the descendant of it that runs
// "quarry auto run" (behind strace or an emulator).
inline pid_t daemonPid(const Session& session) {
    std::vector<pid_t> queue{session.toolPid()};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        pid_t pid = queue[i];
        if (pid <= 0) continue;
        std::string cmdline = hostFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(std::string("quarry\0auto\0run", 16)) != std::string::npos &&
            cmdline.find("strace") == std::string::npos && cmdline.find("chroot") == std::string::npos)
            return pid;
        std::istringstream children(
            hostFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        for (pid_t child = 0; children >> child;) queue.push_back(child);
    }
    return 0;
}

// Whether the daemon sleeps in its one wait.
inline bool asleep(pid_t pid) {
    return pid > 0 && hostFile("/proc/" + std::to_string(pid) + "/wchan") == "do_epoll_wait";
}

// The daemon's detections seen from outside, without a file of its own:
// each one reads `file` (a close without a write raises IN_CLOSE_NOWRITE),
// decides and goes back to its one wait. top-app's list is read on every
// foreground detection, the battery's capacity on every power one.
class Detections {
public:
    explicit Detections(const Session& session, const std::string& file = "/dev/cpuset/top-app/cgroup.procs")
        : session_(session), inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        inotify_add_watch(inotify_, session.hostPath(file).c_str(), IN_CLOSE_NOWRITE);
    }
    ~Detections() { close(inotify_); }
    Detections(const Detections&) = delete;
    Detections& operator=(const Detections&) = delete;
    // A detection began since the last call (or the construction) and has ended.
    bool next(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        if (!readWithin(limit)) return false;
        pid_t pid = daemonPid(session_);
        return waitFor([&] { return asleep(pid); }, limit);
    }
    // Forgets the detections seen so far.
    void clear() { readWithin(std::chrono::milliseconds(0)); }
    // No detection began within `window`.
    bool none(std::chrono::milliseconds window) { return !readWithin(window); }

private:
    bool readWithin(std::chrono::milliseconds limit) {
        pollfd ready{inotify_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
        alignas(inotify_event) char buffer[4096];
        while (read(inotify_, buffer, sizeof buffer) > 0) {
        }
        return true;
    }
    const Session& session_;
    int inotify_;
};

// The switch to `profile` finished: its log line is written after the last property.
inline bool switched(const Session& session, const std::string& profile) {
    return waitFor([&] {
        std::string log = logOf(session);
        std::size_t last = log.rfind("auto: switched to ");
        return last != std::string::npos && log.compare(last + 18, profile.size() + 1, profile + " ") == 0 &&
               stateOf(session).find("\nprofile=" + profile + "\n") != std::string::npos;
    });
}

inline void waitForStart(const Session& session) {
    ASSERT_TRUE(waitFor([&] { return logOf(session).find("auto: started") != std::string::npos; })) << logOf(session);
    ASSERT_TRUE(waitFor([&] { return access(session.hostPath(home + "/.run/auto.state").c_str(), F_OK) == 0; }));
}

inline std::string powerEvent(const std::string& supply) {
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

inline std::vector<std::string> quarryCommand(std::vector<std::string> args) {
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
inline Seen seen;

inline std::function<void(Session&)> noting(std::function<void(Session&)> act) {
    return [act = std::move(act)](Session& session) {
        auto start = std::chrono::steady_clock::now();
        act(session);
        seen.actSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seen.log = logOf(session);
        seen.state = stateOf(session);
    };
}

inline sandbox::RunOptions autoRun(std::function<void(Session&)> act) {
    sandbox::RunOptions options = tool(toolBinary("quarry"), {"auto", "run"});
    options.invokeAs = home + "/quarry";
    // quarry use, run beside the daemon, starts the device build's thorq.
    options.deviceBinfmt = toolEmulator();
    options.timeoutSeconds = 200;
    options.whileRunning = noting(std::move(act));
    return options;
}

inline sandbox::RunResult runDaemon(const Device& dev, const sandbox::RunOptions& options) {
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
inline std::vector<std::string> markerWrites(const sandbox::RunResult& result) {
    std::vector<std::string> values;
    for (const std::string& write : result.writesUnder(marker + "=")) values.push_back(write.substr(marker.size() + 1));
    return values;
}

// The tool only keeps the sandbox up; the daemon is started inside it as a
// shell would start it.
inline sandbox::RunOptions keptUp(std::function<void(Session&)> act) {
    sandbox::RunOptions options = tool("/usr/bin/sleep", {"600"});
    options.emulator.clear();
    // The daemon's first switch starts restore, a device build's binary in a device lane.
    options.deviceBinfmt = toolEmulator();
    options.timeoutSeconds = 200;
    options.whileRunning = noting(std::move(act));
    return options;
}

// Whether an ELF binary of this machine's kind has no program interpreter (a static build).
inline bool isStatic(const std::string& path) {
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

inline long statusFigure(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

inline long long ranNanoseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long ran = -1;
    in >> ran;
    return ran;
}

}  // namespace e2e
