// The saved state: each target as it is now, with the links on its way, in
// the device description format, so that a saved state also previews.
#include "restore.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace restore {
namespace {

bool inDeviceTrees(const std::string& path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/") || path.starts_with("/data/");
}

// Records `path`: each link on the way (followed while it stays inside /sys,
// /proc and /data), then the file there with its bytes and mode.
void record(description::Device& device, const std::string& path, std::size_t limit) {
    std::string current;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        std::string here = current + "/" + path.substr(at, next - at);
        at = next + 1;
        char target[PATH_MAX];
        ssize_t length = readlink(here.c_str(), target, sizeof target - 1);
        if (length >= 0) {
            target[length] = '\0';
            device.link(here, target);
            char real[PATH_MAX];
            if (realpath(here.c_str(), real) == nullptr || !inDeviceTrees(real)) return;
            current = real;
        } else {
            current = here;
        }
    }
    struct stat st {};
    if (stat(current.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string bytes;
    // A file that cannot be read now (an offline CPU's cpufreq file answers
    // EBUSY) is recorded as unknown: its value is not guessed.
    if (readUpTo(current, limit, bytes) != 0)
        device.unknownFiles.insert(current);
    else
        device.file(current, bytes, st.st_mode & 07777);
}

void recordSafely(description::Device& device, const std::string& path, std::size_t limit) {
    try {
        record(device, path, limit);
    } catch (const std::exception&) {
        // A layout the description cannot hold (a file where a directory
        // should be): left out, and restore reports it as not saved.
    }
}

bool isBracketedList(const std::string& shown) {
    // "a [b] c": one entry in brackets among words.
    auto open = shown.find('[');
    auto close = shown.find(']');
    return open != std::string::npos && close != std::string::npos && open + 1 < close &&
           shown.find('[', open + 1) == std::string::npos && shown.find(' ') != std::string::npos;
}

// Records a sibling file a kind reads; false when the phone has none.
bool recordSibling(description::Device& device, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (device.find(path) != nullptr) return true;
    std::string bytes;
    if (readUpTo(path, valueCap, bytes) != 0) return false;
    device.file(path, bytes, st.st_mode & 07777);
    return true;
}

// The CPUs of a cpufreq policy directory, online or not: its related_cpus,
// or, where the policy has none to read, the CPUs whose cpufreq link leads to
// it (the kernel links every CPU of a policy, online or not).
std::vector<std::string> cpusOfPolicy(const std::string& policy) {
    std::vector<std::string> cpus;
    std::string listed;
    if (readUpTo(policy + "/related_cpus", valueCap, listed) == 0) {
        std::size_t at = 0;
        while ((at = listed.find_first_of("0123456789", at)) != std::string::npos) {
            std::size_t end = listed.find_first_not_of("0123456789", at);
            cpus.push_back(listed.substr(at, end - at));
            at = end;
        }
        return cpus;
    }
    char real[PATH_MAX];
    if (realpath(policy.c_str(), real) == nullptr) return cpus;
    DIR* dir = opendir("/sys/devices/system/cpu");
    if (dir == nullptr) return cpus;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 4 || !name.starts_with("cpu") || name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        char linked[PATH_MAX];
        std::string link = "/sys/devices/system/cpu/" + name + "/cpufreq";
        if (realpath(link.c_str(), linked) != nullptr && std::string(linked) == real) cpus.push_back(name.substr(3));
    }
    closedir(dir);
    std::sort(cpus.begin(), cpus.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return cpus;
}

// A cpufreq policy's directory: it lists the policy's CPUs, or (a kernel
// without that list) it is named as the kernel names policies.
bool isPolicyDirectory(const std::string& directory) {
    const std::string policies = "/sys/devices/system/cpu/cpufreq/";
    struct stat st {};
    if (stat((directory + "/related_cpus").c_str(), &st) == 0) return true;
    return directory.starts_with(policies + "policy") && directory.find('/', policies.size()) == std::string::npos;
}

// A cpufreq policy answers EBUSY on every file directly in its directory
// while all its CPUs are offline (drivers/cpufreq/cpufreq.c show() and
// store(): policy_is_inactive). A CPU without an online file cannot go
// offline, and keeps its policy active.
std::string busyLine(description::Device& device, const std::string& policy) {
    std::vector<std::string> cpus = cpusOfPolicy(policy);
    if (cpus.empty()) return "";
    std::string line = "busy " + description::escapeWord(policy) + " while";
    for (const std::string& cpu : cpus) {
        std::string online = "/sys/devices/system/cpu/cpu" + cpu + "/online";
        if (!recordSibling(device, online)) return "";
        line += " " + description::escapeWord(online) + " 0";
    }
    return line;
}

// The random pool of Linux 5.18 (and of every stable kernel it was carried
// back to in 2022) holds 256 bits, where the older one held 4096; with it,
// write_wakeup_threshold and urandom_min_reseed_secs take a write and keep
// their value (drivers/char/random.c proc_do_rointvec;
// Documentation/admin-guide/sysctl/kernel.rst: "writable for compatibility
// purposes, but writing to it has no effect").
bool randomIgnoresWrites() {
    std::string poolsize;
    if (readUpTo("/proc/sys/kernel/random/poolsize", valueCap, poolsize) != 0) return false;
    return poolsize == "256\n" || poolsize == "256";
}

// The kinds a phone shows of the files saved: a list with its selected
// entry, cpufreq limits with their frequency table, a governor among those
// offered, a file without write bits (no store) or without read bits (the
// cache drop); and what the kernel does only on a write where what it shows
// tells: a policy busy while its CPUs are offline, the random pool's
// thresholds that ignore a write. An alias cannot be seen, so it is not
// recorded (mq-deadline's old name aside).
void recordKinds(description::Device& device) {
    // A file without read bits cannot be read, but is there to be written:
    // the cache drop keeps its file, so that a preview of the saved state drops as the phone would.
    for (auto it = device.unknownFiles.begin(); it != device.unknownFiles.end();) {
        struct stat st {};
        if (stat(it->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0444) == 0) {
            device.file(*it, "", st.st_mode & 07777);
            it = device.unknownFiles.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<std::pair<std::string, description::Node>> files;
    for (const auto& [path, node] : device.nodes)
        if (node.type == description::NodeType::File && !path.starts_with("/data/")) files.emplace_back(path, node);
    bool ignoresWrites = randomIgnoresWrites();
    std::set<std::string> policies;
    for (const auto& [path, node] : files) {
        std::string directory = path.substr(0, path.rfind('/')), name = path.substr(path.rfind('/') + 1);
        auto word = [](const std::string& p) { return description::escapeWord(p); };
        std::string line;
        if ((node.mode & 0222) == 0) {
            line = "readonly " + word(path);
        } else if ((node.mode & 0444) == 0) {
            line = "writeonly " + word(path);
        } else if (isBracketedList(node.content)) {
            line = "list " + word(path);
            // mq-deadline answers to its old name wherever it is offered.
            std::string words = " " + node.content;
            if (name == "scheduler" &&
                (words.find(" mq-deadline") != std::string::npos || words.find("[mq-deadline]") != std::string::npos))
                line += " deadline=mq-deadline";
        } else if (name == "scaling_governor" && recordSibling(device, directory + "/scaling_available_governors")) {
            line = "choice " + word(path) + " " + word(directory + "/scaling_available_governors");
        } else if ((name == "scaling_max_freq" || name == "scaling_min_freq") &&
                   recordSibling(device, directory + "/scaling_available_frequencies") &&
                   recordSibling(device, directory + "/cpuinfo_min_freq") &&
                   recordSibling(device, directory + "/cpuinfo_max_freq")) {
            bool maximum = name == "scaling_max_freq";
            line = "number " + word(path) + " range " + word(directory + "/cpuinfo_min_freq") + " " +
                   word(directory + "/cpuinfo_max_freq") + " table " +
                   word(directory + "/scaling_available_frequencies") + (maximum ? " down" : " up");
            if (!maximum && recordSibling(device, directory + "/scaling_max_freq"))
                line += " atmost " + word(directory + "/scaling_max_freq");
        } else if (ignoresWrites && (path == "/proc/sys/kernel/random/write_wakeup_threshold" ||
                                     path == "/proc/sys/kernel/random/urandom_min_reseed_secs")) {
            line = "ignored " + word(path);
        }
        if (!line.empty()) description::parseKindLine(line, device.kinds);
        if (isPolicyDirectory(directory)) policies.insert(directory);
    }
    for (const std::string& policy : policies) {
        std::string line = busyLine(device, policy);
        if (!line.empty()) description::parseKindLine(line, device.kinds);
    }
}

}  // namespace

int readUpTo(const std::string& path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    char buffer[4096];
    while (bytes.size() < limit) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return error;
}

bool readIdentity(std::map<std::string, std::string>& identity, std::string& error) {
    identity.clear();
    for (const char* name : identityProperties) {
        ProgramResult got = runProgram({"getprop", name});
        if (got.status != 0 || got.timedOut) {
            error = "cannot read this phone's " + std::string(name) + ": " + whyItFailed(got, "getprop");
            return false;
        }
        identity[name] = firstLine(got.out);
    }
    return true;
}

bool saveState(const Targets& targets, description::Device& device, std::string& error) {
    device = {};
    if (!readIdentity(device.identity, error)) return false;
    constexpr std::size_t kernelLimit = valueCap, scriptLimit = 1 << 20;
    for (const std::string& path : targets.kernelFiles) recordSafely(device, path, kernelLimit);
    for (const std::string& path : targets.inputs) recordSafely(device, path, kernelLimit);
    // The cache drop keeps its file, so that a preview of the saved state drops as the phone would.
    for (const std::string& path : targets.actions) recordSafely(device, path, kernelLimit);

    std::vector<std::string> names = targets.properties;
    if (!targets.hardwareProperty.empty()) names.push_back(targets.hardwareProperty);
    if (!names.empty()) {
        std::map<std::string, std::string> listed;
        std::string why;
        if (!listProperties(listed, why)) {
            error = "cannot read property " + names.front() + ": " + why;
            return false;
        }
        for (const std::string& name : names) device.prop(name, listedValue(listed, name));
    }
    // "null" is an unset key. A tool that fails (before Android's services
    // run) fails the save: an unknown value could never be put back.
    for (const std::string& key : targets.settings) {
        std::string space = key.substr(0, key.find('/')), name = key.substr(key.find('/') + 1);
        ProgramResult got = runProgram({"settings", "get", space, name});
        if (got.status != 0 || got.timedOut) {
            error = "cannot read setting " + key + ": " + whyItFailed(got, "settings");
            return false;
        }
        device.settings[key] = firstLine(got.out);
    }
    for (const std::string& path : targets.bootScripts) {
        // The directory too, as kov finds it (or not).
        std::string directory = path.substr(0, path.rfind('/'));
        struct stat dir {};
        if (stat(directory.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode)) {
            try {
                device.dir(directory, dir.st_mode & 07777);
            } catch (const std::exception&) {
            }
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            device.absent.insert(path);
        } else if (S_ISREG(st.st_mode)) {
            recordSafely(device, path, scriptLimit);
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
            if (length >= 0) {
                target[length] = '\0';
                device.link(path, target);
            }
        }
    }

    std::ifstream meminfo("/proc/meminfo");
    std::uint64_t total = 0, free = 0, buffers = 0;
    int found = 0;
    for (std::string key; meminfo >> key;) {
        std::uint64_t figure = 0;
        if (!(meminfo >> figure)) break;
        if (key == "MemTotal:") total = figure, ++found;
        if (key == "MemFree:") free = figure, ++found;
        if (key == "Buffers:") buffers = figure, ++found;
        meminfo.ignore(256, '\n');
    }
    if (found == 3) device.reportsMemory(total, free, buffers, 1024);
    recordKinds(device);
    return true;
}

}  // namespace restore
