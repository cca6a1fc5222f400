// The automatic mode: `quarry auto on|off|run`, the daemon's event loop, and
// what the status shows of it.
//
// The daemon sleeps in one epoll_wait. It wakes for a write to a cgroup file
// the activity manager moves apps through (inotify IN_MODIFY), for a rename or
// write in the folders of the rules, of the mode file and of packages.list, for
// a power_supply uevent, for SIGTERM, and for its debounce timer, which is
// armed only while a change is pending. Every event only means "read again":
// none is counted, since inotify merges identical unread events.
#include "auto.hpp"
#include "lock.hpp"

#include "choice.hpp"
#include "description.hpp"
#include "files.hpp"
#include "foreground.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "power.hpp"
#include "profile.hpp"
#include "records.hpp"
#include "rules.hpp"
#include "soc.hpp"
#include "sysfs.hpp"
#include "uevent.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quarry {
namespace {

// A change must hold this long before a switch, so that app transitions and
// the launcher do not flap the profile; a stream of changes is decided at the
// latest after the cap.
constexpr long defaultDebounceMilliseconds = 1000;
constexpr long debounceCapMilliseconds = 4000;
// Where the uevent socket cannot be opened, and only while a rule reads the
// power supplies.
constexpr long powerPollMilliseconds = 60000;

constexpr const char* modeName = "auto";
constexpr const char* statePath = "/data/Thornquarry/.run/auto.state";
constexpr const char* getpropPath = "/system/bin/getprop";
constexpr const char* settingsPath = "/system/bin/settings";
constexpr const char* setpropPath = "/system/bin/setprop";
constexpr std::size_t logCap = 256 * 1024;

std::string modePath() { return std::string(confDirectory) + "/" + modeName; }

// ---- small files -----------------------------------------------------------

struct Mode {
    bool on = false;
    bool held = false;
    long debounceMilliseconds = defaultDebounceMilliseconds;
};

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
        if (end != debounce->c_str() && *end == '\0' && value >= 100 && value <= 10000)
            mode.debounceMilliseconds = value;
    }
    return mode;
}

bool writeMode(const Mode& mode) {
    ensureDirectory(homeDirectory, 0755);
    ensureDirectory(confDirectory, 0755);
    std::string text = std::string("mode=") + (mode.on ? "on" : "off") + "\nheld=" + (mode.held ? "1" : "0") + "\n";
    if (mode.debounceMilliseconds != defaultDebounceMilliseconds)
        text += "debounce_ms=" + std::to_string(mode.debounceMilliseconds) + "\n";
    return platform::replaceWhole(modePath().c_str(), text.data(), text.size(), 0644);
}

// Log text never carries raw bytes from outside: control bytes become '?'.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 400)) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? '?' : c;
    }
    return out;
}

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "?";
    if (gmtime_r(&now, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// One line per event worth keeping; the file is capped, keeping the newest lines.
void logLine(const std::string& what) {
    std::string line = utcNow() + " auto: " + printable(what) + "\n";
    struct stat st {};
    if (stat(logPath, &st) == 0 && static_cast<std::size_t>(st.st_size) + line.size() > logCap) {
        FileText old = readText(logPath, logCap);
        std::string kept = old.text.substr(old.text.size() / 2);
        std::size_t feed = kept.find('\n');
        kept = feed == std::string::npos ? std::string() : kept.substr(feed + 1);
        kept += line;
        platform::replaceWhole(logPath, kept.data(), kept.size(), 0644);
        return;
    }
    UniqueFd fd(open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd) {
        ssize_t ignored = write(fd.get(), line.data(), line.size());
        (void)ignored;
    }
}

struct DaemonState {
    long decisions = 0;   // decisions made since the start
    std::string profile;  // in force by our doing; "" before the first switch
    std::string rule;
    int line = 0;
    std::string reason;
    std::string rulesError;  // the last refusal of the rules file; "" once good rules are read
};

void writeState(const DaemonState& state) {
    std::string text = "pid=" + std::to_string(getpid()) + "\ndecisions=" + std::to_string(state.decisions) +
                       "\nprofile=" + state.profile + "\nrule=" + printable(state.rule) +
                       "\nline=" + std::to_string(state.line) + "\nreason=" + printable(state.reason) +
                       "\nrules_error=" + printable(state.rulesError) + "\n";
    ensureRunDirectory();
    platform::replaceWhole(statePath, text.data(), text.size(), 0600);
}

// ---- the single instance ---------------------------------------------------

UniqueFd openLock() {
    ensureDirectory(homeDirectory, 0755);
    ensureRunDirectory();
    return UniqueFd(open(autoLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// The pid the running daemon wrote into its lock file; 0 when none runs.
pid_t runningDaemon() {
    UniqueFd fd(open(autoLockPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return 0;
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return 0;  // nobody holds it
    if (errno != EWOULDBLOCK) return 0;
    char text[32] = {};
    ssize_t got = pread(fd.get(), text, sizeof text - 1, 0);
    if (got <= 0) return -1;
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// ---- programs --------------------------------------------------------------

// Runs a program with an argument vector (no shell) and returns its standard
// output, at most `limit` bytes; nullopt when it could not be started.
std::optional<std::string> programOutput(std::vector<const char*> argv, std::size_t limit) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    argv.push_back(nullptr);
    pid_t child = 0;
    int error = posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd = UniqueFd();
    if (error != 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out.size() < limit) out.append(buffer, std::min(static_cast<std::size_t>(got), limit - out.size()));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

// Every property in force, from one `getprop` listing ("[name]: [value]").
std::map<std::string, std::string> propertiesInForce(bool& known) {
    std::map<std::string, std::string> properties;
    std::optional<std::string> listing = programOutput({getpropPath}, 1024 * 1024);
    known = listing.has_value() && !listing->empty();
    if (!known) return properties;
    std::size_t start = 0;
    while (start < listing->size()) {
        std::size_t end = listing->find('\n', start);
        if (end == std::string::npos) end = listing->size();
        std::string_view line(listing->data() + start, end - start);
        start = end + 1;
        std::size_t split = line.find("]: [");
        if (!line.starts_with('[') || split == std::string_view::npos || !line.ends_with(']')) continue;
        properties.emplace(std::string(line.substr(1, split - 1)),
                           std::string(line.substr(split + 4, line.size() - split - 5)));
    }
    return properties;
}

// setprop started directly with its argument vector: no shell per property,
// and a value is only ever data.
void setPropertyDirectly(const char* name, const char* value) { programOutput({setpropPath, name, value}, 4096); }

std::string currentKeyboard() {
    std::optional<std::string> setting = programOutput({settingsPath, "get", "secure", "default_input_method"}, 4096);
    return setting ? keyboardPackage(*setting) : std::string();
}

// ---- leaving the starter ---------------------------------------------------

// The groups a daemon belongs in: Android ends an app by killing its process
// group and every process of its cgroups, so a daemon started from the
// manager app's root shell must leave them.
constexpr const char* homeGroups[] = {
    "/dev/cpuset/system-background/cgroup.procs",
    "/dev/cpuctl/cgroup.procs",
    "/dev/stune/cgroup.procs",
    "/sys/fs/cgroup/cgroup.procs",
};

void leaveStartersGroups() {
    char pid[24];
    std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    for (const char* path : homeGroups) {
        UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
        if (!fd) continue;
        ssize_t ignored = write(fd.get(), pid, std::strlen(pid));
        (void)ignored;
    }
}

void closeInheritedDescriptors(int keep) {
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) {
        if (fd != keep) close(fd);
    }
}

// ---- the daemon ------------------------------------------------------------

long long boottimeMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void armTimer(int fd, long milliseconds) {
    itimerspec when{};
    when.it_value.tv_sec = milliseconds / 1000;
    when.it_value.tv_nsec = (milliseconds % 1000) * 1000000;
    if (milliseconds > 0 && when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    timerfd_settime(fd, 0, &when, nullptr);
}

void disarmTimer(int fd) {
    itimerspec never{};
    timerfd_settime(fd, 0, &never, nullptr);
}

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class Daemon {
public:
    explicit Daemon(std::vector<Rule> rules) : evaluator_(std::move(rules)) {}
    int run(int readyFd);

private:
    bool setUp();
    void reloadRules();
    void reloadPackages();
    void watchGroups();
    void openPowerEvents();
    void onInotify();
    void onUevent();
    void changePending();
    void decide();
    void switchTo(thorq::TuningProfile profile, const Decision& decision);

    RuleEvaluator evaluator_;
    Mode mode_;
    thorq::SocType soc_ = thorq::SOC_UNKNOWN;
    TopAppSearch topApp_;
    Packages packages_;
    std::string keyboard_;
    Situation situation_;
    Foreground lastForeground_;
    DaemonState state_;

    void pollForegroundIfNeeded();

    UniqueFd epoll_, inotify_, uevents_, signals_, debounce_, powerPoll_, foregroundPoll_;
    int confWatch_ = -1, packagesWatch_ = -1;
    std::map<int, std::string> groupWatches_;
    bool foregroundDirty_ = true, powerDirty_ = true;
    long long pendingSince_ = -1;
    bool stop_ = false;
};

bool addToEpoll(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool Daemon::setUp() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, signal);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signals_ = UniqueFd(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    epoll_ = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
    inotify_ = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Timers on CLOCK_BOOTTIME: a phone asleep still counts the time.
    debounce_ = UniqueFd(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!signals_ || !epoll_ || !inotify_ || !debounce_) return false;
    addToEpoll(epoll_.get(), signals_.get());
    addToEpoll(epoll_.get(), inotify_.get());
    addToEpoll(epoll_.get(), debounce_.get());

    // Editors and our own whole-file replace swap a file by rename, which
    // ends a watch on the file itself: watch the folders for the names.
    constexpr std::uint32_t nameEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
    confWatch_ = inotify_add_watch(inotify_.get(), confDirectory, nameEvents);
    packagesWatch_ = inotify_add_watch(inotify_.get(), directoryOf(packagesListPath).c_str(), nameEvents);
    watchGroups();
    openPowerEvents();

    soc_ = thorq::detectSoc();
    reloadPackages();
    mode_ = readMode();
    return true;
}

void Daemon::watchGroups() {
    topApp_ = findTopAppGroup();
    if (!topApp_.found) {
        logLine(
            "no top-app group (cpuset, cgroup v2, cpuctl, stune): apps found by their oom_score_adj every 10 s, "
            "while an app rule needs them; the screen off is not seen");
        pollForegroundIfNeeded();
        return;
    }
    for (const std::string& file : topApp_.group.watch) {
        int watch = inotify_add_watch(inotify_.get(), file.c_str(), IN_MODIFY);
        if (watch >= 0) groupWatches_[watch] = file;
    }
}

void Daemon::pollForegroundIfNeeded() {
    if (topApp_.found) return;
    if (!evaluator_.needsForeground()) {
        foregroundPoll_ = UniqueFd();
        return;
    }
    if (foregroundPoll_) return;
    foregroundPoll_ = UniqueFd(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!foregroundPoll_) return;
    itimerspec every{};
    every.it_value.tv_sec = every.it_interval.tv_sec = oomPollMilliseconds / 1000;
    timerfd_settime(foregroundPoll_.get(), 0, &every, nullptr);
    addToEpoll(epoll_.get(), foregroundPoll_.get());
}

void Daemon::openPowerEvents() {
    bool needed = evaluator_.needsPower();
    if (!needed) {
        uevents_ = UniqueFd();
        powerPoll_ = UniqueFd();
        return;
    }
    if (uevents_ || powerPoll_) return;
    uevents_ = openPowerSupplyEvents();
    if (uevents_) {
        addToEpoll(epoll_.get(), uevents_.get());
        return;
    }
    logLine(std::string("no uevent socket (") + std::strerror(errno) + "): reading the power supplies every 60 s");
    powerPoll_ = UniqueFd(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!powerPoll_) return;
    itimerspec every{};
    every.it_value.tv_sec = every.it_interval.tv_sec = powerPollMilliseconds / 1000;
    timerfd_settime(powerPoll_.get(), 0, &every, nullptr);
    addToEpoll(epoll_.get(), powerPoll_.get());
}

void Daemon::reloadRules() {
    FileText file = readText(rulesPath, maxRulesBytes + 1);
    if (!file.present) {
        state_.rulesError = "rules: " + std::string(rulesPath) + " cannot be read (" + std::strerror(file.error) + ")";
        logLine(state_.rulesError + ": keeping the last good rules");
        return;
    }
    ParsedRules parsed = parseRules(file.text);
    if (!parsed.error.empty()) {
        state_.rulesError = parsed.error;
        logLine(parsed.error + ": keeping the last good rules");
        return;
    }
    state_.rulesError.clear();
    logLine("rules: " + std::to_string(parsed.rules.size()) + " rules read");
    evaluator_ = RuleEvaluator(std::move(parsed.rules));
    openPowerEvents();
    pollForegroundIfNeeded();
    powerDirty_ = true;
}

void Daemon::reloadPackages() {
    Packages packages = readPackages();
    if (packages.read) packages_ = std::move(packages);
    keyboard_ = currentKeyboard();
}

void Daemon::changePending() {
    long long now = boottimeMilliseconds();
    if (pendingSince_ < 0) pendingSince_ = now;
    // Trailing: the change must hold a whole debounce, up to the cap.
    long wait = mode_.debounceMilliseconds;
    long long capAt = pendingSince_ + std::max(debounceCapMilliseconds, 2 * mode_.debounceMilliseconds);
    if (now + wait > capAt) wait = static_cast<long>(capAt > now ? capAt - now : 0);
    armTimer(debounce_.get(), wait);
}

void Daemon::onInotify() {
    alignas(inotify_event) char buffer[4096];
    bool rules = false, packages = false, modeFile = false;
    while (true) {
        ssize_t got = read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        for (char* at = buffer; at < buffer + got;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            std::string name = event->len > 0 ? event->name : "";
            if (event->mask & IN_Q_OVERFLOW) {
                rules = packages = modeFile = foregroundDirty_ = true;
            } else if (event->wd == confWatch_) {
                rules = rules || name == nameOf(rulesPath);
                modeFile = modeFile || name == modeName || name == nameOf(choicePath);
            } else if (event->wd == packagesWatch_) {
                packages = packages || name == nameOf(packagesListPath);
            } else if (groupWatches_.contains(event->wd)) {
                foregroundDirty_ = true;
            }
        }
    }
    if (packages) {
        reloadPackages();
        foregroundDirty_ = true;
    }
    if (rules) reloadRules();
    if (modeFile) {
        Mode mode = readMode();
        if (!mode.on) {
            logLine("the mode is off: stopping");
            stop_ = true;
            return;
        }
        if (mode.held != mode_.held) logLine(mode.held ? "the user holds a profile: rules paused" : "rules resumed");
        mode_ = mode;
        if (!mode_.held) state_.profile.clear();  // the user's apply may have changed anything
    }
    if (rules || modeFile) {
        decide();
        return;
    }
    if (foregroundDirty_) changePending();
}

void Daemon::onUevent() {
    bool changed = false;
    while (true) {
        UeventRead read = readUevent(uevents_.get());
        if (read == UeventRead::Empty || read == UeventRead::Failed) break;
        if (read == UeventRead::Overflow) {
            logLine("uevents lost (ENOBUFS): reading every power supply again");
            changed = true;
        }
        if (read == UeventRead::PowerSupply) changed = true;
    }
    if (changed) {
        powerDirty_ = true;
        changePending();
    }
}

void Daemon::decide() {
    disarmTimer(debounce_.get());
    pendingSince_ = -1;
    if (foregroundDirty_ && topApp_.found) {
        Foreground foreground = readForeground(topApp_.group, packages_, keyboard_);
        if (foreground.gone > 0 && foreground.gone != foreground.processes)
            logLine(std::to_string(foreground.gone) + " of the listed processes exited while being read");
        if (foreground.apps()) {
            situation_.foreground = foreground.packages;
            situation_.screenOff = false;
        } else if (foreground.systemUi) {
            // The shade or the keyguard over the app: hold the decision.
        } else if (foreground.readable) {
            situation_.foreground.clear();
            situation_.screenOff = true;
        }
        lastForeground_ = std::move(foreground);
    } else if (foregroundDirty_ && foregroundPoll_) {
        Foreground foreground = readForegroundByOomScore(packages_, keyboard_);
        situation_.foreground = foreground.packages;
    }
    foregroundDirty_ = false;
    if (powerDirty_ && evaluator_.needsPower()) {
        Power power = readPower();
        situation_.charging = power.charging;
        situation_.batteryLevel = power.level;
        situation_.tempTenths = power.tempTenths;
    }
    powerDirty_ = false;
    ++state_.decisions;

    if (mode_.held) {
        state_.rule.clear();
        state_.line = 0;
        state_.reason = "the user holds a profile (quarry use); quarry auto on resumes the rules";
        writeState(state_);
        return;
    }
    Decision decision = evaluator_.decide(situation_);
    std::optional<thorq::TuningProfile> profile;
    if (decision.rule != nullptr) {
        profile = decision.rule->profile;
    } else {
        ChoiceFile choice = readChoice(choicePath);
        if (const Profile* kept = findProfile(choice.choice.profile)) {
            profile = profileFromWord(kept->name);
        } else {
            profile = thorq::PROFILE_DAYTODAY;
            decision.reason += " (none kept: daytoday)";
        }
    }
    state_.rule = decision.rule != nullptr ? decision.rule->text : "";
    state_.line = decision.rule != nullptr ? decision.rule->line : 0;
    state_.reason = decision.reason;
    bool switching = state_.profile != profileWord(*profile);
    // A switch is a changing run like quarry use: it goes under the same lock,
    // and a user's choice made meanwhile wins (its hold is written before
    // that run lets go of the lock).
    RunLock lock;
    bool waited = false;
    if (switching && lock.acquire(waited)) {
        Mode mode = readMode();
        if (mode.held && !mode_.held) {
            logLine("the user holds a profile: rules paused");
            mode_ = mode;
            state_.rule.clear();
            state_.line = 0;
            state_.reason = "the user holds a profile (quarry use); quarry auto on resumes the rules";
            writeState(state_);
            return;
        }
    }
    if (switching) switchTo(*profile, decision);
    writeState(state_);
    if (switching) updateDescription();
}

// A profile applied by difference through the tuner's own tables: only the
// values that differ from those in force, no sync, no cache drop. A failed
// pass is tried once more; the second writes only what still differs.
thorq::DifferenceReport applyByDifference(thorq::SocType soc, thorq::TuningProfile profile) {
    thorq::DifferenceReport report;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Listed only once the kernel files are written (they go first), so
        // that the program start does not delay them.
        bool listed = false, known = false;
        std::map<std::string, std::string> properties;
        std::vector<thorq::PlannedWrite> plan = thorq::planProfile(soc, profile);
        thorq::PropertyInForce inForce = [&](const std::string& name) -> const std::string* {
            if (!listed) {
                properties = propertiesInForce(known);
                listed = true;
            }
            if (!known) return nullptr;
            auto it = properties.find(name);
            static const std::string unset;
            return it == properties.end() ? &unset : &it->second;
        };
        thorq::DifferenceReport pass = thorq::applyDifferences(plan, inForce, setPropertyDirectly);
        report.written += pass.written;
        report.propertiesSet += pass.propertiesSet;
        report.refused = pass.refused;
        if (pass.refused == 0) break;
    }
    return report;
}

std::string counts(const thorq::DifferenceReport& report) {
    return std::to_string(report.written) + " written, " + std::to_string(report.refused) + " refused, " +
           std::to_string(report.propertiesSet) + " properties set";
}

void Daemon::switchTo(thorq::TuningProfile profile, const Decision& decision) {
    std::string rule = decision.rule != nullptr
                           ? "line " + std::to_string(decision.rule->line) + " \"" + decision.rule->text + "\""
                           : "no rule";
    std::string word = profileWord(profile);
    thorq::DifferenceReport report = applyByDifference(soc_, profile);
    logLine("switched to " + word + " (" + rule + ": " + decision.reason + "): " + counts(report));
    state_.profile = word;
    writeLastApply({static_cast<std::int64_t>(std::time(nullptr)), word, "auto", report.refused == 0 ? 0 : 1});
}

int Daemon::run(int readyFd) {
    auto ready = [&readyFd](const std::string& message) {
        if (readyFd < 0) return;
        ssize_t ignored = write(readyFd, message.data(), message.size());
        (void)ignored;
        close(readyFd);
        readyFd = -1;
    };
    if (!setUp()) {
        ready(std::string("quarry: auto cannot start: ") + std::strerror(errno) + "\n");
        return 1;
    }
    logLine("started (pid " + std::to_string(getpid()) + ", " +
            (topApp_.found ? topApp_.group.kind + " top-app" : std::string("no top-app group")) + ", " +
            (uevents_ ? "power uevents" : (powerPoll_ ? "power read every 60 s" : "power not needed")) + ")");
    ready("");
    decide();
    epoll_event events[8];
    while (!stop_) {
        int count = epoll_wait(epoll_.get(), events, 8, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            logLine(std::string("epoll_wait failed: ") + std::strerror(errno));
            return 1;
        }
        for (int i = 0; i < count && !stop_; ++i) {
            int fd = events[i].data.fd;
            if (fd == signals_.get()) {
                signalfd_siginfo info{};
                while (read(signals_.get(), &info, sizeof info) == sizeof info) {
                    logLine(std::string("stopping on ") + strsignal(static_cast<int>(info.ssi_signo)));
                    stop_ = true;
                }
            } else if (fd == inotify_.get()) {
                onInotify();
            } else if (uevents_ && fd == uevents_.get()) {
                onUevent();
            } else if (fd == debounce_.get()) {
                std::uint64_t expirations = 0;
                ssize_t ignored = read(debounce_.get(), &expirations, sizeof expirations);
                (void)ignored;
                decide();
            } else if (foregroundPoll_ && fd == foregroundPoll_.get()) {
                std::uint64_t expirations = 0;
                ssize_t ignored = read(foregroundPoll_.get(), &expirations, sizeof expirations);
                (void)ignored;
                foregroundDirty_ = true;
                decide();
            } else if (powerPoll_ && fd == powerPoll_.get()) {
                std::uint64_t expirations = 0;
                ssize_t ignored = read(powerPoll_.get(), &expirations, sizeof expirations);
                (void)ignored;
                powerDirty_ = true;
                decide();
            }
        }
    }
    return 0;
}

// ---- commands --------------------------------------------------------------

std::optional<std::vector<Rule>> readRulesOrSay() {
    FileText file = readText(rulesPath, maxRulesBytes + 1);
    if (!file.present) {
        if (file.error == ENOENT) {
            std::fprintf(stderr, "quarry: no rules: write them to %s (one rule a line)\n", rulesPath);
        } else {
            std::fprintf(stderr, "quarry: cannot read %s: %s\n", rulesPath, std::strerror(file.error));
        }
        return std::nullopt;
    }
    ParsedRules parsed = parseRules(file.text);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "quarry: %s\n", parsed.error.c_str());
        return std::nullopt;
    }
    return parsed.rules;
}

// Takes the lock and runs the daemon; `readyFd` hears "" once it runs, or why not.
int runLocked(std::vector<Rule> rules, int readyFd) {
    UniqueFd lock = openLock();
    if (!lock || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        pid_t pid = runningDaemon();
        std::string message = "quarry: auto is already running (pid " + std::to_string(pid) + ")\n";
        if (readyFd >= 0) {
            ssize_t ignored = write(readyFd, message.data(), message.size());
            (void)ignored;
        } else {
            std::fputs(message.c_str(), stderr);
        }
        return 1;
    }
    char pid[24];
    int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(lock.get(), 0) == 0) {
        ssize_t ignored = pwrite(lock.get(), pid, static_cast<std::size_t>(length), 0);
        (void)ignored;
    }
    Daemon daemon(std::move(rules));
    int status = daemon.run(readyFd);
    unlink(statePath);
    return status;
}

// Detaches fully, whoever started us: double fork and setsid, standard input
// from /dev/null, inherited descriptors closed, chdir /, out of the starter's
// cgroups. Returns in the starter with what the daemon said.
int startDetached(std::vector<Rule> rules) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
    std::fflush(nullptr);
    pid_t first = fork();
    if (first < 0) return 1;
    if (first == 0) {
        close(pipeFds[0]);
        setsid();
        pid_t second = fork();
        if (second != 0) _exit(second < 0 ? 1 : 0);
        closeInheritedDescriptors(pipeFds[1]);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        if (chdir("/") != 0) _exit(1);
        umask(022);
        signal(SIGHUP, SIG_IGN);
        leaveStartersGroups();
        _exit(runLocked(std::move(rules), pipeFds[1]));
    }
    close(pipeFds[1]);
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    std::string said;
    char buffer[256];
    while (true) {
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    if (!said.empty()) std::fputs(said.c_str(), stderr);
    return said.empty() ? 0 : 1;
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
    int locked = flock(lock.get(), LOCK_EX);
    alarm(0);
    return locked == 0;
}

int autoOn() {
    std::optional<std::vector<Rule>> rules = readRulesOrSay();
    if (!rules) return 1;
    Mode mode = readMode();
    mode.on = true;
    mode.held = false;
    if (!writeMode(mode)) {
        std::fprintf(stderr, "quarry: cannot write %s: %s\n", modePath().c_str(), std::strerror(errno));
        return 1;
    }
    if (pid_t pid = runningDaemon(); pid != 0) {
        std::printf("quarry: auto on (%zu rules); the daemon (pid %d) reads them again\n", rules->size(),
                    static_cast<int>(pid));
        return 0;
    }
    std::size_t count = rules->size();
    int status = startDetached(std::move(*rules));
    if (status == 0) std::printf("quarry: auto on (%zu rules)\n", count);
    return status;
}

int autoOff() {
    Mode mode = readMode();
    mode.on = false;
    if (!writeMode(mode)) {
        std::fprintf(stderr, "quarry: cannot write %s: %s\n", modePath().c_str(), std::strerror(errno));
        return 1;
    }
    if (!stopDaemon()) {
        std::fprintf(stderr, "quarry: the daemon did not stop within 10 s\n");
        return 1;
    }
    // Back to the kept profile, by difference as the switches went.
    ChoiceFile choice = readChoice(choicePath);
    std::optional<LastApply> last = readLastApply();
    const Profile* kept = findProfile(choice.choice.profile);
    if (kept != nullptr && last && last->source == "auto" && last->what != kept->name) {
        thorq::DifferenceReport report = applyByDifference(thorq::detectSoc(), *profileFromWord(kept->name));
        int status = report.refused == 0 ? 0 : 1;
        writeLastApply({static_cast<std::int64_t>(std::time(nullptr)), kept->name, "auto", status});
        logLine(std::string("off: back to the kept profile ") + kept->name + ": " + counts(report));
        std::printf("quarry: auto off; back to %s (%s)\n", kept->name, counts(report).c_str());
        return status;
    }
    std::printf("quarry: auto off\n");
    return 0;
}

}  // namespace

int runAuto(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: quarry auto on|off|run\n");
        return 2;
    }
    std::string_view what = argv[1];
    // The module list says where the mode stands after each.
    if (what == "on" || what == "off") {
        int status = what == "on" ? autoOn() : autoOff();
        updateDescription();
        return status;
    }
    if (what == "run") {
        std::optional<std::vector<Rule>> rules = readRulesOrSay();
        if (!rules) return 1;
        return runLocked(std::move(*rules), -1);
    }
    std::fprintf(stderr, "Usage: quarry auto on|off|run\n");
    return 2;
}

AutoStatus readAutoStatus() {
    AutoStatus status;
    Mode mode = readMode();
    status.on = mode.on;
    status.held = mode.held;
    status.running = runningDaemon() != 0;
    if (status.running) {
        FileText state = readText(statePath, 4096);
        if (state.present) {
            status.rule = valueOf(state.text, "rule").value_or("");
            status.line = std::atoi(valueOf(state.text, "line").value_or("0").c_str());
            status.reason = valueOf(state.text, "reason").value_or("");
            status.profile = valueOf(state.text, "profile").value_or("");
            status.rulesError = valueOf(state.text, "rules_error").value_or("");
        }
    } else if (status.on) {
        status.reason = "the mode is on but its daemon is not running";
    }
    return status;
}

void noteUserChoice() {
    Mode mode = readMode();
    if (!mode.on || mode.held) return;
    mode.held = true;
    writeMode(mode);
}

void startAutoAtBoot() {
    Mode mode = readMode();
    if (!mode.on || runningDaemon() != 0) return;
    std::optional<std::vector<Rule>> rules = readRulesOrSay();
    if (!rules) return;
    startDetached(std::move(*rules));
}

}  // namespace quarry
