// The automatic mode's commands, `quarry auto on|off|stop|run`, and what the
// status and the rest of quarry ask of it. The daemon is in daemon.cpp, its
// files in mode.cpp, the switch in switch.cpp.
#include "auto.hpp"

#include "apply.hpp"
#include "choice.hpp"
#include "daemon.hpp"
#include "description.hpp"
#include "files.hpp"
#include "mode.hpp"
#include "paths.hpp"
#include "profile.hpp"
#include "programs.hpp"
#include "profile_keys.hpp"
#include "records.hpp"
#include "rules.hpp"
#include "soc.hpp"
#include "switch.hpp"
#include "thermal_guard.hpp"
#include "quarry/measure/accounting.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quarry {
namespace {

// Gives nullopt once the reason has been said on stderr, so callers only return. An empty vector
// is a good result: a file of comments only still starts the mode.
std::optional<std::vector<Rule>> readRulesOrSay() {
    // One byte past the limit is asked for, so a file that is too long can be told from one that
    // just fills it.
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

// "(3 rules)"; a file of comments only is accepted, and the user hears what follows from it.
std::string rulesCount(std::size_t count) {
    if (count == 0) return "(0 rules: only the default applies, the kept profile or else daytoday)";
    return "(" + std::to_string(count) + " rules)";
}

// The rules are read before the mode is touched, so a missing or refused file leaves the mode as
// it was. Clearing `held` ends the hold that `quarry use` set.
int autoOn() {
    std::optional<std::vector<Rule>> rules = readRulesOrSay();
    if (!rules) return 1;
    // Read, change, write: the mode's other settings, such as the debounce, survive the switch.
    Mode mode = readMode();
    mode.on = true;
    mode.held = false;
    if (!writeMode(mode)) {
        std::fprintf(stderr, "quarry: cannot write %s: %s\n", modePath().c_str(), std::strerror(errno));
        return 1;
    }
    // No signal is needed here: the daemon watches the folder of the mode file, so the write above
    // wakes it. It then forgets the profile it last chose and decides afresh.
    if (pid_t pid = runningDaemon(); pid != 0) {
        std::printf("quarry: auto on %s; the daemon (pid %d) reads them again\n", rulesCount(rules->size()).c_str(),
                    static_cast<int>(pid));
        return 0;
    }
    // Counted now, because the move on the next line gives the vector away.
    std::size_t count = rules->size();
    int status = startDetached(std::move(*rules));
    if (status == 0) std::printf("quarry: auto on %s\n", rulesCount(count).c_str());
    return status;
}

// What the guard watches for with `profile` in force: "game leaves 13 thermal zones disabled", or "".
std::string guardWatches(const std::string& profile, const Choice& choice) {
    if (profile.empty() || profile == "off" || !choice.thermalGuard) return "";
    int disabled = zonesLeftDisabled(planNamedProfile(thorq::detectSoc(), profile).writes);
    return disabled > 0 ? disabledText(profile, disabled) : "";
}

int autoOffAndBack();

// The daemon ends with the rules; where the profile left in force disables
// thermal zones, it starts again for the guard alone.
int autoOff() {
    int status = autoOffAndBack();
    if (runningDaemon() == 0) {
        ChoiceFile choice = readChoice(choicePath);
        std::optional<LastApply> last = readProfileApply();
        // The daemon's last switch stays in force where going back failed.
        std::string inForce = last && last->source == "auto" ? last->what : choice.choice.profile;
        keepThermalGuardRunning(guardWatches(inForce, choice.choice));
    }
    return status;
}

int autoOffAndBack() {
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
    // Back from what the daemon put in force: to the kept profile, by
    // difference as the switches went, or with none kept to this boot's own
    // kernel values, which its first switch saved.
    std::optional<LastApply> last = readProfileApply();
    if (!last || last->source != "auto") {
        std::printf("quarry: auto off\n");
        return 0;
    }
    ChoiceFile choice = readChoice(choicePath);
    if (const std::string& kept = choice.choice.profile; !kept.empty()) {
        if (last->what == kept) {
            std::printf("quarry: auto off\n");
            return 0;
        }
        // The tuner's own lines of its refusals: the known ones counted, not listed.
        KeptErrors errors;
        SwitchReport report = applyByDifference(thorq::detectSoc(), kept, "auto off");
        passOnErrors("auto off", errors.take(), report.refused, false);
        if (!report.error.empty()) {
            autoLog("off: the kept profile " + kept + " cannot be applied: " + report.error + "; " + last->what +
                    " stays in force");
            std::printf("quarry: auto off; %s stays in force: the kept profile %s cannot be applied (%s)\n",
                        last->what.c_str(), kept.c_str(), printable(report.error).c_str());
            return 1;
        }
        int status = report.status();
        writeProfileApply({static_cast<std::int64_t>(std::time(nullptr)), kept, "auto", status, report.refusals.known,
                           report.refusals.other});
        recordReading(kept);
        for (const std::string& line : report.leftOut) autoLog("off: " + kept + ": " + line);
        for (const std::string& line : propertyRefusalLines(report)) autoLog("off: " + kept + ": " + line);
        autoLog("off: back to the kept profile " + kept + ": " + counts(report));
        std::printf("quarry: auto off; back to %s (%s)\n", kept.c_str(), counts(report).c_str());
        if (!report.thermal.empty()) std::printf("quarry: %s\n", report.thermal.c_str());
        return status;
    }
    if (last->what == "off") {
        std::printf("quarry: auto off\n");
        return 0;
    }
    if (!hasBootSnapshot()) {
        autoLog("off: no kernel snapshot of this boot; " + last->what + " stays in force");
        std::printf("quarry: auto off; %s stays in force: no kernel snapshot of this boot to go back to\n",
                    last->what.c_str());
        return 1;
    }
    // restore's lines go to the log, and to the user only what it refused.
    int status = restoreBootSnapshot("auto off", false) == 0 ? 0 : 1;
    clearThermalHold();
    if (kovTouchKept() && putBackKovTouch("auto off", sharedWithKovHere(thorq::detectSoc()), true) != 0) status = 1;
    if (isRegularFile(baselinePath) && restoreBaseline("auto off", false) != 0) status = 1;
    writeProfileApply({static_cast<std::int64_t>(std::time(nullptr)), "off", "auto", status});
    recordReading("off");
    autoLog(std::string("off: no profile kept: back to this boot's own kernel values") +
            (status == 0 ? "" : " (restore failed)"));
    std::printf("quarry: auto off; no profile is kept: back to this boot's own kernel values%s\n",
                status == 0 ? "" : ", but not everything went back (see above)");
    return status;
}

// For the module's removal: the daemon ends before the undo puts the phone
// back, and nothing is applied on the way (auto off would go back to the
// kept profile first). The mode file is left as it is.
int autoStop() {
    if (!stopDaemon()) {
        std::fprintf(stderr, "quarry: the daemon did not stop within 10 s\n");
        return 1;
    }
    std::printf("quarry: auto stopped\n");
    return 0;
}

}  // namespace

int runAuto(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: quarry auto on|off|stop|run\n");
        return 2;
    }
    std::string_view what = argv[1];
    // The module list says where the mode stands after each.
    if (what == "on" || what == "off") {
        // The description is updated on failure too, since `autoOff` can return 1 after it has
        // already written the mode off.
        int status = what == "on" ? autoOn() : autoOff();
        updateDescription();
        return status;
    }
    if (what == "run") {
        std::optional<std::vector<Rule>> rules = readRulesOrSay();
        if (!rules) return 1;
        // Runs the daemon in this process until it ends. With -1 there is no starter waiting on a
        // pipe, so a lock already taken is reported on stderr.
        return runLocked(std::move(*rules), -1);
    }
    if (what == "stop") return autoStop();
    std::fprintf(stderr, "Usage: quarry auto on|off|stop|run\n");
    return 2;
}

AutoStatus readAutoStatus() {
    AutoStatus status;
    Mode mode = readMode();
    status.on = mode.on;
    status.held = mode.held;
    status.running = runningDaemon() != 0;
    if (status.running) {
        FileText state = readText(autoStatePath, 4096);
        if (state.present) {
            status.rule = valueOf(state.text, "rule").value_or("");
            status.line = std::atoi(valueOf(state.text, "line").value_or("0").c_str());
            status.reason = valueOf(state.text, "reason").value_or("");
            status.profile = valueOf(state.text, "profile").value_or("");
            status.rulesError = valueOf(state.text, "rules_error").value_or("");
            status.screen = valueOf(state.text, "screen").value_or("");
            status.guardWhy = valueOf(state.text, "thermal").value_or("");
            status.heat = valueOf(state.text, "heat").value_or("");
            status.guardRunning = !status.guardWhy.empty();
            // A daemon that runs for the thermal guard alone runs no rules.
            status.running = valueOf(state.text, "rules").value_or("on") != "off";
        }
    }
    if (!status.running && status.on) {
        status.reason = "the mode is on but its daemon is not running";
    }
    return status;
}

// The write wakes the daemon, which pauses its rules. Call it before the run lock is released: the
// daemon reads the mode again after taking that lock, and so sees the hold before it switches.
void noteUserChoice() {
    Mode mode = readMode();
    if (!mode.on || mode.held) return;
    mode.held = true;
    writeMode(mode);
}

// Prints nothing about bad rules, unlike `startAutoAtBoot`, as it only answers a question.
bool autoStartsAtBoot() {
    Mode mode = readMode();
    if (!mode.on || runningDaemon() != 0) return false;
    FileText file = readText(rulesPath, maxRulesBytes + 1);
    return file.present && parseRules(file.text).error.empty();
}

// A held mode starts the daemon as well; it then switches nothing until the hold ends. If the
// rules are refused the mode stays on.
void startAutoAtBoot() {
    Mode mode = readMode();
    if (!mode.on || runningDaemon() != 0) return;
    std::optional<std::vector<Rule>> rules = readRulesOrSay();
    if (!rules) return;
    startDetached(std::move(*rules));
}

void keepThermalGuardRunning(const std::string& watching) {
    pid_t running = runningDaemon();
    if (watching.empty()) {
        if (running != 0 && !readAutoStatus().running) stopDaemon();
        return;
    }
    if (running != 0) return;
    // The mode on and its daemon gone: the rules come back with the guard.
    std::optional<std::vector<Rule>> rules;
    if (readMode().on) {
        FileText file = readText(rulesPath, maxRulesBytes + 1);
        if (ParsedRules parsed = parseRules(file.text); file.present && parsed.error.empty())
            rules = std::move(parsed.rules);
    }
    if (startDetached(std::move(rules), watching) != 0)
        std::fprintf(stderr, "quarry: the thermal guard is not running (see %s)\n", logPath);
}

}  // namespace quarry
