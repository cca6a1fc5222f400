// The automatic mode: `quarry auto on|off|run`, the daemon's event loop, and
// what the status shows of it.
//
// The daemon sleeps in one epoll_wait. It wakes for a write to a cgroup file
// the activity manager moves apps through (inotify IN_MODIFY), for a rename or
// write in the folders of the rules, of the mode file and of packages.list, for
// a power_supply uevent, for SIGTERM, and for its debounce timer, which is
// armed only while a change is pending. Every event only means "read again":
// none is counted, since inotify merges identical unread events.
//
// The thermal guard runs in it too, with the rules or alone: only while the
// profile in force leaves thermal zones disabled, it reads the battery and the
// skin at power_supply uevents, and a minute after its last read when none
// came (thermal_guard.hpp).
#include "daemon.hpp"
#include "mode.hpp"
#include "switch.hpp"
#include "lock.hpp"
#include "log.hpp"

#include "apply.hpp"
#include "choice.hpp"
#include "description.hpp"
#include "files.hpp"
#include "foreground.hpp"
#include "hardware.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "power.hpp"
#include "profile.hpp"
#include "profile_keys.hpp"
#include "records.hpp"
#include "rules.hpp"
#include "screen.hpp"
#include "soc.hpp"
#include "sysfs.hpp"
#include "thermal_guard.hpp"
#include "uevent.hpp"
#include "quarry/measure/accounting.hpp"
#include "quarry/measure_hold.hpp"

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

namespace quarry {
namespace {

// A stream of changes is decided at the latest after this cap.
constexpr long debounceCapMilliseconds = 4000;
// Where the uevent socket cannot be opened, and only while a rule reads the
// power supplies.
constexpr long powerPollMilliseconds = 60000;
constexpr const char* settingsPath = "/system/bin/settings";

std::string currentKeyboard() {
    std::optional<std::string> setting = programOutput({settingsPath, "get", "secure", "default_input_method"}, 4096);
    return setting ? keyboardPackage(*setting) : std::string();
}

// ---- leaving the starter ---------------------------------------------------

// The groups a daemon belongs in: Android ends an app by killing its process
// group and every process of its cgroups, so a daemon started from the
// manager app's root shell must leave them. Android 10 and 11 also keep each
// app process in /acct/uid_X/pid_Y (and /dev/memcg/apps/uid_X/pid_Y where
// per-app memcg is on), and kill the app by what those list: the roots of
// both hold no app.
constexpr const char* homeGroups[] = {
    "/dev/cpuset/system-background/cgroup.procs",
    "/dev/cpuctl/cgroup.procs",
    "/dev/stune/cgroup.procs",
    "/sys/fs/cgroup/cgroup.procs",
    "/acct/cgroup.procs",
    "/dev/memcg/cgroup.procs",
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
    explicit Daemon(std::optional<std::vector<Rule>> rules)
        : evaluator_(rules ? std::move(*rules) : std::vector<Rule>()), rulesOn_(rules.has_value()) {}
    int run(int readyFd);

private:
    bool setUp();
    void startRules(std::vector<Rule> rules);
    void stopRules();
    void reviewGuard();
    void setGuard(const std::string& profile, std::vector<thorq::PlannedWrite> zones, int disabled);
    void checkHeat();
    void armHeatPoll();
    void reloadRules();
    void reloadPackages();
    void watchGroups();
    void watchScreen();
    void openPowerEvents();
    void onInotify();
    void onUevent();
    void changePending();
    void decide();
    void decideRules();
    void switchTo(const std::string& profile, const Decision& decision);
    std::optional<bool> screenKnown() const;

    RuleEvaluator evaluator_;
    bool rulesOn_;
    Mode mode_;
    thorq::SocType soc_ = thorq::SOC_UNKNOWN;
    TopAppSearch topApp_;
    Packages packages_;
    std::string keyboard_;
    Situation situation_;
    Foreground lastForeground_;
    DaemonState state_;

    void pollForegroundIfNeeded();

    UniqueFd epoll_, inotify_, uevents_, signals_, debounce_, powerPoll_, foregroundPoll_, screenNotify_;
    int confWatch_ = -1, packagesWatch_ = -1;
    std::map<int, std::string> groupWatches_;
    ScreenSource screen_;
    std::vector<int> screenWatches_;
    bool foregroundDirty_ = true, powerDirty_ = true, screenDirty_ = true;
    std::optional<bool> panelOn_;  // what the panel's files showed at the last detection
    long long pendingSince_ = -1;
    bool stop_ = false;
    bool snapshotFailed_ = false;  // said once in the log, until a snapshot is saved
    std::string unplanned_;        // the profile last found unusable: said once in the log

    // The thermal guard: the profile in force, its zones' writes, whether it watches.
    Choice guardChoice_;
    std::string guardProfile_;
    std::vector<thorq::PlannedWrite> guardZones_;
    bool guardOn_ = false, heatDirty_ = false, ueventsRefused_ = false;
    std::string heatFailure_;  // why the zones could not be put back: said once in the log
    UniqueFd heatPoll_;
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
    soc_ = thorq::detectSoc();
    // Asked once, here: every plan of a refresh_hz profile takes these.
    offeredRates();
    mode_ = readMode();
    state_.rules = rulesOn_;
    if (rulesOn_) startRules(evaluator_.rules());
    return true;
}

// The rules' own sources: the cgroups, the screen, packages.list and, where a
// rule reads them, the power supplies.
void Daemon::startRules(std::vector<Rule> rules) {
    evaluator_ = RuleEvaluator(std::move(rules));
    rulesOn_ = state_.rules = true;
    constexpr std::uint32_t nameEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
    packagesWatch_ = inotify_add_watch(inotify_.get(), directoryOf(packagesListPath).c_str(), nameEvents);
    watchGroups();
    watchScreen();
    openPowerEvents();
    pollForegroundIfNeeded();
    reloadPackages();
    foregroundDirty_ = powerDirty_ = true;
}

// The mode is off while the thermal guard still watches: nothing of the rules
// wakes the daemon any more.
void Daemon::stopRules() {
    for (const auto& [watch, file] : groupWatches_) inotify_rm_watch(inotify_.get(), watch);
    groupWatches_.clear();
    for (int watch : screenWatches_) inotify_rm_watch(inotify_.get(), watch);
    screenWatches_.clear();
    if (packagesWatch_ >= 0) inotify_rm_watch(inotify_.get(), packagesWatch_);
    packagesWatch_ = -1;
    screenNotify_ = UniqueFd();
    foregroundPoll_ = UniqueFd();
    evaluator_ = RuleEvaluator({});
    rulesOn_ = state_.rules = false;
    state_.profile.clear();
    state_.rule.clear();
    state_.line = 0;
    state_.reason.clear();
    state_.rulesError.clear();
    state_.screen.clear();
    openPowerEvents();
}

void Daemon::watchGroups() {
    topApp_ = findTopAppGroup();
    if (!topApp_.found) {
        autoLog(
            "no top-app group (cpuset, cgroup v2, cpuctl, stune): apps found by their oom_score_adj every 10 s, "
            "while an app rule needs them");
        pollForegroundIfNeeded();
        return;
    }
    for (const std::string& file : topApp_.group.watch) {
        int watch = inotify_add_watch(inotify_.get(), file.c_str(), IN_MODIFY);
        if (watch >= 0) groupWatches_[watch] = file;
    }
}

// The screen's files wake the daemon as a top-app change does: a userspace
// write (the lights HAL's) raises IN_MODIFY, the kernel's own change
// sysfs_notify (POLLPRI, once the file has been read).
void Daemon::watchScreen() {
    screen_ = findScreenSource();
    state_.screen = screen_.found() ? screen_.kind + " " + screen_.name : noScreenSource;
    for (const std::string& file : screen_.watch) {
        int watch = inotify_add_watch(inotify_.get(), file.c_str(), IN_MODIFY);
        if (watch >= 0) screenWatches_.push_back(watch);
    }
    if (screen_.notify.empty()) return;
    screenNotify_ = UniqueFd(open(screen_.notify.c_str(), O_RDONLY | O_CLOEXEC));
    if (!screenNotify_) return;
    char ignored[64];
    (void)!read(screenNotify_.get(), ignored, sizeof ignored);
    epoll_event event{};
    event.events = EPOLLPRI | EPOLLERR;
    event.data.fd = screenNotify_.get();
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, screenNotify_.get(), &event) != 0) screenNotify_ = UniqueFd();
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
    bool rulesNeed = rulesOn_ && evaluator_.needsPower();
    if (!rulesNeed) powerPoll_ = UniqueFd();
    if (!rulesNeed && !guardOn_) {
        uevents_ = UniqueFd();
        return;
    }
    if (uevents_ || powerPoll_) return;
    uevents_ = openPowerSupplyEvents();
    if (uevents_) {
        addToEpoll(epoll_.get(), uevents_.get());
        return;
    }
    if (!rulesNeed) {
        // The guard's own minute is its pace then.
        if (!ueventsRefused_)
            autoLog(std::string("no uevent socket (") + std::strerror(errno) + "): the thermal guard reads every 60 s");
        ueventsRefused_ = true;
        return;
    }
    autoLog(std::string("no uevent socket (") + std::strerror(errno) + "): reading the power supplies every 60 s");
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
        autoLog(state_.rulesError + ": keeping the last good rules");
        return;
    }
    ParsedRules parsed = parseRules(file.text);
    if (!parsed.error.empty()) {
        state_.rulesError = parsed.error;
        autoLog(parsed.error + ": keeping the last good rules");
        return;
    }
    state_.rulesError.clear();
    autoLog("rules: " + std::to_string(parsed.rules.size()) + " rules read");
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
                rules = packages = modeFile = foregroundDirty_ = screenDirty_ = true;
            } else if (event->wd == confWatch_) {
                rules = rules || name == nameOf(rulesPath);
                modeFile = modeFile || name == autoModeName || name == nameOf(choicePath);
            } else if (event->wd == packagesWatch_) {
                packages = packages || name == nameOf(packagesListPath);
            } else if (groupWatches_.contains(event->wd)) {
                foregroundDirty_ = true;
            } else if (std::find(screenWatches_.begin(), screenWatches_.end(), event->wd) != screenWatches_.end()) {
                foregroundDirty_ = screenDirty_ = true;
            }
        }
    }
    if (packages) {
        reloadPackages();
        foregroundDirty_ = true;
    }
    if (rules && rulesOn_) reloadRules();
    if (modeFile) {
        Mode mode = readMode();
        if (!mode.on && rulesOn_) {
            stopRules();
            autoLog("the mode is off: rules stopped");
        } else if (mode.on && !rulesOn_) {
            FileText file = readText(rulesPath, maxRulesBytes + 1);
            ParsedRules parsed = parseRules(file.text);
            if (file.present && parsed.error.empty()) {
                autoLog("the mode is on: " + std::to_string(parsed.rules.size()) + " rules read");
                startRules(std::move(parsed.rules));
            }
        } else if (rulesOn_ && mode.held != mode_.held) {
            autoLog(mode.held ? "the user holds a profile: rules paused" : "rules resumed");
        }
        mode_ = mode;
        if (!mode_.held) state_.profile.clear();  // the user's apply may have changed anything
        // The kept profile, the guard's settings or the mode may have changed what it watches.
        reviewGuard();
        if (!rulesOn_ && !guardOn_) {
            autoLog(mode.on ? "no rules to run and no thermal zone to guard: stopping" : "the mode is off: stopping");
            stop_ = true;
            return;
        }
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
            autoLog("uevents lost (ENOBUFS): reading every power supply again");
            changed = true;
        }
        if (read == UeventRead::PowerSupply) changed = true;
    }
    if (changed) {
        // One line of the accounting record for the batch, with the profile the guard follows: the one in force.
        recordReading(guardProfile_, screenKnown());
        powerDirty_ = true;
        heatDirty_ = guardOn_;
        changePending();
    }
}

void Daemon::decide() {
    disarmTimer(debounce_.get());
    pendingSince_ = -1;
    if (rulesOn_) decideRules();
    if (heatDirty_) checkHeat();
}

void Daemon::decideRules() {
    if (foregroundDirty_ && topApp_.found) {
        Foreground foreground = readForeground(topApp_.group, packages_, keyboard_);
        if (foreground.gone > 0 && foreground.gone != foreground.processes)
            autoLog(std::to_string(foreground.gone) + " of the listed processes exited while being read");
        if (foreground.apps()) {
            situation_.foreground = foreground.packages;
        } else if (foreground.systemUi) {
            // The shade or the keyguard over the app: hold the decision.
        } else if (foreground.readable) {
            // Settings (uid 1000), SystemUI gone to `restricted`: no app, and
            // nothing said of the screen.
            situation_.foreground.clear();
        }
        lastForeground_ = std::move(foreground);
    } else if (foregroundDirty_ && foregroundPoll_) {
        Foreground foreground = readForegroundByOomScore(packages_, keyboard_);
        situation_.foreground = foreground.packages;
    }
    if (foregroundDirty_ || screenDirty_) {
        // Only the screen's own state says it is off; unreadable, it is as it was.
        if (!screen_.found()) {
            situation_.screenOff = false;
        } else {
            // The panel's files with every detection (a connector's dpms
            // raises no event); the power manager only once they changed or
            // said they did, after the debounce: a brightness ramp is one
            // question, an app switch none.
            std::optional<bool> panel = readPanelOn(screen_);
            if (panel && panel != panelOn_) screenDirty_ = true;
            if (panel) panelOn_ = panel;
            if (screenDirty_) {
                if (std::optional<bool> on = readScreenOn(screen_)) situation_.screenOff = !*on;
            }
        }
        // Nobody plays behind a dark screen, whatever the keyguard left held.
        if (situation_.screenOff) situation_.foreground.clear();
    }
    foregroundDirty_ = screenDirty_ = false;
    if (powerDirty_ && evaluator_.needsPower()) {
        Power power = readPower();
        situation_.charging = power.charging;
        situation_.batteryLevel = power.level;
        situation_.tempTenths = power.tempTenths;
    }
    powerDirty_ = false;

    if (mode_.held) {
        state_.rule.clear();
        state_.line = 0;
        state_.reason = "the user holds a profile (quarry use); quarry auto on resumes the rules";
        writeState(state_);
        return;
    }
    Decision decision = evaluator_.decide(situation_);
    std::string profile;
    if (decision.rule != nullptr) {
        profile = decision.rule->profile;
    } else {
        ChoiceFile choice = readChoice(choicePath);
        if (!choice.choice.profile.empty()) {
            profile = choice.choice.profile;
        } else {
            profile = "daytoday";
            decision.reason += " (none kept: daytoday)";
        }
    }
    state_.rule = decision.rule != nullptr ? decision.rule->text : "";
    state_.line = decision.rule != nullptr ? decision.rule->line : 0;
    state_.reason = decision.reason;
    bool switching = state_.profile != profile;
    // A measure holds the profile in force: the rules wait for its end.
    if (pid_t measure = switching ? measureHolding() : 0; measure != 0) {
        state_.reason = decision.reason + "; a measure holds the profile (pid " + std::to_string(measure) + ")";
        writeState(state_);
        return;
    }
    // A switch is a changing run like quarry use: it goes under the same lock,
    // and a user's choice made meanwhile wins (its hold is written before
    // that run lets go of the lock).
    RunLock lock;
    bool waited = false;
    if (switching && lock.acquire(waited)) {
        Mode mode = readMode();
        if (mode.held && !mode_.held) {
            autoLog("the user holds a profile: rules paused");
            mode_ = mode;
            state_.rule.clear();
            state_.line = 0;
            state_.reason = "the user holds a profile (quarry use); quarry auto on resumes the rules";
            writeState(state_);
            return;
        }
    }
    // The way back first: use off and auto off put back the kernel values
    // this boot had before anything of ours, the daemon's switches included.
    std::string failure;
    if (switching && !ensureBootSnapshot("auto", failure)) {
        if (!snapshotFailed_)
            autoLog("no kernel snapshot of this boot (" + failure + "): no switch until one is saved");
        snapshotFailed_ = true;
        state_.reason = "no kernel snapshot of this boot (" + failure + "): not switched";
        writeState(state_);
        return;
    }
    if (switching) {
        snapshotFailed_ = false;
        switchTo(profile, decision);
    }
    writeState(state_);
    if (switching) updateDescription();
}

// ---- the thermal guard -----------------------------------------------------

// What the guard watches for: the profile in force (the rules' while they hold
// one, else the kept one) and whether it leaves zones disabled.
void Daemon::reviewGuard() {
    ChoiceFile choice = readChoice(choicePath);
    guardChoice_ = choice.choice;
    std::string profile = rulesOn_ && !mode_.held && !state_.profile.empty() ? state_.profile : choice.choice.profile;
    std::vector<thorq::PlannedWrite> zones;
    int disabled = 0;
    if (!profile.empty()) {
        NamedPlan plan = planNamedProfile(soc_, profile);
        zones = thermalZoneWrites(plan.writes);
        disabled = zonesLeftDisabled(plan.writes);
    }
    setGuard(profile, std::move(zones), disabled);
}

void Daemon::setGuard(const std::string& profile, std::vector<thorq::PlannedWrite> zones, int disabled) {
    bool on = disabled > 0 && guardChoice_.thermalGuard;
    std::string why = on ? disabledText(profile, disabled) : "";
    if (why != state_.thermal) {
        int limit = guardChoice_.thermalGuardCelsius;
        if (on)
            autoLog("thermal guard: watching: " + why + " (limits: the battery " + std::to_string(limit) +
                    " °C, the skin " + std::to_string(limit + skinAboveBatteryCelsius) + " °C)");
        else if (guardOn_)
            autoLog("thermal guard: stopped watching: " +
                    (disabled > 0 ? std::string("thermal_guard=off") : profile + " leaves no thermal zone disabled"));
    }
    // Opted out while it held the zones: the profile's values, as the user asks.
    if (!on && disabled > 0 && readThermalHold()) {
        RunLock lock;
        if (lock.tryAcquire()) {
            ZonePass pass = putProfileZones(zones);
            clearThermalHold();
            autoLog("thermal guard: off (thermal_guard=off): " + profile + "'s thermal zone values are back (" +
                    zonePassText(pass) + ")");
            updateDescription();
        }
    }
    guardOn_ = on;
    guardProfile_ = profile;
    guardZones_ = std::move(zones);
    state_.thermal = why;
    if (!on) state_.heat.clear();
    heatDirty_ = on;
    openPowerEvents();
    armHeatPoll();
}

// The guard's minute: armed after each read, so that a battery whose uevents
// come more often never lets it fire, and one that sends none is read once a
// minute. On CLOCK_MONOTONIC, as healthd's awake poll: a phone asleep is not
// gaming.
void Daemon::armHeatPoll() {
    if (!guardOn_) {
        heatPoll_ = UniqueFd();
        return;
    }
    if (!heatPoll_) {
        heatPoll_ = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
        if (!heatPoll_) return;
        addToEpoll(epoll_.get(), heatPoll_.get());
    }
    armTimer(heatPoll_.get(), thermalPollMilliseconds);
}

void Daemon::checkHeat() {
    heatDirty_ = false;
    if (!guardOn_) return;
    ThermalReading reading = readThermal();
    int limit = guardChoice_.thermalGuardCelsius;
    Heat heat = judgeHeat(reading, limit);
    state_.heat = readingText(reading);
    std::optional<ThermalHold> hold = readThermalHold();
    if ((!hold && heat == Heat::Above) || (hold && heat == Heat::Below)) {
        // Under the run lock, as any change; a run that holds it (quarry use)
        // settles the zones itself, and the guard looks again after it.
        RunLock lock;
        if (!lock.tryAcquire()) {
            heatDirty_ = true;
            changePending();
        } else if (hold = readThermalHold(); !hold && heat == Heat::Above) {
            std::string reason = heatReason(reading, limit);
            ZonePass pass = putZonesBack(guardZones_);
            if (!pass.error.empty()) {
                if (heatFailure_ != pass.error)
                    autoLog("thermal guard: " + reason +
                            ", but the zones' own values cannot be put back: " + pass.error);
                heatFailure_ = pass.error;
            } else {
                heatFailure_.clear();
                writeThermalHold({currentBootId(), guardProfile_, wallClockSeconds(), reason});
                autoLog("thermal guard: " + reason + ": the thermal zones' own modes and trip points are back (" +
                        zonePassText(pass) + ")");
                updateDescription();
            }
        } else if (hold && heat == Heat::Below) {
            ZonePass pass = putProfileZones(guardZones_);
            clearThermalHold();
            autoLog("thermal guard: " + readingText(reading) + ", " + std::to_string(thermalReleaseCelsius) +
                    " °C below the limits: " + guardProfile_ + "'s thermal zone values are back (" +
                    zonePassText(pass) + ")");
            updateDescription();
        }
    }
    armHeatPoll();
    writeState(state_);
}

void Daemon::switchTo(const std::string& word, const Decision& decision) {
    std::string rule = decision.rule != nullptr
                           ? "line " + std::to_string(decision.rule->line) + " \"" + decision.rule->text + "\""
                           : "no rule";
    SwitchReport report = applyByDifference(soc_, word);
    if (!report.error.empty()) {
        // A profile of the user's gone or untrusted since the rules were
        // read: what is in force stays, and the next decision tries again.
        if (unplanned_ != word) autoLog("not switched to " + word + " (" + rule + "): " + report.error);
        unplanned_ = word;
        state_.reason = decision.reason + "; not switched to " + word + ": " + report.error;
        return;
    }
    unplanned_.clear();
    for (const std::string& line : report.leftOut) autoLog(word + ": " + line);
    for (const std::string& line : propertyRefusalLines(report)) autoLog(word + ": " + line);
    autoLog("switched to " + word + " (" + rule + ": " + decision.reason + "): " + counts(report));
    state_.profile = word;
    // The switch itself kept the zones where it was too hot (its log line is written).
    setGuard(word, report.zones, report.guard.disabled);
    writeProfileApply({static_cast<std::int64_t>(std::time(nullptr)), word, "auto", report.status(),
                       report.refusals.known, report.refusals.other});
    recordReading(word, screenKnown());
}

// The screen as the rules last read it; nullopt where they do not read it.
std::optional<bool> Daemon::screenKnown() const {
    if (!rulesOn_ || !screen_.found()) return std::nullopt;
    return !situation_.screenOff;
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
        std::string why = std::strerror(errno);
        autoLog("cannot start: " + why);
        ready("quarry: auto cannot start: " + why + "\n");
        return 1;
    }
    if (rulesOn_)
        autoLog("started (pid " + std::to_string(getpid()) + ", " +
                (topApp_.found ? topApp_.group.kind + " top-app" : std::string("no top-app group")) + ", " +
                (uevents_ ? "power uevents" : (powerPoll_ ? "power read every 60 s" : "power not needed")) +
                ", screen: " + (screen_.found() ? screen_.kind + " " + screen_.name : std::string(noScreenSource)) +
                ")");
    else
        autoLog("started (pid " + std::to_string(getpid()) + ", for the thermal guard alone)");
    reviewGuard();
    if (!rulesOn_ && !guardOn_) {
        autoLog("stopping: the profile in force leaves no thermal zone disabled");
        ready("");
        return 0;
    }
    // Written before the starter hears we run, so that its status shows the guard.
    writeState(state_);
    ready("");
    decide();
    epoll_event events[8];
    while (!stop_) {
        int count = epoll_wait(epoll_.get(), events, 8, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            autoLog(std::string("epoll_wait failed: ") + std::strerror(errno));
            return 1;
        }
        for (int i = 0; i < count && !stop_; ++i) {
            int fd = events[i].data.fd;
            if (fd == signals_.get()) {
                signalfd_siginfo info{};
                while (read(signals_.get(), &info, sizeof info) == sizeof info) {
                    autoLog(std::string("stopping on ") + strsignal(static_cast<int>(info.ssi_signo)));
                    stop_ = true;
                }
            } else if (fd == inotify_.get()) {
                onInotify();
            } else if (uevents_ && fd == uevents_.get()) {
                onUevent();
            } else if (screenNotify_ && fd == screenNotify_.get()) {
                char ignored[64];
                (void)!pread(screenNotify_.get(), ignored, sizeof ignored, 0);
                foregroundDirty_ = screenDirty_ = true;
                changePending();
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
                heatDirty_ = guardOn_;
                decide();
            } else if (heatPoll_ && fd == heatPoll_.get()) {
                std::uint64_t expirations = 0;
                ssize_t ignored = read(heatPoll_.get(), &expirations, sizeof expirations);
                (void)ignored;
                checkHeat();
            }
        }
    }
    return 0;
}

}  // namespace

// Takes the lock and runs the daemon; `readyFd` hears "" once it runs, or why not.
int runLocked(std::optional<std::vector<Rule>> rules, int readyFd, const std::string& watching) {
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
    if (!watching.empty() && readyFd >= 0) {
        DaemonState early;
        early.rules = rules.has_value();
        early.thermal = watching;
        writeState(early);
        close(readyFd);
        readyFd = -1;
    }
    Daemon daemon(std::move(rules));
    int status = daemon.run(readyFd);
    unlink(autoStatePath);
    return status;
}

// Detaches fully, whoever started us: double fork and setsid, standard input
// from /dev/null, inherited descriptors closed, chdir /, out of the starter's
// cgroups. Returns in the starter with what the daemon said.
int startDetached(std::optional<std::vector<Rule>> rules, const std::string& watching) {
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
        _exit(runLocked(std::move(rules), pipeFds[1], watching));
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

}  // namespace quarry
