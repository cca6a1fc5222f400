// `quarry measure PROFILE PROFILE... [--rounds K] [--window S] [--settle S]
// [--app PACKAGE] [--json]`, `quarry measure list [--json]` and `quarry
// measure show ID [--json]`: an A/B test of profiles on this phone, from its
// own counters, and the runs kept.
#include "choice.hpp"
#include "commands.hpp"
#include "custom_profile.hpp"
#include "lock.hpp"
#include "log.hpp"
#include "apply.hpp"
#include "quarry/auto/daemon.hpp"
#include "quarry/auto/mode.hpp"
#include "quarry/auto/power.hpp"
#include "quarry/auto/switch.hpp"
#include "quarry/measure/hold.hpp"
#include "quarry/measure/report.hpp"
#include "quarry/json.hpp"
#include "paths.hpp"
#include "programs.hpp"
#include "profile.hpp"
#include "soc.hpp"

#include "quarry/measure/accounting.hpp"
#include "platform/commandline.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quarry {
namespace {

// Written by the signal handler and polled by the waits, hence volatile and sig_atomic_t. Nothing
// here sets it back to 0: one signal ends the whole run, not just the current window.
volatile std::sig_atomic_t stopAsked = 0;

void askStop(int) { stopAsked = 1; }

// Once this has run, a signal sets the flag instead of ending the process, so runMeasure() still
// gets to end its hold and save the run.
void catchStops() {
    struct sigaction action {};
    action.sa_handler = askStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait ends at once.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Progress goes where it does not mix with the result: standard error under --json.
void progress(bool json, const std::string& line) {
    // Flushed at once because standard output into a pipe is buffered in blocks, and the line
    // would otherwise show up long after its round began.
    std::FILE* out = json ? stderr : stdout;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

// Seconds up to 89, then the nearest minute: 90 and 149 both give "2 min", 150 gives "3 min".
std::string minutes(long long seconds) {
    if (seconds < 90) return std::to_string(seconds) + " s";
    return std::to_string((seconds + 30) / 60) + " min";
}

// A name that is none of the three and none of the user's profiles is a
// usage error; one of the user's that cannot be read is a failure.
int checkProfiles(const MeasureOptions& options) {
    // Stops at the first name that cannot be used. The user's own profiles are loaded here just to
    // see that they can be, so a broken one is found before anything is applied, not rounds later.
    for (const std::string& name : options.profiles) {
        if (findProfile(name) != nullptr) continue;
        LoadedProfile loaded = loadCustomProfile(name);
        if (loaded.profile) continue;
        if (loaded.missing) {
            platform::refuseUsage("quarry", "unknown profile " + platform::quotedWord(name) +
                                                ": game, daytoday, efficiency or one of yours (quarry profile list)");
            return 2;
        }
        std::fprintf(stderr, "quarry: measure: %s cannot be used: %s\n", name.c_str(), printable(loaded.error).c_str());
        return 1;
    }
    return 0;
}

bool packageInstalled(const std::string& app) {
    Packages packages = readPackages();
    for (const auto& [appId, name] : packages.byAppId)
        if (name == app) return true;
    return false;
}

// One line per figure this phone cannot give, with the reason. Without a battery a single line
// covers both power and its temperature. Frames are missing here because only the windows can show
// whether there are any.
std::vector<std::string> notMeasuredHere(const Sensors& sensors) {
    std::vector<std::string> out;
    if (sensors.battery.empty()) {
        out.push_back("power and battery temperature: no battery among the power supplies");
    } else {
        if (!sensors.energyCounter && !sensors.instantPower)
            out.push_back(
                "power: the battery shows neither charge_counter nor energy_now, nor current_now or power_now with "
                "voltage_now");
        if (!sensors.batteryTemp) out.push_back("battery temperature: the battery shows no temp");
    }
    if (sensors.zones.empty()) out.push_back("zone temperatures: no thermal zone whose type names skin, cpu or soc");
    if (sensors.policies.empty()) out.push_back("CPU frequencies: no cpufreq policy keeps stats/time_in_state");
    return out;
}

// An app alone is enough, since its frames come from dumpsys and not from any sensor file.
bool anythingToMeasure(const Sensors& sensors) {
    return sensors.energyCounter || sensors.instantPower || sensors.batteryTemp || !sensors.zones.empty() ||
           !sensors.policies.empty() || !sensors.app.empty();
}

// Puts one profile in force and fills guard for the window that follows. On false, error says why
// and guard is untouched. The lock is local, so it covers the switch but not the settle time or
// the window, where guardHolds() needs to take it for itself.
bool applyUnderLock(const std::string& profile, std::string& error, WindowGuard& guard) {
    RunLock lock;
    bool waited = false;
    if (!lock.acquire(waited)) {
        error = std::string("cannot lock ") + lockPath + ": " + std::strerror(errno);
        return false;
    }
    // The tuner's lines of the kernel's known refusals go to the log alone.
    KeptErrors kept;
    SwitchReport report = applyByDifference(thorq::detectSoc(), profile);
    // Refused writes are passed on but do not fail the switch; only report.error does.
    passOnErrors("measure", kept.take(), report.refused, false);
    if (!report.error.empty()) {
        error = report.error;
        return false;
    }
    logLine("measure: " + profile + " applied by difference (" + counts(report) + ")");
    // summarize() gives each interval to the profile of its first reading, so the time after a
    // switch needs a reading under the new name.
    recordReading(profile);
    ChoiceFile choice = readChoice(choicePath);
    // Watches only where the switch asks for it and the zones are not to be kept. The limit is
    // read again at each switch, so a changed choice applies from the next window on.
    guard = {report.guard.watch && !report.guard.keepZones, profile, report.zones, choice.choice.thermalGuardCelsius};
    return true;
}

int measureList(bool json) {
    std::vector<KeptRun> runs = listRuns();
    // Filled only under --json, where no runs still give a valid empty array. In text mode it is
    // never printed.
    Json out;
    out.beginArray();
    for (const KeptRun& run : runs) {
        if (json) {
            out.beginObject().key("id").string(run.id).key("damaged").boolean(run.damaged);
            out.key("time").number(run.time).key("ended").stringOrNull(run.ended).key("profiles").beginArray();
            for (const std::string& name : run.profiles) out.string(name);
            out.endArray().endObject();
            continue;
        }
        if (run.damaged) {
            std::printf("%s  damaged: not a measure quarry wrote whole\n", run.id.c_str());
            continue;
        }
        std::string names;
        for (const std::string& name : run.profiles) names += (names.empty() ? "" : " ") + name;
        std::printf("%s  %s  (%s)\n", run.id.c_str(), printable(names).c_str(), printable(run.ended).c_str());
    }
    out.endArray();
    if (json) std::printf("%s\n", out.text().c_str());
    if (!json && runs.empty()) std::printf("No measure kept yet (quarry measure game efficiency makes one)\n");
    return 0;
}

int measureShow(const std::string& id, bool json) {
    // An ID of the wrong form is a usage error, while a well-formed one without a usable run fails
    // with 1 below.
    if (!isRunId(id)) return platform::refuseUsage("quarry", "measure show takes a run's ID (quarry measure list)");
    KeptRun run = readRun(id);
    if (run.damaged) {
        // A run that was not found also comes back as damaged. Empty JSON together with a time of
        // 0 is what tells the two messages apart.
        std::fprintf(stderr, "quarry: measure %s: %s\n", id.c_str(),
                     run.json.empty() && run.time == 0 ? "no such run, or not one quarry wrote whole" : "damaged");
        return 1;
    }
    // The temporary made by run.json + "\n" lives until the whole call is over, so the pointer
    // into it stays valid for fputs().
    std::fputs(json ? (run.json + "\n").c_str() : printable(run.text).c_str(), stdout);
    if (!json && !run.text.ends_with('\n')) std::fputc('\n', stdout);
    return 0;
}

}  // namespace

// list and show are handled first and need no lock or battery. A measure goes through its checks
// before it changes any setting: options, profiles, app, lock, charger, sensors and boot snapshot.
// Only then does it write its hold, and from there each ending, good or bad, passes through
// endMeasureHold(). It returns 0 only when all rounds were done.
int runMeasure(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && words[0] == "list") {
        // words still includes "list" itself, so two words mean that --json was given.
        if (words.size() > 2 || (words.size() == 2 && words[1] != "--json"))
            return platform::refuseUsage("quarry", "measure list takes --json only");
        return measureList(words.size() == 2);
    }
    if (!words.empty() && words[0] == "show") {
        if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && words[2] != "--json"))
            return platform::refuseUsage("quarry", "measure show takes a run's ID and --json only");
        return measureShow(words[1], words.size() == 3);
    }
    ParsedMeasure parsed = parseMeasureOptions(words);
    if (!parsed.error.empty()) return platform::refuseUsage("quarry", parsed.error);
    const MeasureOptions& options = parsed.options;
    if (int status = checkProfiles(options); status != 0) return status;
    if (!options.app.empty() && !packageInstalled(options.app)) {
        std::fprintf(stderr, "quarry: measure: %s is not an installed package (%s)\n", options.app.c_str(),
                     packagesListPath);
        return 1;
    }
    // Held until this process ends: what tells the others it runs.
    UniqueFd measureLock = lockForMeasure();
    if (!measureLock) {
        std::optional<MeasureHold> other = readMeasureHold();
        // The lock is taken well before the hold is written, so the other measure may not have one
        // to read yet; the pid then shows as 0.
        std::fprintf(stderr, "quarry: measure: another measure runs (pid %d)\n", other ? static_cast<int>(other->pid) : 0);
        return 1;
    }
    if (readPower().charging) {
        std::fprintf(stderr,
                     "quarry: measure refused: a charger is online; unplug it, since the battery's counters measure "
                     "a discharge\n");
        return 1;
    }
    // Looked up once for the whole run, so that each profile is measured from the same files.
    Sensors sensors = findSensors(options.app);
    if (!anythingToMeasure(sensors)) {
        std::fprintf(stderr,
                     "quarry: measure: nothing to measure on this phone (no battery counters, thermal zones or "
                     "cpufreq stats)\n");
        return 1;
    }
    MeasureRun run;
    run.time = static_cast<std::int64_t>(std::time(nullptr));
    run.id = runId(run.time);
    run.options = options;
    run.notMeasured = notMeasuredHere(sensors);
    for (const std::string& item : run.notMeasured) progress(options.json, "quarry: not measured: " + item);

    std::string failure;
    // Has to come before the first applyUnderLock(), which overwrites the kernel values to be
    // saved.
    if (!ensureBootSnapshot("measure", failure)) {
        std::fprintf(stderr, "quarry: measure: could not save this boot's kernel values (%s), so nothing is applied\n",
                     failure.c_str());
        return 1;
    }
    // The daemon keeps running (its thermal guard with it) and leaves the
    // profile alone while the hold names a live measure.
    MeasureHold hold = holdOfThisProcess();
    if (!writeMeasureHold(hold)) {
        std::fprintf(stderr, "quarry: measure: cannot write %s: %s\n", measureHoldPath, std::strerror(errno));
        return 1;
    }
    catchStops();
    logLine("measure: " + std::to_string(options.profiles.size()) + " profiles, " + std::to_string(options.rounds) +
            " rounds; the automatic mode is held");

    // Also the condition of the outer loop: each way of stopping early puts another word here and
    // breaks out of the inner loop.
    run.ended = "done";
    long long perWindow = options.settleSeconds + options.windowSeconds;
    // Counts settle and window times alone, not the time a switch takes. Two profiles, 3 rounds,
    // 60 s to settle and a 300 s window make 360 × 3 × 2 = 2160 s, shown as "about 36 min".
    long long total = perWindow * options.rounds * static_cast<long long>(options.profiles.size());
    std::vector<std::vector<std::size_t>> orders = roundOrders(options.profiles.size(), options.rounds);
    long long spent = 0;
    for (int round = 1; round <= options.rounds && run.ended == "done"; ++round) {
        std::string order;
        // Rounds count from 1 and the orders from 0. Each order holds indexes into
        // options.profiles, not names.
        for (std::size_t index : orders[round - 1]) order += (order.empty() ? "" : ", ") + options.profiles[index];
        progress(options.json, "quarry: round " + std::to_string(round) + " of " + std::to_string(options.rounds) +
                                   ": " + order + "; about " + minutes(total - spent) + " left");
        for (std::size_t index : orders[round - 1]) {
            const std::string& name = options.profiles[index];
            std::string error;
            WindowGuard guard;
            if (!applyUnderLock(name, error, guard)) {
                std::fprintf(stderr, "quarry: measure: %s could not be applied: %s\n", name.c_str(),
                             printable(error).c_str());
                run.ended = "failed";
                break;
            }
            // A stop during the settle time ends the run before this profile's window begins, so
            // no window is added for it.
            if (!guardedWait(options.settleSeconds, stopAsked, guard)) {
                run.ended = "interrupted";
                break;
            }
            WindowResult window = recordWindow(sensors, options.windowSeconds, stopAsked, guard);
            window.profile = name;
            window.round = round;
            // Adds the planned length and not the time that passed, so total - spent is exactly
            // the planned time of the windows still to come.
            spent += perWindow;
            // An interrupted window is dropped, while one ended by a charger is kept below with
            // its mark. Neither lets its round count as done.
            if (window.interrupted) {
                run.ended = "interrupted";
                break;
            }
            run.windows.push_back(std::move(window));
            if (run.windows.back().chargerCame) {
                run.ended = "charger";
                break;
            }
        }
        // A round counts only when each profile had its window in it. Windows from a broken round
        // stay in run.windows all the same.
        if (run.ended == "done") run.roundsDone = round;
    }
    if (!options.app.empty()) {
        bool frames = false;
        // One window with frames is enough to leave the note out.
        for (const WindowResult& window : run.windows) frames = frames || window.frames.has_value();
        if (!frames)
            run.notMeasured.push_back("frames: neither SurfaceFlinger's TimeStats nor gfxinfo showed frames of " +
                                      options.app);
    }
    // Comes before the saving and printing, so the phone is not left under the last profile while
    // those run. A result other than 0 is reported below but does not change the exit status.
    int back = endMeasureHold(hold, "ended (" + run.ended + ")");
    if (run.ended == "charger")
        std::fprintf(stderr, "quarry: measure: a charger came online; the %d rounds done are kept\n", run.roundsDone);
    if (run.ended == "interrupted")
        std::fprintf(stderr, "quarry: measure: interrupted; the %d rounds done are kept\n", run.roundsDone);
    if (back != 0) std::fprintf(stderr, "quarry: measure: not everything in force before went back (see the log)\n");
    // A failed save does not end the command: the result is still printed after it.
    if (!saveRun(run))
        std::fprintf(stderr, "quarry: measure: the run could not be kept in %s: %s\n", measureDirectory,
                     std::strerror(errno));
    std::fputs(options.json ? (runJson(run) + "\n").c_str() : runText(run).c_str(), stdout);
    if (!options.json) std::printf("Kept as %s (quarry measure show %s)\n", run.id.c_str(), run.id.c_str());
    // A charger, an interruption and a failed switch all give 1; the word in run.ended tells them
    // apart.
    return run.ended == "done" ? 0 : 1;
}

}  // namespace quarry
