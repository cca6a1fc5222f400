/*
 * Starts another program with posix_spawn, waits for it to end and tells how it went. The run
 * functions differ in which of the child's streams they list as Reading entries and whether those
 * are passed on; runReading does the work for all of them. It makes one pipe for each entry,
 * spawns, empties the pipes to their end, and only then reaps the child with waitFor. A stream
 * with no entry stays shared with ours. A failed start leaves `started` false and an errno in
 * `error`.
 */
#include "programs.hpp"

#include "files.hpp"
#include "platform/spawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quarry {
namespace {

int waitFor(pid_t pid) {
    int status = 0;
    // A handled signal may cut waitpid short with EINTR, which says nothing of the child, so the
    // wait goes on; another failure gives -1. A child ended by signal 9 gives 128 + 9 = 137.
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

// A standard stream of the program read through a pipe: kept (up to the
// limit) and, when `passOn`, written to ours as it comes.
struct Reading {
    int stream;  // 1 or 2
    bool passOn;
    std::string* kept;
    UniqueFd readEnd;
};

void passOnBytes(int fd, const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

ProgramRun runReading(const char* path, std::initializer_list<const char*> args, std::vector<Reading>& readings,
                      std::size_t limit) {
    ProgramRun run;
    // posix_spawn tells a failed exec only where the child shares our memory
    // until it execs (not under qemu-user, which forks): ask first.
    if (access(path, X_OK) != 0) {
        run.error = errno;
        return run;
    }
    std::vector<UniqueFd> writeEnds;
    for (Reading& reading : readings) {
        int pipeFds[2] = {-1, -1};
        // Close-on-exec keeps the pipe's own descriptors out of the program; the dup2 below makes
        // the copy at 1 or 2, which lacks that flag.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            run.error = errno;
            return run;
        }
        reading.readEnd = UniqueFd(pipeFds[0]);
        writeEnds.emplace_back(pipeFds[1]);
    }

    std::vector<char*> argv{const_cast<char*>(path)};
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);

    platform::WaitSignals waiting;
    platform::SpawnAttributes attributes(waiting.oldMask);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t i = 0; i < readings.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, writeEnds[i].get(), readings[i].stream);

    // Our buffered text must leave before the child writes, or its output could come out ahead of
    // lines we printed earlier.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, path, &actions, &attributes.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A pipe reads as ended only once no write end is open anywhere. Ours must go before the loop
    // below, or it would wait on after the child's exit.
    writeEnds.clear();
    if (error != 0) {
        run.error = error;
        return run;
    }
    run.started = true;
    std::vector<pollfd> open;
    for (const Reading& reading : readings) open.push_back({reading.readEnd.get(), POLLIN, 0});
    char buffer[4096];
    std::size_t ended = 0;
    while (ended < open.size()) {
        // The pipes are watched together: reading one to its end first could leave the child stuck
        // on the other, full one.
        if (poll(open.data(), open.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (open[i].fd < 0 || open[i].revents == 0) continue;
            ssize_t n = read(open[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open[i].fd = -1;  // poll passes over a negative descriptor
                ++ended;
                continue;
            }
            Reading& reading = readings[i];
            if (reading.passOn) passOnBytes(reading.stream, buffer, static_cast<std::size_t>(n));
            // Bytes past the limit are still read, only not kept, so a talkative child does not
            // stall on a full pipe. With a limit of 5000, a first read of 4096 leaves room for
            // 904, and a second is cut to that.
            std::size_t room = limit > reading.kept->size() ? limit - reading.kept->size() : 0;
            reading.kept->append(buffer, std::min(room, static_cast<std::size_t>(n)));
        }
    }
    run.status = waitFor(pid);
    return run;
}

}  // namespace

ProgramRun runProgramCapturing(const char* path, std::initializer_list<const char*> args, std::string& out,
                               std::size_t limit) {
    std::vector<Reading> readings;
    // A limit of 0 asks for no capture: the child then writes straight to our standard output.
    if (limit > 0) readings.push_back({1, false, &out, UniqueFd()});
    return runReading(path, args, readings, limit);
}

ProgramRun runProgramTeeing(const char* path, std::initializer_list<const char*> args, std::string& out,
                            std::string& errors, std::size_t limit) {
    std::vector<Reading> readings;
    readings.push_back({1, true, &out, UniqueFd()});
    readings.push_back({2, true, &errors, UniqueFd()});
    return runReading(path, args, readings, limit);
}

ProgramRun runProgramReading(const char* path, std::initializer_list<const char*> args, std::string& out,
                             std::string& errors, std::size_t limit) {
    std::vector<Reading> readings;
    readings.push_back({1, false, &out, UniqueFd()});
    readings.push_back({2, false, &errors, UniqueFd()});
    return runReading(path, args, readings, limit);
}

std::string commandText(const char* path, std::initializer_list<const char*> args) {
    const char* slash = std::strrchr(path, '/');
    std::string text = slash != nullptr ? slash + 1 : path;
    for (const char* arg : args) text += std::string(" ") + arg;
    return text;
}

}  // namespace quarry
