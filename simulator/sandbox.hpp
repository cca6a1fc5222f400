#pragma once
// The device sandbox: runs a real tool binary on a simulated device, inside a
// private mount namespace and a chroot, under strace, and reports what it did.
//
// The tool never sees this machine's /sys, /proc or /data: the root it runs in
// holds only the simulated device (plain files), a read-only view of the
// host's /usr for the shell, /dev/null, and stand-ins for Android's setprop,
// getprop, settings, service and dumpsys in /system/bin, where /system/bin/sh
// is the shell and /bin/sh does not exist.
#include "description/device.hpp"
#include "trace.hpp"

#include <functional>
#include <sys/types.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sandbox {

// The simulator runs devices written in the description format.
using description::Device;
using description::escape;
using description::formatDevice;
using description::loadDevice;
using description::Memory;
using description::Node;
using description::NodeType;
using description::parseDevice;
using description::Tree;
using description::unescape;
using description::withEndLine;

struct Fault {
    enum class Kind {
        OpenError,     // opening `path` fails with `error` ("EACCES")
        WriteError,    // write(2) on `path` fails with `error` ("EINVAL")
        PartialWrite,  // write(2) on `path` returns `retval` without writing
        FsyncError,    // fsync(2) on `path` fails with `error`
        SysinfoError,  // sysinfo(2) fails with `error` (also over the device's memory figures)
        ReadOnly,      // `path` is a read-only bind mount: opening it for writing gives EROFS
        Delay,         // every `call` ("fsync") of every process returns only after `delayMicroseconds`
        Killed,        // a write(2) on `path` kills its writer by SIGKILL before it writes (a low-memory kill)
    };
    Kind kind;
    std::string path = {};  // device path
    std::string error = "EIO";
    int retval = 0;
    std::string call = {};
    long long delayMicroseconds = 0;
};

class Session;

struct RunOptions {
    std::string tool;               // host path of the binary
    std::vector<std::string> args;  // its arguments
    std::string invokeAs;           // path inside the root to run it from; default /.sandbox/bin/<name>
    std::string emulator;           // host path of a static qemu-user binary for a device build's tool
    // A static qemu-user binary (host path) the run registers in a binfmt_misc
    // of its own (a user namespace with only root mapped, Linux 6.7 and
    // later) for the device build's binaries, so that the tool, or a script
    // run as the tool, can start device binaries itself (quarry starting
    // thorq). The machine's own binfmt_misc is never touched. Not with
    // `unprivileged`.
    std::string deviceBinfmt;
    std::string shell = "/usr/bin/dash";  // what /system/bin/sh is: dash, or mksh as on Android
    bool unprivileged = false;            // run as uid/gid 1000
    std::vector<Fault> faults;
    std::map<std::string, int> toolStatus;  // a stand-in tool ("setprop") and the status it exits with
    std::set<std::string> missingTools;     // stand-ins left out of /system/bin ("getprop", "sh")
    std::set<std::string> hangingTools;     // stand-ins that never answer (they sleep until killed)
    bool mergeOutput = false;               // standard output and error into one stream (`out`)
    // Two runs of the tool, with the same arguments, started at once. Both
    // write to `out`/`err`; the exit status is the first's when it failed,
    // else the second's; `trace.toolPid` is the first's.
    bool twoRunsAtOnce = false;
    int timeoutSeconds = 60;
    // Full: every process traced (the effects above). ToolOnly: only the tool
    // process, with each call's duration, so its children run at full speed
    // (command lines, which its children exec, are then not seen).
    // None: no tracer at all, for timing. Full runs the tool as pid 1 of a
    // pid namespace of its own, so names it makes from its pid are the same
    // on every run; the others leave it a pid of the host's. In every mode a
    // process the tool leaves behind (a daemon it detached) ends with the run.
    enum class Tracing { Full, ToolOnly, None } tracing = Tracing::Full;
    // Directories whose listing order (readdir's, unsorted) to report afterwards.
    std::vector<std::string> listDirectories;
    // A tool that keeps running (a daemon): called once the tool has started,
    // while it runs, to act on the device as the system would. The run gets
    // a network namespace of its own and a pid namespace whose first process
    // only waits for the tool; when this returns, a tool still running gets
    // SIGTERM (then SIGKILL after 5 s), and everything left in the sandbox ends.
    std::function<void(Session&)> whileRunning;
};

// A sandbox kept up while its tool runs (RunOptions::whileRunning).
class Session {
public:
    Session(std::string root, std::string work, pid_t child);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The device's root on the host: the device's files are under it.
    const std::string& root() const { return root_; }
    std::string hostPath(const std::string& devicePath) const;
    // The tool's process, as the host numbers it; 0 once it has ended.
    pid_t toolPid() const;

    struct Program {
        int status = -1;  // its exit status; -1 when it did not exit normally
        std::string out, err;
    };
    // Runs a program inside the sandbox (its mounts, network and pids,
    // chrooted into the device), untraced, and waits for it.
    Program exec(const std::vector<std::string>& argv, int timeoutSeconds = 30);
    // Starts one in a process group of its own and returns at once with the
    // group's id as the host numbers it.
    pid_t spawn(const std::vector<std::string>& argv);
    // Writes `bytes` to a device file as a process of the phone does (a HAL
    // writing the backlight): one open without truncation and one write, in
    // the sandbox's own mounts, so a kernel file takes it through the
    // kernel-file server and a watcher's inotify sees it, as neither does for
    // a write to the host path. Links resolve inside the device. The write's
    // errno, 0 when it was taken whole.
    int write(const std::string& devicePath, const std::string& bytes);
    // Sends `message` (`times` over, at once) on the uevent netlink group from
    // a root process inside the sandbox's own network namespace (never this
    // machine's).
    bool sendUevent(const std::string& message, int times = 1);
    // Changes what one of Android's services holds ("power/wakefulness" to
    // "Dozing"), as the service itself changes it: the next dump of it shows
    // the new value, and nothing else hears of it. False when it cannot be written.
    bool setService(const std::string& key, const std::string& value);

    // Internal: ends the tool and the sandbox's processes.
    void finish();

private:
    pid_t startInside(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
                      bool ownGroup, pid_t* programPid);
    std::string root_, work_;
    pid_t child_ = 0;    // the run's child: strace or unshare
    pid_t starter_ = 0;  // unshare, whose children are in the pid namespace
    pid_t holder_ = 0;   // the first process of the pid namespace
    pid_t tool_ = 0;
    std::vector<pid_t> helpers_;
    int runs_ = 0;
};

struct RunResult {
    int exitStatus = -1;  // the tool's; -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
    Trace trace;
    Device before;
    Device after;
    std::vector<std::string> calls;  // each stand-in call: the tool's name and arguments, tab-separated
    std::map<std::string, std::vector<std::string>> listings;  // of RunOptions::listDirectories
    // Measured from outside: wall time from start to exit, the tool process's
    // own CPU time (its scheduler run time), the CPU time of the tool and all
    // it waited for (user + system), and its peak resident set, sampled every
    // millisecond (meaningful with Tracing::None, where the tool is our child).
    double wallSeconds = 0;
    double toolCpuSeconds = 0;
    double totalCpuSeconds = 0;
    long peakRssKiB = 0;
    // The output of a sanitized tool that holds a sanitizer's report ("" when
    // there is none).
    std::string sanitizerReport;

    // Every write to a file of the device (/sys, /proc, /data), by any process,
    // in order, as "path=bytes".
    std::vector<std::string> writes() const;
    std::vector<std::string> writesUnder(const std::string& prefix) const;
    // Each command line handed to the shell with sh -c, in order.
    std::vector<std::string> commands() const;
    // Each pause of the tool process, in microseconds.
    std::vector<long long> pauses() const;
    // The effects of the tool process itself, of one kind.
    std::vector<Effect> toolEffects(Effect::Kind kind) const;
    // Device files that differ before and after, as "path: before -> after".
    std::vector<std::string> changes() const;
};

// The status a program running the tool for a user exits with: the tool's own,
// 124 when it ran out of time (as timeout(1) says it), 1 when a signal ended it.
int exitCode(const RunResult& result);

// The device after a run as a phone would show it. The kernel files under
// /sys and /proc already hold what the kernel shows, as the kernel-file
// server answered for them during the run; a cgroup hierarchy's file, left
// plain, shows the last value written to it (with a line feed). A file the
// run created, or whose name it unlinked or renamed (a link renamed over is
// replaced, its target kept), is shown as the run left it, and so is every
// file under /data, a real file system on the phone (a log appended to keeps
// its lines).
Device kernelView(const RunResult& result);

// Walks the device writes of a run in order, each with the value the phone
// showed in that file just before it (nullptr for a file the run created or
// whose name it replaced).
void walkShownFiles(const RunResult& result, const std::function<void(const Effect&, const std::string*)>& onWrite);

// Each node that differs, as "path: before -> after" ("\"value\"", "-> target",
// "(directory)", "(absent)").
std::vector<std::string> changesBetween(const Device& before, const Device& after);

// Runs the tool on `device`. Throws std::runtime_error when the sandbox
// itself cannot be set up (not root, strace missing).
// A device that states its memory answers the tool's sysinfo(2) with those
// figures (and shows them in /proc/meminfo, unless it has one of its own),
// under qemu-user too, which converts them for its guest: a 32-bit guest gets
// each figure cut to 32 bits, as qemu does. The figures reach only traced
// calls: untraced (Tracing::None), or under a fault narrowed to one path,
// the tool gets this machine's.
RunResult run(const Device& device, const RunOptions& options);

// Whether this process can build sandboxes (root, with strace and dash).
// mksh, Android's own shell, is optional: see hasShell.
bool available(std::string* why = nullptr);
bool hasShell(const std::string& shell);

}  // namespace sandbox
