#pragma once
// The ordered effects of a run, read from the output of
// strace -f -qq -xx -s 4096 -e signal=none.
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct Effect {
    enum class Kind {
        Open,
        Read,
        Write,
        Close,
        Exec,
        Command,
        Pause,
        Sync,
        Sysinfo,
        ListDir,
        Stat,
        Access,
        Rename,
        Fsync,
        Chmod,
        Unlink,
        Spawn,
        Wait,
        Exit,
    };
    Kind kind;
    int pid = 0;
    std::string path;               // the file, directory or program concerned ("" when unknown)
    std::string flags;              // open flags as strace names them ("O_WRONLY|O_CLOEXEC")
    std::string data;               // bytes written, the command line, the rename target, a mode (an open's too)
    std::vector<std::string> argv;  // of an Exec
    long long result = 0;           // the call's return value
    long long offset = 0;           // a read's or write's file position, as far as the trace shows it
    std::string error;              // "EINVAL" when the call failed
    bool injected = false;          // the failure came from the sandbox, not the file system
    long long pauseMicroseconds = 0;
    double seconds = 0;  // time spent in the call, when traced with -T
    std::string name;    // the system call
};

struct Trace {
    std::vector<Effect> effects;
    int toolPid = 0;  // the process that ran the tool; 0 when it never started
    // Descriptors of the tool process still open at its exit, by path.
    std::vector<std::string> openAtExit;
};

// `toolPath` is the program (inside the root) whose execve starts the tool;
// what came before it (the chroot helper) is dropped.
Trace parseTrace(std::string_view text, const std::string& toolPath);

}  // namespace sandbox
