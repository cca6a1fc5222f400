#pragma once
// Starting a program as system() does: the parent's signal state while it
// waits, and the child's at its start. Shared by the platform shell and the
// tools that start programs by argument vector.
#include <csignal>
#include <spawn.h>

namespace platform {

// Signal state of the parent while a child runs, restored afterwards.
struct WaitSignals {
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
    sigset_t oldMask{};

    WaitSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInt);
        sigaction(SIGQUIT, &ignore, &oldQuit);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGCHLD);
        sigprocmask(SIG_BLOCK, &block, &oldMask);
    }
    ~WaitSignals() {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    }
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;
};

// The child starts with default SIGINT/SIGQUIT and the caller's own mask,
// as a child of system() does.
struct SpawnAttributes {
    posix_spawnattr_t attr{};

    explicit SpawnAttributes(const sigset_t& mask) {
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGQUIT);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &mask);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace platform
