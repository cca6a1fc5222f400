/*
 * Starts command lines through the platform shell and waits for them to end. Both entry points set
 * up WaitSignals before the spawn, keep it until waitFor returns, and hand its saved mask to
 * spawnShell. One returns the wait status; the other reads a line from a pipe and drops the
 * status.
 */
#include "shell.hpp"

#include "spawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// The mask is the caller's from before SIGCHLD was blocked; the child would otherwise inherit the
// block. posix_spawn returns its error and need not set errno.
pid_t spawnShell(const char* command, const posix_spawn_file_actions_t* actions, const sigset_t& mask) {
    SpawnAttributes attributes(mask);
    const char* shell = shellPath();
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, shell, actions, &attributes.attr, argv, environ) != 0) return -1;
    return pid;
}

// A caught signal may interrupt waitpid; giving up then would leave the child unreaped.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

const char* shellPath() {
    static constexpr const char* androidShell = "/system/bin/sh";
    return access(androidShell, X_OK) == 0 ? androidShell : "/bin/sh";
}

int runCommand(const char* command) {
    if (command == nullptr) return -1;
    std::fflush(nullptr);
    WaitSignals waiting;
    pid_t pid = spawnShell(command, nullptr, waiting.oldMask);
    if (pid < 0) return -1;
    return waitFor(pid);
}

bool readCommandLine(const char* command, char* buffer, std::size_t size) {
    if (command == nullptr || buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;

    std::fflush(nullptr);
    WaitSignals waiting;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = spawnShell(command, &actions, waiting.oldMask);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or read would never see the end of the output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }

    std::size_t used = 0;
    while (used + 1 < size) {
        ssize_t n = read(fds[0], buffer + used, size - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const void* lineFeed = std::memchr(buffer + used, '\n', static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
        if (lineFeed != nullptr) {
            // With "ab\ncd" read at once, the line feed is at 2, so used becomes 3 and "cd" is cut
            // off.
            used = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - buffer) + 1;
            break;
        }
    }
    buffer[used] = '\0';
    // Closing first lets a command that prints more than we read end on SIGPIPE.
    close(fds[0]);
    waitFor(pid);
    return used > 0;
}

}  // namespace platform
