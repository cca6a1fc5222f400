// The kernel-file server of the device sandbox: makes the files of a device
// that have a kind answer as the kernel does, so the tool's own system calls
// get the kernel's errno and read the kernel's shown form, and stay traced.
//
//   kernelfs ROOT RULES MOUNTPOINT READY-FD
//
// In a mount namespace of its own (the sandbox runs the tool in it), it
// serves a FUSE file system at MOUNTPOINT, one file per line of RULES: a
// "serve PATH" line for each kernel file, and "kind" lines of the device
// description for those that answer by a rule of their own (paths already
// resolved). It binds each over its plain file under ROOT. The plain file
// stays the store: the server opened it before the binds hid it, and keeps
// the shown form in it, so the tree read afterwards from outside the
// namespace holds the final values.
// One byte on READY-FD when the binds are in place; SIGTERM ends it.
//
// A simulated phone's battery is served too: the RULES' "energy", "power"
// and "battery" lines (the device's power model) and a "charger FOLDER" line
// for each other supply. Its counters advance in real time from the power in
// force, piecewise constant: integrated up to now whenever one of the
// model's inputs changes (a write through the server, or from outside, which
// inotify tells) and whenever a battery file is read.
#define FUSE_USE_VERSION 34
#include "description/device.hpp"
#include "description/kinds.hpp"
#include "description/power.hpp"
#include "kernel_rules.hpp"
#include "power_model.hpp"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using description::FileKind;

struct ServedFile {
    std::string path;  // device path
    FileKind kind;
    int fd = -1;  // the plain file under ROOT
    std::optional<std::uint64_t> request;
};

struct Server {
    std::string root;
    int rootFd = -1;
    std::vector<ServedFile> files;              // inode i + 2
    std::map<std::string, int> plain;           // every file a kind reads, by device path
    std::map<std::string, std::size_t> byPath;  // index into files
};

Server server;

constexpr fuse_ino_t firstFile = 2;
constexpr double forever = 86400.0;  // names and attributes never change behind the kernel's back

std::string readFd(int fd) {
    std::string bytes;
    char buffer[4096];
    off_t at = 0;
    while (true) {
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        at += n;
        if (bytes.size() > (1u << 20)) break;
    }
    return bytes;
}

void storeFd(int fd, const std::string& bytes) {
    if (pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
        (void)ftruncate(fd, static_cast<off_t>(bytes.size()));
}

std::string readDevicePath(const std::string& path) {
    auto it = server.plain.find(path);
    return it == server.plain.end() ? std::string() : readFd(it->second);
}

const sandbox::ReadFile readOther = [](const std::string& path) { return readDevicePath(path); };

// The battery's gauge: what it counts, and what the phone draws from it now.
struct Gauge {
    description::PowerModel model;  // with a battery, or the phone has none to serve
    std::vector<std::string> chargers;
    sandbox::BatteryState state;
    std::chrono::steady_clock::time_point since;
    std::set<std::string> inputs;  // the files the draw and the chargers' state are read from
    int watch = -1;                // inotify on the inputs' plain files: a change made from outside
};

Gauge gauge;

// Up to now at the flow in force since the last step.
void gaugeAdvance() {
    if (!gauge.model.battery) return;
    auto now = std::chrono::steady_clock::now();
    sandbox::advanceBattery(gauge.state, gauge.model.battery->convention,
                            std::chrono::duration<double>(now - gauge.since).count());
    gauge.since = now;
}

// The flow from what is in force now. A charger that comes or goes changes
// the battery's status, as its driver does.
void gaugeRefresh() {
    if (!gauge.model.battery) return;
    const description::Battery& battery = *gauge.model.battery;
    bool charging = sandbox::chargerOnline(gauge.chargers, readOther);
    if (charging != gauge.state.charging) {
        gauge.state.charging = charging;
        auto status = server.byPath.find(battery.path + "/status");
        if (status != server.byPath.end())
            storeFd(server.files[status->second].fd, charging ? "Charging\n" : "Discharging\n");
    }
    gauge.state.outMw =
        sandbox::batteryOutMw(battery, sandbox::powerInForce(gauge.model, readOther).totalMw(), charging);
}

void gaugeFollow() {
    gaugeAdvance();
    gaugeRefresh();
}

// The name of a battery file the gauge shows ("charge_counter"), or "".
std::string gaugeFile(const std::string& path) {
    if (!gauge.model.battery) return "";
    const std::string folder = gauge.model.battery->path + "/";
    if (!path.starts_with(folder)) return "";
    std::string name = path.substr(folder.size());
    return sandbox::isModelledFile(gauge.model.battery->convention, name) ? name : "";
}

void startGauge(description::PowerModel model, std::vector<std::string> chargers) {
    if (!model.battery) return;
    gauge.model = std::move(model);
    gauge.chargers = std::move(chargers);
    const description::Battery& battery = *gauge.model.battery;
    auto reading = [](const std::string& path) {
        std::string text = readDevicePath(path);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return static_cast<double>(sandbox::parseNumber(text).value_or(0));
    };
    bool acpi = battery.convention == description::Convention::AcpiMw;
    gauge.state.counter = reading(battery.path + (acpi ? "/energy_now" : "/charge_counter"));
    gauge.state.voltageUv = reading(battery.path + "/voltage_now");
    // Every file the model reads, read once whatever it holds: its inputs.
    const sandbox::ReadFile noting = [](const std::string& path) {
        gauge.inputs.insert(path);
        return readDevicePath(path);
    };
    gauge.state.charging = sandbox::chargerOnline(gauge.chargers, noting);
    gauge.state.outMw =
        sandbox::batteryOutMw(battery, sandbox::powerInForce(gauge.model, noting).totalMw(), gauge.state.charging);
    gauge.since = std::chrono::steady_clock::now();
    gauge.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& input : gauge.inputs) {
        auto plain = server.plain.find(input);
        if (plain == server.plain.end() || gauge.watch < 0) continue;
        // The plain file itself, through its descriptor: the bind over its path leads elsewhere.
        (void)inotify_add_watch(gauge.watch, ("/proc/self/fd/" + std::to_string(plain->second)).c_str(), IN_MODIFY);
    }
}

ServedFile* served(fuse_ino_t ino) {
    if (ino < firstFile || ino - firstFile >= server.files.size()) return nullptr;
    return &server.files[ino - firstFile];
}

bool attributesOf(fuse_ino_t ino, struct stat& st) {
    st = {};
    if (ino == FUSE_ROOT_ID) {
        st.st_ino = ino;
        st.st_mode = S_IFDIR | 0555;
        st.st_nlink = 2;
        return true;
    }
    ServedFile* file = served(ino);
    if (file == nullptr || fstat(file->fd, &st) != 0) return false;
    st.st_ino = ino;
    st.st_nlink = 1;
    // As the kernel reports them: a sysfs attribute is a page, a procfs file empty.
    st.st_size = file->path.starts_with("/sys/") ? 4096 : 0;
    st.st_blocks = 0;
    return true;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    char* end = nullptr;
    unsigned long index = std::strtoul(name, &end, 10);
    fuse_entry_param entry{};
    if (parent != FUSE_ROOT_ID || *name == '\0' || *end != '\0' || !attributesOf(firstFile + index, entry.attr)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    entry.ino = firstFile + index;
    entry.generation = 1;
    entry.attr_timeout = forever;
    entry.entry_timeout = forever;
    fuse_reply_entry(req, &entry);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st {};
    if (!attributesOf(ino, st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &st, forever);
}

// A truncating open (a shell's redirection) is a no-op on a kernel file; a
// mode change is kept, as sysfs keeps it.
void onSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int set, fuse_file_info*) {
    ServedFile* file = served(ino);
    if (file == nullptr) {
        fuse_reply_err(req, EPERM);
        return;
    }
    if ((set & FUSE_SET_ATTR_MODE) != 0) (void)fchmod(file->fd, attr->st_mode & 07777);
    struct stat st {};
    attributesOf(ino, st);
    fuse_reply_attr(req, &st, forever);
}

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    ServedFile* file = served(ino);
    if (file == nullptr) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    int access = fi->flags & O_ACCMODE;
    // As kernfs and procfs: an attribute without a store (or a show) is refused at open.
    if ((access != O_RDONLY && file->kind.rule == FileKind::Rule::ReadOnly) ||
        (access != O_WRONLY && file->kind.rule == FileKind::Rule::WriteOnly)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    // Every read and write reaches the server, as every one reaches the kernel's show and store.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fuse_reply_open(req, fi);
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    ServedFile* file = served(ino);
    if (file == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    if (sandbox::isBusy(file->kind, readOther)) {
        fuse_reply_err(req, EBUSY);
        return;
    }
    // As sysfs shows an attribute once per open, into the buffer later reads
    // continue: a figure read in two pieces is one figure.
    if (std::string name = offset == 0 ? gaugeFile(file->path) : ""; !name.empty()) {
        gaugeFollow();
        std::string before = readFd(file->fd);
        std::string now = sandbox::batteryShows(gauge.model.battery->convention, gauge.state, name, before);
        if (now != before) storeFd(file->fd, now);
    }
    std::string shown = readFd(file->fd);
    if (offset < 0 || static_cast<std::size_t>(offset) >= shown.size()) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    std::size_t length = std::min(size, shown.size() - static_cast<std::size_t>(offset));
    fuse_reply_buf(req, shown.data() + offset, length);
}

// A number held under another file follows it: a lower maximum pulls the
// minimum down, a higher one lets its request show again.
void settleNumbers() {
    for (ServedFile& file : server.files) {
        if (file.kind.rule != FileKind::Rule::Number || file.kind.atMost.empty() || !file.request) continue;
        std::string shown = sandbox::shownNumber(file.kind, *file.request, readOther);
        if (shown != readFd(file.fd)) storeFd(file.fd, shown);
    }
}

// Each write(2) reaches here whole (direct I/O) with its file position, as
// it reaches an attribute's store.
void onWrite(fuse_req_t req, fuse_ino_t ino, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    ServedFile* file = served(ino);
    if (file == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    // The battery drained at the old draw up to this write.
    bool input = gauge.inputs.contains(file->path);
    if (input) gaugeAdvance();
    std::string shown = readFd(file->fd);
    sandbox::WriteAnswer answer = sandbox::answerWrite(file->path, file->kind, shown, std::string_view(buffer, size),
                                                       offset < 0 ? 0 : static_cast<std::uint64_t>(offset), readOther);
    if (answer.error != 0) {
        fuse_reply_err(req, answer.error);
        return;
    }
    if (answer.shown != shown) storeFd(file->fd, answer.shown);
    if (answer.request) file->request = answer.request;
    for (const auto& [path, now] : answer.alsoShown) {
        auto other = server.byPath.find(path);
        if (other != server.byPath.end() && readFd(server.files[other->second].fd) != now)
            storeFd(server.files[other->second].fd, now);
    }
    settleNumbers();
    if (input) gaugeRefresh();
    fuse_reply_write(req, answer.taken);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "kernelfs: %s: %s\n", what.c_str(), std::strerror(errno));
    _exit(1);
}

struct Rules {
    std::vector<std::pair<std::string, FileKind>> files;
    description::PowerModel power;
    std::vector<std::string> chargers;
};

Rules readRules(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::string("cannot read ") + path);
    description::Kinds kinds;
    Rules rules;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("serve ")) {
            kinds.try_emplace(description::unescape(line.substr(6)));
            continue;
        }
        if (line.starts_with("charger ")) {
            rules.chargers.push_back(description::unescape(line.substr(8)));
            continue;
        }
        std::string_view rest = line;
        std::string_view entry = rest.substr(0, rest.find(' '));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        try {
            if (entry == "kind") description::parseKindLine(rest, kinds);
            if (entry == "energy" || entry == "power" || entry == "battery")
                description::parsePowerLine(entry, rest, rules.power);
        } catch (const std::exception& error) {
            errno = EINVAL;
            fail(error.what());
        }
    }
    rules.files.assign(kinds.begin(), kinds.end());
    return rules;
}

int openPlain(const std::string& devicePath) {
    auto it = server.plain.find(devicePath);
    if (it != server.plain.end()) return it->second;
    std::string host = server.root + devicePath;
    // Resolved inside ROOT whatever its links say: this machine's own /sys is never reached.
    open_how how{};
    how.flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    std::string relative = devicePath.substr(1);
    // EAGAIN: a mount elsewhere on the machine raced a ".." check; try again.
    int fd = -1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fd = static_cast<int>(syscall(SYS_openat2, server.rootFd, relative.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd < 0) fail("cannot open " + host);
    server.plain[devicePath] = fd;
    return fd;
}

// fuse_session_loop's loop, waiting on the gauge's inotify too: one thread
// answers both, so the gauge needs no lock.
void* serve(void* session) {
    auto* fuse = static_cast<fuse_session*>(session);
    fuse_buf buffer{};
    pollfd ready[2] = {{fuse_session_fd(fuse), POLLIN, 0}, {gauge.watch, POLLIN, 0}};
    while (!fuse_session_exited(fuse)) {
        if (poll(ready, gauge.watch >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (gauge.watch >= 0 && (ready[1].revents & POLLIN) != 0) {
            alignas(inotify_event) char events[4096];
            while (read(gauge.watch, events, sizeof events) > 0) {
            }
            gaugeFollow();
        }
        if (ready[0].revents == 0) continue;
        int received = fuse_session_receive_buf(fuse, &buffer);
        if (received == -EINTR || received == -EAGAIN) continue;
        if (received <= 0) break;
        fuse_session_process_buf(fuse, &buffer);
    }
    std::free(buffer.mem);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kernelfs ROOT RULES MOUNTPOINT READY-FD\n");
        return 2;
    }
    server.root = argv[1];
    const char* mountpoint = argv[3];
    int ready = std::atoi(argv[4]);

    // SIGTERM is waited for below, in this thread only.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // One descriptor a served file, held for the whole run.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &files);
    }
    if (unshare(CLONE_NEWNS) != 0) fail("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private remount");
    // Opened in the new namespace, so the files below are its mounts and take the binds.
    server.rootFd = open(server.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (server.rootFd < 0) fail("cannot open " + server.root);

    // Every file opened before anything is bound over it.
    Rules rules = readRules(argv[2]);
    for (auto& [path, kind] : rules.files) {
        ServedFile file{path, kind, openPlain(path), std::nullopt};
        for (const std::string& other : description::pathsReadBy(kind)) openPlain(other);
        if (kind.rule == FileKind::Rule::Number) file.request = sandbox::parseNumber(readFd(file.fd));
        server.byPath[path] = server.files.size();
        server.files.push_back(std::move(file));
    }
    startGauge(std::move(rules.power), std::move(rules.chargers));

    fuse_lowlevel_ops ops{};
    ops.lookup = onLookup;
    ops.getattr = onGetattr;
    ops.setattr = onSetattr;
    ops.open = onOpen;
    ops.read = onRead;
    ops.write = onWrite;
    // The kernel checks permission bits (a non-root tool is refused as on a phone); root passes them.
    char name[] = "kernelfs", option[] = "-o",
         options[] = "allow_other,default_permissions,fsname=thornquarry-kernel-files";
    char* args[] = {name, option, options, nullptr};
    fuse_args fuseArgs = FUSE_ARGS_INIT(3, args);
    fuse_session* session = fuse_session_new(&fuseArgs, &ops, sizeof ops, nullptr);
    if (session == nullptr) fail("fuse_session_new");
    if (fuse_session_mount(session, mountpoint) != 0) fail(std::string("mounting at ") + mountpoint);

    // The binds look their source up through the server, so it serves first.
    pthread_t loop;
    if (pthread_create(&loop, nullptr, serve, session) != 0) fail("thread");
    for (std::size_t i = 0; i < server.files.size(); ++i) {
        std::string source = std::string(mountpoint) + "/" + std::to_string(i);
        // Onto the file opened above, through its descriptor, whatever a link on the way says.
        std::string target = "/proc/self/fd/" + std::to_string(server.files[i].fd);
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail("binding " + server.root + server.files[i].path);
    }
    if (write(ready, "1", 1) != 1) fail("ready");
    close(ready);

    int signal = 0;
    sigwait(&stop, &signal);
    // Closing the connection ends every request; the mounts go with the
    // namespace once the tool has left it too.
    _exit(0);
}
