// quarry use and quarry color: apply now, and keep the choice.
#include "apply.hpp"
#include "auto.hpp"
#include "choice.hpp"
#include "description.hpp"
#include "commands.hpp"
#include "custom_profile.hpp"
#include "files.hpp"
#include "kov_touch.hpp"
#include "lock.hpp"
#include "log.hpp"
#include "mode.hpp"
#include "paths.hpp"
#include "programs.hpp"
#include "records.hpp"
#include "quarry/measure/accounting.hpp"
#include "profile_keys.hpp"
#include "seen.hpp"
#include "soc.hpp"
#include "switch.hpp"
#include "thermal_guard.hpp"

#include "platform/commandline.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quarry {
namespace {

// The lock taken and the kept choice read, for one command that changes it.
// A damaged choice file is reported and replaced by this command's choice.
bool beginChange(const std::string& what, RunLock& lock, Choice& choice) {
    bool waited = false;
    // A failed acquire leaves its reason in errno, which is read straight away for the message.
    // The lock object is the caller's, so it outlives this helper and covers the apply and the
    // write of the choice as well.
    if (!lock.acquire(waited)) {
        std::fprintf(stderr, "quarry: cannot lock %s: %s\n", lockPath, std::strerror(errno));
        return false;
    }
    if (waited) logLine(what + ": waited for another quarry run to end; this one goes after it and wins");
    // Read only once the lock is held. The choice carries both a profile and a colour, and each
    // command changes one and writes both back, so a copy read earlier could undo what the run it
    // waited for had just kept.
    ChoiceFile file = readChoice(choicePath);
    if (!file.error.empty()) {
        std::fprintf(stderr, "quarry: %s ignored (%s); this command replaces it\n", choicePath, file.error.c_str());
        logLine(what + ": " + choicePath + " ignored (" + file.error + ")");
    }
    choice = file.choice;
    return true;
}

// beginChange, then this boot's own kernel values saved before the first
// apply: without them use off could not put them back, so nothing is applied.
bool beginApply(const std::string& what, const std::string& profile, RunLock& lock, Choice& choice) {
    if (!beginChange(what, lock, choice)) return false;
    std::string failure;
    // The snapshot comes after the lock and before any write by the caller. A false return here
    // means that no profile value was touched, and callers just return 1, since the reason has
    // already been printed.
    if (ensureBootSnapshot(what.c_str(), failure)) return true;
    std::fprintf(stderr,
                 "quarry: could not save this boot's kernel values (%s): %s not applied, since use off could "
                 "not put them back\n",
                 failure.c_str(), profile.c_str());
    logLine(what + ": not applied: no kernel snapshot of this boot (" + failure + ")");
    updateDescription();
    return false;
}

// Called only after the values have been applied, so a false return means applied but not kept:
// nothing is rolled back, and the caller returns 1. The steps run in order and stop at the first
// that fails, so errno belongs to that one.
bool keep(const Choice& choice, const std::string& what) {
    if (!ensureDirectory(homeDirectory, 0755) || !ensureDirectory(confDirectory, 0755) ||
        !writeChoice(choicePath, choice)) {
        // Copied before printing, because fprintf and logLine may change errno and the reason is
        // used twice.
        int error = errno;
        std::fprintf(stderr, "quarry: %s applied, but the choice could not be kept in %s: %s\n", what.c_str(),
                     choicePath, std::strerror(error));
        logLine(what + ": applied, but not kept: " + std::strerror(error));
        return false;
    }
    return true;
}

// A profile the user applies starts the boot re-apply again.
void clearGuard(const std::string& what) {
    // The file is written only when there is something to clear, either a stop or a count of
    // failed boots above or below zero.
    Guard guard = readGuard();
    if (guard.stopped || guard.failedBoots != 0) {
        writeGuard({});
        logLine(what + ": the bootloop guard is cleared");
    }
}

void recordApply(const std::string& what, int status) {
    writeProfileApply({wallClockSeconds(), what, "use", status});
    recordReading(what);
}

int useOff(RunLock& lock, bool verbose) {
    Choice choice;
    if (!beginChange("use off", lock, choice)) return 1;
    int status = 0;
    RestoreCounts counts;
    if (hasBootSnapshot()) {
        int restored = restoreBootSnapshot("use off", verbose, &counts);
        if (restored != 0) status = 1;
        logLine("use off: this boot's kernel values put back (restore exit " + std::to_string(restored) + ")");
        // The snapshot may predate kov's touch tuning; where its script is
        // installed, kov's values are the phone's own without a profile.
        if (kovTouchKept() && putBackKovTouch("use off", sharedWithKovHere(thorq::detectSoc()), true) != 0) status = 1;
    } else {
        std::printf("quarry: nothing of quarry's applied this boot; the kernel values are this boot's own\n");
    }
    if (isRegularFile(baselinePath)) {
        int restored = restoreBaseline("use off", verbose, &counts);
        if (restored != 0) status = 1;
        logLine("use off: settings and persist.* properties put back from the baseline (restore exit " +
                std::to_string(restored) + ")");
    } else {
        // Said where the user reads the outcome: what stays, and why.
        std::printf(
            "quarry: the profile's settings and persist.* properties stay: there is no baseline (%s, saved at "
            "install) to tell the phone's own values\n",
            baselinePath);
        logLine("use off: no baseline, persistent values stay");
        status = 1;
    }
    // The rate is kov's: a profile's refresh_hz is put back apart, and only
    // when one set it, so that a rate the user chose elsewhere stays.
    if (putBackRefreshRate("use off", verbose) != 0) {
        status = 1;
        if (!verbose) std::printf("quarry: %s\n", refreshRateStaysLine().c_str());
    }
    // The snapshot put the zones' own values back, held or not.
    clearThermalHold();
    choice.profile.clear();
    if (!keep(choice, "off")) return 1;
    recordApply("off", status);
    noteUserChoice();
    keepThermalGuardRunning("");
    updateDescription();
    std::string restored = counts.runs > 0 ? " (" + restoreCountsText(counts) + ")" : "";
    std::printf(status == 0 ? "quarry: profile off; the tuner's values are back and no profile is kept%s\n"
                            : "quarry: profile off, but not everything went back (see above); no profile is kept%s\n",
                restored.c_str());
    return status;
}

// A profile of the user's: planned on this phone (the file may come from
// another), applied by difference as the automatic mode switches, and kept.
// The keys this phone does not take are left out, each said with what the
// phone accepts.
int useCustom(RunLock& lock, const std::string& name, bool verbose) {
    LoadedProfile loaded = loadCustomProfile(name);
    if (loaded.missing) {
        std::fprintf(stderr,
                     "quarry: unknown profile '%s': game, daytoday, efficiency, off or one of yours (quarry profile "
                     "list; quarry profile new %s makes one)\n",
                     name.c_str(), name.c_str());
        return 2;
    }
    if (!loaded.profile) {
        std::fprintf(stderr, "quarry: %s not applied: %s\n", name.c_str(), printable(loaded.error).c_str());
        return 1;
    }
    std::string what = "use " + name;
    Choice choice;
    if (!beginApply(what, name, lock, choice)) return 1;
    // The tuner's own lines of its refusals: the known ones counted, not listed.
    KeptErrors kept;
    SwitchReport report = applyByDifference(thorq::detectSoc(), name, what);
    passOnErrors(what, kept.take(), report.refused, verbose);
    if (!report.error.empty()) {
        std::fprintf(stderr, "quarry: %s not applied: %s; the kept profile is unchanged\n", name.c_str(),
                     printable(report.error).c_str());
        logLine(what + ": not applied: " + report.error);
        updateDescription();
        return 1;
    }
    writeProfileApply({wallClockSeconds(), name, "use", 0, report.refusals.known, report.refusals.other});
    recordReading(name);
    for (const std::string& line : report.leftOut) {
        std::printf("quarry: %s: %s\n", name.c_str(), line.c_str());
        logLine(what + ": " + line);
    }
    // The kernel's known refusals and the ro.* properties init keeps are
    // counted in the summary; -v names them. Failures are always said.
    std::vector<std::string> known{expectedRefusalsLine(report.refused)}, said{heldByKovLine(report.heldByKov),
                                                                            otherRefusalsLine(report.refused)};
    std::vector<std::string> properties = propertyRefusalLines(report);
    for (std::size_t i = 0; i < properties.size(); ++i)
        (i == 0 && !report.readOnlyProperties.empty() ? known : said).push_back(properties[i]);
    for (const std::string& line : known) {
        if (line.empty()) continue;
        if (verbose) std::printf("quarry: %s\n", line.c_str());
        logLine(what + ": " + line);
    }
    for (const std::string& line : said) {
        if (line.empty()) continue;
        std::printf("quarry: %s\n", line.c_str());
        logLine(what + ": " + line);
    }
    if (!report.thermal.empty()) std::printf("quarry: %s\n", report.thermal.c_str());
    choice.profile = name;
    if (!keep(choice, name)) return 1;
    clearGuard(what);
    noteUserChoice();
    keepThermalGuardRunning(report.guard.watch ? disabledText(name, report.guard.disabled) : "");
    updateDescription();
    logLine(what + ": applied by difference and kept (" + counts(report) + ")");
    std::printf("quarry: %s applied and kept (%s)\n", name.c_str(), counts(report).c_str());
    return 0;
}

}  // namespace

int runUse(int argc, char** argv) {
    bool verbose = takeVerbose(argc, argv);
    if (argc == 1)
        return platform::refuseUsage("quarry", "use needs a profile: game, daytoday, efficiency, off or one of yours");
    if (argc != 2)
        return platform::refuseUsage("quarry", "use takes one profile, not also " + platform::quotedWord(argv[2]));
    RunLock lock;
    if (std::strcmp(argv[1], "off") == 0) return useOff(lock, verbose);
    const Profile* profile = findProfile(argv[1]);
    if (profile == nullptr && isProfileWord(argv[1])) return useCustom(lock, argv[1], verbose);
    if (profile == nullptr) {
        std::fprintf(stderr, "quarry: unknown profile '%.64s': game, daytoday, efficiency or off\n", argv[1]);
        return 2;
    }
    std::string what = std::string("use ") + profile->name;
    Choice choice;
    if (!beginApply(what, profile->name, lock, choice)) return 1;
    std::vector<RefusedWrite> refused;
    std::vector<KovValue> held;
    std::vector<thorq::PlannedWrite> plan;
    int status = applyProfile(*profile, &refused, &held, verbose, &plan);
    RefusalCounts refusals = countRefusals(refused);
    writeProfileApply({wallClockSeconds(), profile->name, "use", status, refusals.known, refusals.other});
    recordReading(profile->name);
    // kov's values that stand are said: the profile left them out.
    if (std::string line = heldByKovLine(held); !line.empty()) {
        std::printf("quarry: %s\n", line.c_str());
        logLine(what + ": " + line);
    }
    // The kernel's known refusals are no failure: counted in the summary, and
    // named once under -v, on the stream the user reads.
    if (std::string line = expectedRefusalsLine(refused); !line.empty()) {
        if (verbose) std::printf("quarry: %s\n", line.c_str());
        logLine(what + ": " + line);
    }
    // thorq runs whole: too hot, the zones it disabled get their own values back at once.
    GuardDecision guard = decideForApply(plan);
    if (std::string line = settleZonesAfterApply(profile->name, plan, guard, what); !line.empty())
        std::printf("quarry: %s\n", line.c_str());
    if (refusals.other > 0)
        logLine(what + ": " + std::to_string(refusals.other) + " values refused by the kernel (see thorq's lines)");
    if (status != 0) {
        logLine(what + ": thorq failed (exit " + std::to_string(status) + "); the kept choice is unchanged");
        std::fprintf(stderr, "quarry: thorq %s failed (exit %d); the kept profile is unchanged\n", profile->argument,
                     status);
        updateDescription();
        return status;
    }
    choice.profile = profile->name;
    if (!keep(choice, profile->name)) return 1;
    clearGuard(what);
    noteUserChoice();
    keepThermalGuardRunning(guard.watch ? disabledText(profile->name, guard.disabled) : "");
    updateDescription();
    logLine(what + ": applied and kept (thorq exit 0)");
    std::string counted = refusalCountsText(refusals);
    if (!counted.empty()) counted = " (" + counted + ")";
    std::printf("quarry: %s applied and kept%s\n", profile->name, counted.c_str());
    return 0;
}

// Needs no boot snapshot, so it starts with beginChange rather than beginApply, and it leaves the
// bootloop guard alone.
int runColor(int argc, char** argv) {
    if (argc == 1)
        return platform::refuseUsage("quarry",
                                     "color needs a mode: normal, vivid, ocean, warm, hdr, hdr+, grayscale or off");
    if (argc != 2)
        return platform::refuseUsage("quarry", "color takes one mode, not also " + platform::quotedWord(argv[2]));
    bool off = std::strcmp(argv[1], "off") == 0;
    // There is no mode to apply for "off", so it borrows "normal"; the two differ only in what is
    // kept and said.
    const ColorMode* mode = off ? findColorMode("normal") : findColorMode(argv[1]);
    if (mode == nullptr) {
        std::fprintf(stderr,
                     "quarry: unknown colour mode '%.64s': normal, vivid, ocean, warm, hdr, hdr+, grayscale or off\n",
                     argv[1]);
        return 2;
    }
    std::string what = off ? std::string("color off") : std::string("color ") + mode->name;
    RunLock lock;
    Choice choice;
    if (!beginChange(what, lock, choice)) return 1;
    int status = applyColorMode(mode->argument);
    // As with a profile, the outcome is recorded whether or not it worked, here under the whole
    // phrase, such as "color off".
    writeLastApply({wallClockSeconds(), what, "use", status});
    if (status != 0) {
        logLine(what + ": color failed (exit " + std::to_string(status) + "); the kept choice is unchanged");
        std::fprintf(stderr, "quarry: color %s failed (exit %d); the kept colour mode is unchanged\n", mode->argument,
                     status);
        updateDescription();
        return status;
    }
    // "color off" keeps an empty mode, while "color normal" keeps that mode's name, though both
    // apply the same one. The kept profile is written back unchanged.
    choice.color = off ? "" : mode->name;
    if (!keep(choice, what)) return 1;
    updateDescription();
    logLine(what + ": applied and kept (color exit 0)");
    if (off)
        std::printf("quarry: colour mode off; the display is back to normal and no mode is kept\n");
    else
        std::printf("quarry: colour mode %s applied and kept (the colour setting or Night Light may override it)\n",
                    mode->name);
    return 0;
}

}  // namespace quarry
