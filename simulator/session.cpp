// A sandbox kept up while its tool runs: the test acts on the device as the
// system would (cgroup writes, renames, uevents) and runs further programs
// inside it, in the run's own mount, network and pid namespaces.
#include "sandbox.hpp"

#include "device_exec.hpp"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/netlink.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sandbox {
namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

ino_t namespaceInode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool alive(pid_t pid) {
    if (pid <= 0) return false;
    std::string state = readAll("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = state.rfind(')');
    return !state.empty() && close != std::string::npos && close + 2 < state.size() && state[close + 2] != 'Z';
}

// The first process below `top` that lives in our pid namespace and starts
// another. A process whose next namespace cannot be read yet (unshare before
// its first fork) ends the search for now: below it is the new namespace's
// first process, which would pass for the starter.
pid_t findNamespaceStarter(pid_t top) {
    ino_t ours = namespaceInode("/proc/self/ns/pid");
    std::vector<pid_t> queue{top};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        pid_t pid = queue[i];
        std::string proc = "/proc/" + std::to_string(pid);
        if (namespaceInode(proc + "/ns/pid") != ours) continue;
        ino_t forChildren = namespaceInode(proc + "/ns/pid_for_children");
        if (forChildren == 0) return 0;
        if (forChildren != ours) return pid;
        for (pid_t child : childrenOf(pid)) queue.push_back(child);
    }
    return 0;
}

// `pid` and every process below it, parents first.
std::vector<pid_t> descendantsOf(pid_t pid) {
    std::vector<pid_t> all{pid};
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (pid_t child : childrenOf(all[i])) all.push_back(child);
    }
    return all;
}

// A sanitized program's runtime warns that it cannot name its binary (the
// root has no procfs): the runtime's line, not the program's.
std::string withoutRuntimeWarnings(const std::string& text) {
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("==") && line.find("WARNING: reading executable name failed") != std::string::npos)
            continue;
        kept += line + "\n";
    }
    if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
    return kept;
}

[[noreturn]] void fail(const char* what) {
    dprintf(2, "sandbox session: %s: %s\n", what, std::strerror(errno));
    _exit(125);
}

void enter(pid_t starter, pid_t child, int type, const char* name) {
    std::string path = "/proc/" + std::to_string(type == CLONE_NEWPID ? starter : child) + "/ns/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, type) != 0) fail(name);
    close(fd);
}

}  // namespace

Session::Session(std::string root, std::string work, pid_t child)
    : root_(std::move(root)), work_(std::move(work)), child_(child) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A tool that ends at once leaves no tool to find: the test sees it in its checks.
    while (std::chrono::steady_clock::now() < deadline && alive(child_)) {
        if (starter_ == 0) starter_ = findNamespaceStarter(child_);
        // The holder is the starter's child in the new namespace, never one of ours.
        if (starter_ != 0 && holder_ == 0) {
            std::vector<pid_t> children = childrenOf(starter_);
            if (!children.empty() && namespaceInode("/proc/" + std::to_string(children.front()) + "/ns/pid") !=
                                         namespaceInode("/proc/self/ns/pid"))
                holder_ = children.front();
        }
        // The holder is the shell that waits; the tool is its child, once
        // the chroot has become the shell.
        if (holder_ != 0) {
            std::string exe;
            std::error_code error;
            exe = fs::read_symlink("/proc/" + std::to_string(holder_) + "/exe", error).string();
            std::vector<pid_t> children = childrenOf(holder_);
            // Still chroot (or its fork) until it has become the shell; an
            // unreadable link is no reason to wait.
            if (!exe.ends_with("chroot") && !exe.ends_with("unshare") && !children.empty()) {
                tool_ = children.front();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (tool_ == 0 && alive(child_)) {
        std::error_code error;
        std::fprintf(stderr, "sandbox session: no tool found (namespace starter %d, holder %d, its program %s)\n",
                     static_cast<int>(starter_), static_cast<int>(holder_),
                     fs::read_symlink("/proc/" + std::to_string(holder_) + "/exe", error).c_str());
    }
}

Session::~Session() { finish(); }

std::string Session::hostPath(const std::string& devicePath) const { return root_ + devicePath; }

pid_t Session::toolPid() const { return alive(tool_) ? tool_ : 0; }

pid_t Session::startInside(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
                           bool ownGroup, pid_t* programPid) {
    if (starter_ == 0) throw std::runtime_error("sandbox session: no sandbox to enter");
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("sandbox session: pipe");
    pid_t helper = fork();
    if (helper < 0) throw std::runtime_error("sandbox session: fork");
    if (helper == 0) {
        close(report[0]);
        enter(starter_, child_, CLONE_NEWNET, "net");
        enter(starter_, child_, CLONE_NEWPID, "pid_for_children");
        enter(starter_, child_, CLONE_NEWNS, "mnt");
        // A run with a binfmt_misc of its own has it in a user namespace of
        // its own: programs started here find the emulator only from inside.
        std::string user = "/proc/" + std::to_string(child_) + "/ns/user";
        if (namespaceInode(user) != 0 && namespaceInode(user) != namespaceInode("/proc/self/ns/user"))
            enter(starter_, child_, CLONE_NEWUSER, "user");
        if (chroot(root_.c_str()) != 0 || chdir("/") != 0) fail("chroot");
        int in = open("/dev/null", O_RDONLY);
        pid_t program = fork();
        if (program < 0) fail("fork");
        if (program == 0) {
            if (ownGroup) setpgid(0, 0);
            int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (in < 0 || o < 0 || e < 0) fail("output files");
            execOnDevice(in, o, e, argv);
            fail("exec");
        }
        if (ownGroup) setpgid(program, program);
        ssize_t ignored = ::write(report[1], &program, sizeof program);
        (void)ignored;
        close(report[1]);
        int status = 0;
        while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
    close(report[1]);
    pid_t program = 0;
    ssize_t got = read(report[0], &program, sizeof program);
    close(report[0]);
    if (programPid != nullptr) *programPid = got == sizeof program ? program : 0;
    return helper;
}

Session::Program Session::exec(const std::vector<std::string>& argv, int timeoutSeconds) {
    int run = ++runs_;
    // Inside the root, so both the program and we can reach them.
    std::string out = "/.sandbox/exec." + std::to_string(run) + ".out";
    std::string err = "/.sandbox/exec." + std::to_string(run) + ".err";
    pid_t helper = startInside(argv, out, err, false, nullptr);
    Program result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (true) {
        pid_t done = waitpid(helper, &status, WNOHANG);
        if (done == helper) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(helper, SIGKILL);
            waitpid(helper, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (result.status == 125) throw std::runtime_error("sandbox session: entering the sandbox failed");
    result.out = withoutRuntimeWarnings(readAll(hostPath(out)));
    result.err = withoutRuntimeWarnings(readAll(hostPath(err)));
    return result;
}

pid_t Session::spawn(const std::vector<std::string>& argv) {
    int run = ++runs_;
    pid_t program = 0;
    helpers_.push_back(startInside(argv, "/.sandbox/spawn." + std::to_string(run) + ".out",
                                   "/.sandbox/spawn." + std::to_string(run) + ".err", true, &program));
    return program;
}

int Session::write(const std::string& devicePath, const std::string& bytes) {
    if (child_ == 0 || !devicePath.starts_with("/")) return EINVAL;
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) return errno;
    pid_t writer = fork();
    if (writer < 0) return errno;
    if (writer == 0) {
        close(result[0]);
        auto answer = [&result](int error) {
            (void)!::write(result[1], &error, sizeof error);
            _exit(0);
        };
        std::string mounts = "/proc/" + std::to_string(child_) + "/ns/mnt";
        int ns = open(mounts.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNS) != 0) answer(errno);
        int rootFd = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        open_how how{};
        how.flags = O_WRONLY | O_CLOEXEC;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        std::string relative = devicePath.substr(1);
        // A ".." of a link is checked against every mount change on the
        // machine, which other sandboxes make all the time: EAGAIN says
        // to try again.
        int fd = -1;
        for (int attempt = 0; rootFd >= 0 && attempt < 1000; ++attempt) {
            fd = static_cast<int>(syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
            if (fd >= 0 || errno != EAGAIN) break;
        }
        if (fd < 0) answer(errno);
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        answer(n == static_cast<ssize_t>(bytes.size()) ? 0 : n < 0 ? errno : EIO);
    }
    close(result[1]);
    int error = EIO;
    if (read(result[0], &error, sizeof error) != sizeof error) error = EIO;
    close(result[0]);
    while (waitpid(writer, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
}

bool Session::sendUevent(const std::string& message, int times) {
    // Only ever inside the run's own network namespace.
    std::string theirs = "/proc/" + std::to_string(child_) + "/ns/net";
    if (namespaceInode(theirs) == 0 || namespaceInode(theirs) == namespaceInode("/proc/self/ns/net")) return false;
    pid_t sender = fork();
    if (sender < 0) return false;
    if (sender == 0) {
        int ns = open(theirs.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(1);
        int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        if (fd < 0) _exit(1);
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_groups = 1;  // the kernel's group; the kernel attaches our (root) credentials
        for (int i = 0; i < times; ++i) {
            ssize_t sent =
                sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (sent != static_cast<ssize_t>(message.size())) _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(sender, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Session::setService(const std::string& key, const std::string& value) {
    if (key.empty() || key.front() == '/' || key.find("..") != std::string::npos) return false;
    fs::path target = hostPath("/.sandbox/services/" + key);
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    // Replaced whole, so that a dump running meanwhile reads the old value or the new one.
    fs::path next = hostPath("/.sandbox/service.next");
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out << value;
        if (!out) return false;
    }
    return rename(next.c_str(), target.c_str()) == 0;
}

void Session::finish() {
    if (child_ == 0) return;
    if (alive(tool_)) {
        kill(tool_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (alive(tool_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Let the holder note the tool's status before it goes.
    auto noted = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto notedYet = [this] {
        struct stat st {};
        return stat(hostPath("/.sandbox/tool-status").c_str(), &st) == 0 && st.st_size > 0;
    };
    while (!alive(tool_) && !notedYet() && alive(holder_) && std::chrono::steady_clock::now() < noted)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first process of the pid namespace: everything in it ends with it.
    // Without one, every process of the run goes, whatever group it is in.
    if (alive(holder_)) {
        kill(holder_, SIGKILL);
    } else if (alive(child_)) {
        for (pid_t pid : descendantsOf(child_))
            if (pid != child_) kill(pid, SIGKILL);
    }
    for (pid_t helper : helpers_) {
        int status = 0;
        waitpid(helper, &status, 0);
    }
    helpers_.clear();
    child_ = 0;
}

}  // namespace sandbox
