// Starting setprop, getprop and settings with an argument vector: a value is
// always one argument, whatever it holds (";", "$(...)", quotes, line feeds).
// Each is waited on for a bounded time: a tool that hangs (a settings
// service that never answers) is killed at the bound, never waited on forever.
#include "restore.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace restore {
namespace {

long long nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int statusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

// Reads the child's output until it closes it or the deadline passes; false
// at the deadline.
bool readUntilClosed(int fd, long long deadline, std::string& out, std::size_t cap) {
    char buffer[4096];
    for (;;) {
        long long left = deadline - nowMilliseconds();
        if (left <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return polled == 0 ? false : true;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        // A tool that prints without end is cut off at the cap.
        if (out.size() < cap) out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Waits for `pid` until the deadline (SIGCHLD is blocked, so it can be
// waited for with a timeout); false at the deadline.
bool waitUntil(pid_t pid, long long deadline, int& waitStatus) {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (;;) {
        pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) {
            waitStatus = 0;
            return true;
        }
        long long left = deadline - nowMilliseconds();
        if (left <= 0) return false;
        timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        sigtimedwait(&child, nullptr, &wait);
    }
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, int boundMilliseconds, std::size_t outputCap) {
    ProgramResult result;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;

    sigset_t child, previous;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &previous);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &previous);  // the program gets our mask as it was
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::fflush(stdout);
    pid_t pid = -1;
    int started = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (started == 0) {
        long long deadline = nowMilliseconds() + boundMilliseconds;
        int waitStatus = 0;
        if (readUntilClosed(out[0], deadline, result.out, outputCap) && waitUntil(pid, deadline, waitStatus)) {
            result.status = statusOf(waitStatus);
        } else {
            kill(pid, SIGKILL);
            while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            result.status = statusOf(waitStatus);
        }
    }
    close(out[0]);
    // A SIGCHLD of ours that came while blocked is spent here, not left pending.
    timespec none{0, 0};
    while (sigtimedwait(&child, nullptr, &none) > 0) {
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string whyItFailed(const ProgramResult& result, std::string_view program) {
    if (result.timedOut)
        return std::string(program) + " gave no answer within " + std::to_string(programBoundSeconds) +
               " s and was stopped";
    if (result.status < 0) return std::string(program) + " could not be started";
    // What a child that could not exec exits with, where the spawn itself
    // cannot tell (under qemu-user, which forks for posix_spawn).
    if (result.status == 127) return std::string(program) + " could not be started (status 127)";
    return std::string(program) + " failed (status " + std::to_string(result.status) + ")";
}

bool listProperties(std::map<std::string, std::string>& properties, std::string& error) {
    properties.clear();
    // Android's property area is at most a few hundred KiB.
    ProgramResult got = runProgram({"getprop"}, programBoundSeconds * 1000, 4 << 20);
    if (got.status != 0 || got.timedOut) {
        error = whyItFailed(got, "getprop");
        return false;
    }
    properties = parsePropertyListing(got.out);
    return true;
}

std::map<std::string, std::string> parsePropertyListing(std::string_view text) {
    std::map<std::string, std::string> properties;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A value of several lines goes on in lines of its own: its first is kept.
        std::size_t split = line.find("]: [");
        if (!line.starts_with('[') || split == std::string_view::npos) continue;
        std::string_view value = line.substr(split + 4);
        if (value.ends_with(']')) value.remove_suffix(1);
        properties.emplace(std::string(line.substr(1, split - 1)), std::string(value));
    }
    return properties;
}

std::string listedValue(const std::map<std::string, std::string>& properties, const std::string& name) {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
}

}  // namespace restore
