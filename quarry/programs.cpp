#include "programs.hpp"

#include "files.hpp"
#include "platform/spawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quarry {
namespace {

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

ProgramRun runProgram(const char* path, std::initializer_list<const char*> args) {
    std::string unused;
    return runProgramCapturing(path, args, unused, 0);
}

namespace {

// Runs `path`; with a limit, what it writes to `stream` (1 or 2) is read into
// `kept`, and passed on to ours when `passOn`.
ProgramRun runReading(const char* path, std::initializer_list<const char*> args, int stream, bool passOn,
                      std::string& kept, std::size_t limit) {
    ProgramRun run;
    // posix_spawn tells a failed exec only where the child shares our memory
    // until it execs (not under qemu-user, which forks): ask first.
    if (access(path, X_OK) != 0) {
        run.error = errno;
        return run;
    }
    int pipeFds[2] = {-1, -1};
    bool capture = limit > 0;
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.error = errno;
        return run;
    }
    UniqueFd readEnd(pipeFds[0]);

    std::vector<char*> argv{const_cast<char*>(path)};
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);

    platform::WaitSignals waiting;
    platform::SpawnAttributes attributes(waiting.oldMask);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], stream);

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, path, &actions, &attributes.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) close(pipeFds[1]);
    if (error != 0) {
        run.error = error;
    } else {
        run.started = true;
        if (capture) {
            char buffer[4096];
            for (;;) {
                ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                if (passOn) {
                    for (ssize_t done = 0; done < n;) {
                        ssize_t wrote = write(stream, buffer + done, static_cast<std::size_t>(n - done));
                        if (wrote < 0 && errno == EINTR) continue;
                        if (wrote <= 0) break;
                        done += wrote;
                    }
                }
                std::size_t room = limit > kept.size() ? limit - kept.size() : 0;
                kept.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            }
        }
        run.status = waitFor(pid);
    }
    return run;
}

}  // namespace

ProgramRun runProgramCapturing(const char* path, std::initializer_list<const char*> args, std::string& out,
                               std::size_t limit) {
    return runReading(path, args, 1, false, out, limit);
}

ProgramRun runProgramTeeingErrors(const char* path, std::initializer_list<const char*> args, std::string& errors,
                                  std::size_t limit) {
    return runReading(path, args, 2, true, errors, limit);
}

std::string commandText(const char* path, std::initializer_list<const char*> args) {
    const char* slash = std::strrchr(path, '/');
    std::string text = slash != nullptr ? slash + 1 : path;
    for (const char* arg : args) text += std::string(" ") + arg;
    return text;
}

}  // namespace quarry
