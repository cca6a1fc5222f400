#include "boot.hpp"

#include "apply.hpp"
#include "auto.hpp"
#include "choice.hpp"
#include "commands.hpp"
#include "custom_profile.hpp"
#include "description.hpp"
#include "files.hpp"
#include "kov_touch.hpp"
#include "lock.hpp"
#include "log.hpp"
#include "mode.hpp"
#include "paths.hpp"
#include "profile_keys.hpp"
#include "programs.hpp"
#include "records.hpp"
#include "seen.hpp"
#include "soc.hpp"
#include "switch.hpp"
#include "tables.hpp"
#include "thermal_guard.hpp"

#include <algorithm>
#include <array>
#include "quarry/measure/accounting.hpp"
#include "platform/commandline.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarry {
namespace {

// What follows "reboot," or "shutdown," when init recorded a reboot or
// shutdown someone asked for (the power menu, adb or a shell, an update, a
// reset, a reboot into recovery or the bootloader), besides nothing at all:
// a reboot asked for with no reason (`svc power reboot`, the managers' own
// Reboot button) reaches init as "reboot,", which bootstat keeps. bootstat
// clears init's record at every boot, so any other reason (its catch-all
// "reboot", or "reboot," and a bootloader's unknown word) means the boot just
// ended.
constexpr std::array<std::string_view, 8> requestWords{"userrequested", "shell",    "adb", "recovery",
                                                       "bootloader",    "fastboot", "ota", "factory_reset"};

std::int64_t bootTimeSeconds() {
    std::timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

// Sleeps on CLOCK_BOOTTIME, so that time asleep in suspend counts.
void sleepSeconds(double seconds) {
    std::timespec wanted{};
    wanted.tv_sec = static_cast<time_t>(seconds);
    wanted.tv_nsec = static_cast<long>((seconds - static_cast<double>(wanted.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_BOOTTIME, 0, &wanted, &wanted) == EINTR) {
    }
}

std::string property(const char* name) {
    std::string out;
    ProgramRun run = runProgramCapturing("/system/bin/getprop", {name}, out, 256);
    if (!run.started || run.status != 0) return "";
    return std::string(trimRight(out.substr(0, out.find('\n'))));
}

void waitForBootCompleted() {
    while (property("sys.boot_completed") != "1") sleepSeconds(1);
}

// kov's boot scripts run at the same time as we do. The snapshot goes after
// them, so that what they set is this boot's own, and so does the profile:
// where both write, kov's values stand (kov_touch.hpp), and a kov run still
// going would undo nothing of ours. Bounded, so that a script that hangs does
// not hold the re-apply for ever.
void waitForKovBootScripts() {
    std::int64_t deadline = bootTimeSeconds() + kovWaitSeconds;
    bool logged = false;
    while (true) {
        bool running = false;
        if (DIR* proc = opendir("/proc")) {
            while (const dirent* entry = readdir(proc)) {
                if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
                std::string path = std::string("/proc/") + entry->d_name + "/cmdline";
                FileText cmdline = readText(path.c_str(), 4096);
                if (cmdline.present && isKovBootRun(cmdline.text)) {
                    running = true;
                    break;
                }
            }
            closedir(proc);
        }
        if (!running) return;
        if (!logged) {
            logLine("boot: waiting for kov's boot scripts to end");
            logged = true;
        }
        if (bootTimeSeconds() >= deadline) {
            logLine("boot: kov's boot scripts still run after " + std::to_string(kovWaitSeconds) +
                    " s; applying anyway");
            return;
        }
        sleepSeconds(0.1);
    }
}

// Counts the last boot's attempt when it never stayed up for the guard's time.
Guard judgeLastBoot(const std::optional<BootRecord>& last, const Choice& choice) {
    Guard guard = readGuard();
    if (!last || (last->state != "applying" && last->state != "applied")) return guard;
    std::string reason = property("sys.boot.reason");
    if (endedByRequest(reason)) {
        logLine("guard: the last boot ended within " + std::to_string(choice.guardSeconds) +
                " s of the re-apply by a requested reboot or shutdown (sys.boot.reason " + reason + "): not counted");
        return guard;
    }
    ++guard.failedBoots;
    guard.reason = "a boot did not stay up " + std::to_string(choice.guardSeconds) +
                   " s after the re-apply (sys.boot.reason " + (reason.empty() ? "unknown" : reason) + ")";
    if (guard.failedBoots >= 2) {
        guard.stopped = true;
        guard.reason = std::to_string(guard.failedBoots) +
                       " boots in a row did not stay up after the re-apply; re-applying stopped until quarry use";
    }
    logLine("guard: " + guard.reason);
    writeGuard(guard);
    return guard;
}

// Whether this boot's record is still the "applied" that the run `runPid`
// wrote: a run that was cut before it leaves the rest to the run again.
bool appliedBy(const std::string& bootId, int runPid) {
    std::optional<BootRecord> record = readBootRecord();
    return record && record->bootId == bootId && record->state == "applied" && record->pid == runPid;
}

// The rest of the boot's work, in a process of its own that nobody waits
// for: the colour mode once the boot has settled (system_server applies the
// user's colour setting and Night Light around boot completion), then the
// guard's mark once the phone has stayed up. Started before the run notes
// "applied", so that a run cut from then on still has its watcher; the
// watcher acts only once the run (`runPid`) has noted it.
void startWatcher(const std::string& bootId, const Choice& choice, std::int64_t appliedAt, int runPid, RunLock& lock) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t first = fork();
    if (first > 0) {
        while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    if (first < 0) return;
    lock.release();
    setsid();
    if (fork() != 0) _exit(0);
    if (chdir("/") != 0) {
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    if (!choice.color.empty()) {
        sleepSeconds(choice.colorDelaySeconds);
        const ColorMode* mode = findColorMode(choice.color);
        RunLock colorLock;
        bool waited = false;
        if (mode != nullptr && colorLock.acquire(waited) && appliedBy(bootId, runPid)) {
            int status = applyColorMode(mode->argument);
            writeLastApply({wallClockSeconds(), "color " + choice.color, "boot", status});
            logLine("boot: colour mode " + choice.color + " re-applied (color exit " + std::to_string(status) + ")");
            updateDescription();
        }
    }
    std::int64_t left = appliedAt + choice.guardSeconds - bootTimeSeconds();
    if (left > 0) sleepSeconds(static_cast<double>(left));
    RunLock markLock;
    bool waited = false;
    if (!markLock.acquire(waited)) _exit(1);
    if (appliedBy(bootId, runPid)) {
        writeBootRecord({bootId, "up"});
        Guard guard = readGuard();
        if (!guard.stopped) writeGuard({});
        logLine("guard: the boot stayed up " + std::to_string(choice.guardSeconds) + " s after the re-apply");
    }
    _exit(0);
}

// Why the kept profile of the user's cannot be re-applied ("" when it can).
std::string keptProfileUnusable(const std::string& name) {
    return printable(unusableBecause(name, loadCustomProfile(name)));
}

// A profile of the user's at boot: by difference, as `quarry use` applies
// it. Whether it was applied; `status` is the boot's.
bool reapplyCustom(const std::string& name, int& status, RefusalCounts& refusals, bool verbose,
                   std::string& guardWatches) {
    KeptErrors kept;
    SwitchReport report = applyByDifference(thorq::detectSoc(), name, "boot");
    passOnErrors("boot", kept.take(), report.refused, verbose);
    if (report.guard.watch) guardWatches = disabledText(name, report.guard.disabled);
    if (!report.error.empty()) {
        std::fprintf(stderr, "quarry: boot: %s not re-applied: %s\n", name.c_str(), printable(report.error).c_str());
        logLine("boot: " + name + " not re-applied: " + report.error);
        status = 1;
        return false;
    }
    status = 0;
    refusals = report.refusals;
    writeProfileApply({wallClockSeconds(), name, "boot", 0, report.refusals.known, report.refusals.other});
    recordReading(name);
    for (const std::string& line : report.leftOut) logLine("boot: " + name + ": " + line);
    for (const std::string& line :
         {heldByKovLine(report.heldByKov), expectedRefusalsLine(report.refused), otherRefusalsLine(report.refused)}) {
        if (!line.empty()) logLine("boot: " + line);
    }
    for (const std::string& line : propertyRefusalLines(report)) logLine("boot: " + line);
    logLine("boot: " + name + " re-applied by difference (" + counts(report) + ")");
    return true;
}

}  // namespace

bool endedByRequest(std::string_view reason) {
    auto word = [&reason](std::size_t at) {
        std::string_view rest = reason.substr(std::min(at, reason.size()));
        return rest.substr(0, rest.find(','));
    };
    std::string_view first = word(0);
    // A bootloader that says it was sent to recovery or to itself.
    if (first == "recovery" || first == "bootloader") return true;
    if (first != "reboot" && first != "shutdown") return false;
    if (first.size() == reason.size()) return false;
    if (first.size() + 1 == reason.size()) return true;  // "reboot,": asked for, with no reason
    std::string_view second = word(first.size() + 1);
    return std::find(requestWords.begin(), requestWords.end(), second) != requestWords.end();
}

bool isKovBootRun(std::string_view cmdline) {
    while (!cmdline.empty()) {
        std::string_view arg = cmdline.substr(0, cmdline.find('\0'));
        if (arg == kov::touchScriptPath || arg == kov::fpsScriptPath) return true;
        cmdline.remove_prefix(std::min(cmdline.size(), arg.size() + 1));
    }
    return false;
}

int runBoot(int argc, char** argv) {
    bool verbose = takeVerbose(argc, argv);
    if (argc != 1) return platform::refuseUsage("quarry", "boot takes only -v, not " + platform::quotedWord(argv[1]));
    std::string bootId = currentBootId();
    if (bootId.empty()) {
        std::fprintf(stderr, "quarry: cannot read the boot id (%s)\n", bootIdPath);
        logLine("boot: cannot read the boot id; nothing re-applied");
        return 1;
    }
    waitForBootCompleted();
    RunLock lock;
    bool waited = false;
    if (!lock.acquire(waited)) {
        std::fprintf(stderr, "quarry: cannot lock %s: %s\n", lockPath, std::strerror(errno));
        return 1;
    }
    std::optional<BootRecord> last = readBootRecord();
    // The run that writes "applying" holds the lock until it writes
    // "applied", and the kernel lets go of a lock only when its process has
    // ended: under the lock, an "applying" of this boot is a run that was cut
    // (a kill, a crash), with the profile half applied. It is finished now;
    // the guard counts boots, not this.
    bool resuming = last && last->bootId == bootId && last->state == "applying";
    if (last && last->bootId == bootId && !resuming) {
        std::printf("quarry: boot: already run under this boot id\n");
        logLine("boot: already run under this boot id; nothing to do");
        return 0;
    }
    if (resuming) {
        std::string who = last->pid > 0 ? " (pid " + std::to_string(last->pid) + ")" : "";
        logLine("boot: the re-apply of this boot" + who + " was cut; applying again");
    }
    ChoiceFile file = readChoice(choicePath);
    Guard guard = resuming ? readGuard() : judgeLastBoot(last, file.choice);
    if (!file.error.empty()) {
        writeBootRecord({bootId, "skipped"});
        std::fprintf(stderr, "quarry: %s ignored (%s): nothing re-applied\n", choicePath, file.error.c_str());
        logLine("boot: " + std::string(choicePath) + " ignored (" + file.error + "); nothing re-applied");
        return 1;
    }
    const Choice& choice = file.choice;
    if (guard.stopped) {
        writeBootRecord({bootId, "skipped"});
        std::printf("quarry: boot: not re-applied: %s\n", guard.reason.c_str());
        logLine("boot: not re-applied: the bootloop guard stopped it");
        return 0;
    }
    // The daemon's first switches come right after boot: the guard watches
    // them as it watches the kept profile.
    bool autoStarts = autoStartsAtBoot();
    int status = 0;
    const Profile* profile = findProfile(choice.profile);
    // One of the user's, kept by its name: a file gone or no longer trusted
    // since is not applied, and the boot goes on without it.
    bool custom = !choice.profile.empty() && profile == nullptr;
    if (custom) {
        if (std::string why = keptProfileUnusable(choice.profile); !why.empty()) {
            std::fprintf(stderr, "quarry: boot: %s not re-applied: %s\n", choice.profile.c_str(), why.c_str());
            logLine("boot: " + choice.profile + " not re-applied: " + why);
            custom = false;
            status = 1;
        }
    }
    if (choice.profile.empty() && choice.color.empty() && !autoStarts) {
        writeBootRecord({bootId, "skipped"});
        logLine("boot: nothing kept, nothing re-applied");
        return 0;
    }
    if (profile == nullptr && !custom && choice.color.empty() && !autoStarts) {
        writeBootRecord({bootId, "skipped"});
        updateDescription();
        return status;
    }
    // Noted before anything is applied: a boot that dies from here on counts.
    writeBootRecord({bootId, "applying", static_cast<int>(getpid())});
    if (profile != nullptr || custom || autoStarts) {
        // kov's scripts first: what they set is this boot's own.
        waitForKovBootScripts();
        std::string failure;
        if (!ensureBootSnapshot("boot", failure)) {
            // Without it, use off would take tuned values for the phone's
            // own; the daemon tries again before its first switch.
            if (profile != nullptr || custom) {
                std::fprintf(stderr, "quarry: boot: %s not re-applied: could not save this boot's kernel values (%s)\n",
                             choice.profile.c_str(), failure.c_str());
                logLine("boot: " + choice.profile + " not re-applied: no kernel snapshot of this boot (" + failure +
                        ")");
                status = 1;
            }
            profile = nullptr;
            custom = false;
        }
    }
    bool unfinished = false;
    RefusalCounts refusals;
    std::string guardWatches;  // what the thermal guard watches for, "" when nothing
    if (profile != nullptr) {
        std::vector<RefusedWrite> refused;
        std::vector<KovValue> held;
        std::vector<thorq::PlannedWrite> plan;
        status = applyProfile(*profile, &refused, &held, verbose, &plan);
        // The low-memory killer picks thorq while the phone is still busy
        // with the boot: once more, then the failure stands. The guard
        // counts boots, not tries.
        if (endedBySignal(status)) {
            logLine("boot: thorq " + std::string(profile->argument) + " was " + endedHow(status) +
                    " in the middle of the re-apply; trying once more");
            held.clear();
            status = applyProfile(*profile, &refused, &held, verbose, &plan);
        }
        refusals = countRefusals(refused);
        writeProfileApply({wallClockSeconds(), profile->name, "boot", status, refusals.known, refusals.other});
        recordReading(profile->name);
        for (const std::string& line : {heldByKovLine(held), expectedRefusalsLine(refused)}) {
            if (!line.empty()) logLine("boot: " + line);
        }
        unfinished = status != 0;
        if (unfinished) {
            std::fprintf(stderr, "quarry: boot: %s not re-applied whole: thorq %s\n", choice.profile.c_str(),
                         endedHow(status).c_str());
            logLine("boot: " + choice.profile + " not re-applied whole (thorq " + endedHow(status) + ")");
        } else {
            logLine("boot: " + choice.profile + " re-applied (thorq exit 0)");
        }
        // Too hot at boot: the zones thorq disabled get their own values back at once.
        GuardDecision thermal = decideForApply(plan, choice);
        settleZonesAfterApply(profile->name, plan, thermal, "boot");
        if (thermal.watch) guardWatches = disabledText(profile->name, thermal.disabled);
    } else if (custom) {
        custom = reapplyCustom(choice.profile, status, refusals, verbose, guardWatches);
    }
    if (choice.profile.empty() && autoStarts)
        logLine("boot: no profile kept; the automatic mode starts under the guard");
    // The watcher first, then the record it watches: a run cut from here on
    // leaves "applying" (a run again finishes the boot, with a watcher of its
    // own) or "applied" with its watcher started, so the boot is marked up as
    // an uncut one is.
    int runPid = static_cast<int>(getpid());
    startWatcher(bootId, choice, bootTimeSeconds(), runPid, lock);
    writeBootRecord({bootId, "applied", runPid});
    updateDescription();
    if (autoStarts) startAutoAtBoot();
    // The daemon watches the zones the profile left disabled, the mode on or not.
    if (!guardWatches.empty()) keepThermalGuardRunning(guardWatches);
    if ((profile != nullptr && !unfinished) || custom) {
        std::string counted = refusalCountsText(refusals);
        if (!counted.empty()) counted = " (" + counted + ")";
        std::printf("quarry: boot: %s re-applied%s\n", choice.profile.c_str(), counted.c_str());
    }
    return status;
}

}  // namespace quarry
