#include "mode.hpp"

#include "log.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "records.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace quarry {

std::string modePath() { return std::string(confDirectory) + "/" + autoModeName; }

Mode readMode() {
    Mode mode;
    FileText file = readText(modePath().c_str(), 4096);
    if (!file.present) return mode;
    mode.on = valueOf(file.text, "mode") == "on";
    mode.held = valueOf(file.text, "held") == "1";
    // The debounce can be set (100 ms to 10 s) in the same file, by hand.
    if (std::optional<std::string> debounce = valueOf(file.text, "debounce_ms")) {
        char* end = nullptr;
        long value = std::strtol(debounce->c_str(), &end, 10);
        // The whole value has to be a number in range: "500" is taken, while "500ms" and "50"
        // leave the default in place.
        if (end != debounce->c_str() && *end == '\0' && value >= 100 && value <= 10000)
            mode.debounceMilliseconds = value;
    }
    return mode;
}

bool writeMode(const Mode& mode) {
    ensureDirectory(homeDirectory, 0755);
    ensureDirectory(confDirectory, 0755);
    std::string text = std::string("mode=") + (mode.on ? "on" : "off") + "\nheld=" + (mode.held ? "1" : "0") + "\n";
    // A debounce set by hand survives a rewrite if the caller passes on the Mode it got from
    // readMode; the default is left out of the file.
    if (mode.debounceMilliseconds != defaultDebounceMilliseconds)
        text += "debounce_ms=" + std::to_string(mode.debounceMilliseconds) + "\n";
    return platform::replaceWhole(modePath().c_str(), text.data(), text.size(), 0644);
}

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 400)) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? '?' : c;
    }
    return out;
}

void autoLog(const std::string& what) { logLine("auto: " + printable(what)); }

void writeState(DaemonState& state) {
    std::string text = "pid=" + std::to_string(getpid()) + "\nprofile=" + state.profile +
                       "\nrule=" + printable(state.rule) + "\nline=" + std::to_string(state.line) +
                       "\nreason=" + printable(state.reason) + "\nrules_error=" + printable(state.rulesError) +
                       "\nscreen=" + printable(state.screen) + "\nrules=" + (state.rules ? "on" : "off") +
                       "\nthermal=" + printable(state.thermal) + "\nheat=" + printable(state.heat) + "\n";
    if (text == state.written) return;
    ensureRunDirectory();
    if (platform::replaceWhole(autoStatePath, text.data(), text.size(), 0600, platform::Durability::Runtime))
        state.written = std::move(text);
}

// Opens the file without locking it: the flock is the caller's to take, and lasts while the
// descriptor stays open.
UniqueFd openLock() {
    ensureDirectory(homeDirectory, 0755);
    ensureRunDirectory();
    return UniqueFd(open(autoLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// The pid the running daemon wrote into its lock file; 0 when none runs.
pid_t runningDaemon() {
    UniqueFd fd(open(autoLockPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return 0;
    // The shared lock gained by this test goes when `fd` closes on return.
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return 0;  // nobody holds it
    if (errno != EWOULDBLOCK) return 0;
    char text[32] = {};
    ssize_t got = pread(fd.get(), text, sizeof text - 1, 0);
    if (got <= 0) return -1;
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// Stops a running daemon and waits (bounded) for the kernel to free its lock.
bool stopDaemon() {
    pid_t pid = runningDaemon();
    if (pid == 0) return true;
    if (pid > 0) kill(pid, SIGTERM);
    UniqueFd lock(open(autoLockPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!lock) return true;
    struct sigaction onAlarm {};
    onAlarm.sa_handler = [](int) {};  // only to end the wait with EINTR
    sigaction(SIGALRM, &onAlarm, nullptr);
    alarm(10);
    // Blocks until the holder lets go, even when its pid was unreadable and no signal was sent.
    // The handler is set without SA_RESTART, so after 10 seconds the alarm interrupts the call and
    // the result is false. A lock gained here is released on return.
    int locked = flock(lock.get(), LOCK_EX);
    alarm(0);
    return locked == 0;
}

}  // namespace quarry
