#include "apply.hpp"

#include "choice.hpp"
#include "files.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "programs.hpp"
#include "soc.hpp"
#include "records.hpp"
#include "rules.hpp"
#include "seen.hpp"
#include "tables.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace quarry {
namespace {

// args must repeat what the program was started with, as they serve only the log text. A start
// failure gives 1, which a program that ran can also return, so the status alone does not tell the
// two apart.
int reportedStatus(const char* path, std::initializer_list<const char*> args, const ProgramRun& run) {
    std::string command = commandText(path, args);
    if (!run.started) {
        std::fprintf(stderr, "quarry: cannot start %s: %s\n", path, std::strerror(run.error));
        logLine(command + ": cannot start " + path + ": " + std::strerror(run.error));
        return 1;
    }
    return run.status;
}

void passOn(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// restore's own count line: "163 restored, 0 refused, 1 not restorable, 0 not present".
void addRestoreCounts(const std::string& out, RestoreCounts& counts) {
    std::size_t at = out.rfind(" restored, ");
    if (at == std::string::npos) return;
    std::size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    int restored = 0, refused = 0, notRestorable = 0, notPresent = 0;
    if (std::sscanf(out.c_str() + start, "%d restored, %d refused, %d not restorable, %d not present", &restored,
                    &refused, &notRestorable, &notPresent) != 4)
        return;
    counts.restored += restored;
    counts.refused += refused;
    counts.notRestorable += notRestorable;
    counts.notPresent += notPresent;
    ++counts.runs;
}

// restore with `args`: its lines in the log, and to our output as they come
// when `shown`; otherwise only those of what it refused, and its errors.
int runRestore(const std::string& what, std::initializer_list<const char*> args, bool shown, RestoreCounts* counts) {
    std::string out, errors;
    constexpr std::size_t limit = std::size_t{256} * 1024;
    ProgramRun run = shown ? runProgramTeeing(restorePath, args, out, errors, limit)
                           : runProgramKeeping(restorePath, args, out, errors, limit);
    logLines(what + ": restore", out);
    logLines(what + ": restore", errors);
    if (!shown) {
        std::string refusedLines;
        for (std::size_t start = 0; start < out.size();) {
            std::size_t end = out.find('\n', start);
            end = end == std::string::npos ? out.size() : end + 1;
            if (out.compare(start, 8, "refused ") == 0) refusedLines.append(out, start, end - start);
            start = end;
        }
        passOn(stdout, refusedLines);
        passOn(stderr, errors);
    }
    if (counts != nullptr) addRestoreCounts(out, *counts);
    return reportedStatus(restorePath, args, run);
}

}  // namespace

std::string restoreCountsText(const RestoreCounts& counts) {
    return std::to_string(counts.restored) + " restored, " + std::to_string(counts.refused) + " refused, " +
           std::to_string(counts.notRestorable) + " not restorable, " + std::to_string(counts.notPresent) +
           " not present";
}

// A name that matches no entry does not end the search: later lines are still tried, and
// SOC_UNKNOWN is the answer when none fits. The loop needs socDisplayNames to be indexed by the
// enum's values, from SOC_QUALCOMM to SOC_UNKNOWN.
thorq::SocType socThorqDetected(const std::string& out) {
    constexpr std::string_view prefix = "Detected SOC: ";
    for (std::size_t start = 0; start < out.size();) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string_view line(out.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with(prefix)) continue;
        line.remove_prefix(prefix.size());
        for (int soc = thorq::SOC_QUALCOMM; soc <= thorq::SOC_UNKNOWN; ++soc) {
            if (line == thorq::socDisplayNames[soc]) return static_cast<thorq::SocType>(soc);
        }
    }
    return thorq::SOC_UNKNOWN;
}

std::string endedHow(int status) {
    if (endedBySignal(status)) return "killed by signal " + std::to_string(status - 128);
    return "exit " + std::to_string(status);
}

long long wallClockSeconds() {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec);
}

// Call it before the first apply of a boot: a later snapshot would hold values already changed.
// failure has meaning only when false comes back, since a success on the second attempt leaves the
// first one's text in it.
bool ensureBootSnapshot(const char* source, std::string& failure) {
    failure.clear();
    std::string bootId = currentBootId();
    if (bootId.empty()) {
        failure = "no boot id";
        logLine(std::string(source) + ": no boot id, so no kernel snapshot of this boot");
        return false;
    }
    if (hasBootSnapshot()) return true;
    if (!ensureRunDirectory()) {
        failure = std::string(runDirectory) + ": " + std::strerror(errno);
        logLine(std::string(source) + ": kernel snapshot failed (" + failure + ")");
        return false;
    }
    // Twice: a restore the low-memory killer ended once is worth one more try.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // restore's own line ("Saved ... to ...") is not the user's business here.
        std::string out;
        ProgramRun run =
            runProgramCapturing(restorePath, {"--save", "--only", "thorq", "--runtime", snapshotPath}, out, 4096);
        if (run.started && run.status == 0) {
            std::string id = bootId + "\n";
            // The boot id is written last, because hasBootSnapshot takes it as the sign of a
            // finished snapshot; a boot's first run cut short before this leaves no matching id,
            // and the next call saves again.
            if (platform::replaceWhole(snapshotBootPath, id.data(), id.size(), 0600)) {
                logLine(std::string(source) + ": saved this boot's kernel values before the first apply");
                return true;
            }
            failure = std::string(snapshotBootPath) + ": " + std::strerror(errno);
        } else {
            failure =
                run.started ? "restore exit " + std::to_string(run.status) : std::string(std::strerror(run.error));
        }
        logLine(std::string(source) + ": kernel snapshot failed (" + failure + ")" +
                (attempt == 1 ? "; trying once more" : ""));
    }
    return false;
}

bool hasBootSnapshot() {
    std::string bootId = currentBootId();
    // Without the empty check, an unreadable id file would match an unknown boot id, as both
    // become "".
    return !bootId.empty() && readFirstLine(snapshotBootPath).value_or("") == bootId && isRegularFile(snapshotPath);
}

int restoreBootSnapshot(const std::string& what, bool shown, RestoreCounts* counts) {
    return runRestore(what, {"--only", "thorq", "--runtime", snapshotPath}, shown, counts);
}

int restoreBaseline(const std::string& what, bool shown, RestoreCounts* counts) {
    return runRestore(what, {"--only", "thorq", "--persistent", baselinePath}, shown, counts);
}

std::string noteRefreshRateSet(const std::string& profile) {
    auto unnoted = [](const char* path) {
        return "the refresh rate it puts could not be noted for use off (" + std::string(path) + ": " +
               std::strerror(errno) + ")";
    };
    if (!ensureRunDirectory()) return unnoted(runDirectory);
    std::string failure;
    // Only the first profile's rate finds the phone's own in force.
    if (!isRegularFile(refreshSetPath)) {
        std::string out;
        ProgramRun run =
            runProgramCapturing(restorePath, {"--save", "--only", "refresh", refreshBeforePath}, out, 4096);
        if (!run.started)
            failure = std::string("cannot start ") + restorePath + ": " + std::strerror(run.error);
        else if (run.status != 0)
            failure = "restore exit " + std::to_string(run.status);
        if (!failure.empty()) {
            // Nor may an older one stand for it (a put-back cut short).
            unlink(refreshBeforePath);
            failure = "the rate in force before it was not noted (" + failure + "); use off puts back the baseline's";
        }
    }
    std::string text = profile + "\n";
    if (!platform::replaceWhole(refreshSetPath, text.data(), text.size(), 0600)) failure = unnoted(refreshSetPath);
    return failure;
}

std::string refreshRateStaysLine() {
    return std::string("the refresh rate a profile of yours set stays (see ") + logPath + ")";
}

int putBackRefreshRate(const std::string& what, bool shown) {
    std::optional<std::string> setBy = readFirstLine(refreshSetPath);
    if (!setBy) return 0;
    std::string rate = "the refresh rate " + *setBy + " set";
    // kov's lock, when the user keeps one, is what the phone has without a
    // profile: its boot script puts it at every boot.
    bool kovLocks = isRegularFile(kov::fpsScriptPath) && isRegularFile(kov::fpsConfigPath);
    // Otherwise the rate in force before, a choice the user may have made
    // after the install; the baseline's only where that was never noted.
    const char* saved = isRegularFile(refreshBeforePath) ? refreshBeforePath : baselinePath;
    if (!kovLocks && !isRegularFile(saved)) {
        logLine(what + ": " + rate + " stays: no baseline to tell the phone's own");
        return 1;
    }
    std::string out;
    ProgramRun run;
    if (kovLocks)
        run = runProgramCapturing(kovPath, {"-lockfps"}, out, 4096);
    else if (shown)
        run = runProgram(restorePath, {"--only", "refresh", saved});
    else
        run = runProgramCapturing(restorePath, {"--only", "refresh", saved}, out, 64 * 1024);
    const char* program = kovLocks ? kovPath : restorePath;
    std::string source = kovLocks                     ? "kov's lock (" + std::string(kov::fpsScriptPath) + ")"
                         : saved == refreshBeforePath ? "the rate in force before it (" + std::string(saved) + ")"
                                                      : std::string("the baseline");
    if (!run.started) {
        if (shown) std::fprintf(stderr, "quarry: cannot start %s: %s\n", program, std::strerror(run.error));
        logLine(what + ": " + rate + " not put back: cannot start " + program + ": " + std::strerror(run.error));
        return 1;
    }
    std::string exit = std::string(kovLocks ? "kov" : "restore") + " exit " + std::to_string(run.status);
    if (run.status != 0) {
        if (shown && kovLocks)
            std::printf("quarry: %s was not put back from %s (%s)\n", rate.c_str(), source.c_str(), exit.c_str());
        logLine(what + ": " + rate + " not put back from " + source + " (" + exit + ")");
        return 1;
    }
    if (shown && kovLocks) std::printf("quarry: the refresh rate is %s again\n", source.c_str());
    logLine(what + ": " + rate + " put back from " + source + " (" + exit + ")");
    for (const char* note : {refreshSetPath, refreshBeforePath}) {
        if (unlink(note) != 0 && errno != ENOENT) logLine(what + ": " + note + " not removed: " + std::strerror(errno));
    }
    return 0;
}

int applyProfile(const Profile& profile, std::vector<RefusedWrite>* refused, std::vector<KovValue>* keptByKov,
                 bool shown, std::vector<thorq::PlannedWrite>* planned) {
    // thorq's lines name each file it could not write; shown, they reach the
    // user as they come, and always the log.
    std::string out, errors;
    constexpr std::size_t limit = std::size_t{256} * 1024;
    ProgramRun run = shown ? runProgramTeeing(thorqPath, {profile.argument}, out, errors, limit)
                           : runProgramKeeping(thorqPath, {profile.argument}, out, errors, limit);
    int status = reportedStatus(thorqPath, {profile.argument}, run);
    logLines(commandText(thorqPath, {profile.argument}), out);
    logLines(commandText(thorqPath, {profile.argument}), errors);
    // A thorq that failed is shown whole, its reason on either stream.
    if (!shown && run.started && status != 0) {
        passOn(stdout, out);
        passOn(stderr, errors);
    }
    std::optional<thorq::TuningProfile> tuning = profileFromWord(profile.name);
    if (!run.started || !tuning) return status;
    // The chip family thorq detected, from its own line: no second program
    // start to ask ro.hardware again.
    thorq::SocType soc = socThorqDetected(out);
    std::vector<thorq::PlannedWrite> plan = thorq::planProfile(soc, *tuning);
    std::vector<KovValue> held = heldByKov(plan);
    putBackKovTouch(commandText(thorqPath, {profile.argument}), held, true);
    if (keptByKov != nullptr) *keptByKov = held;
    // The three put no rate: one a profile of the user's put goes back.
    if (putBackRefreshRate(commandText(thorqPath, {profile.argument}), false) != 0)
        std::fprintf(stderr, "quarry: %s\n", refreshRateStaysLine().c_str());
    // thorq exits 0 only once it has run every group: only then does what a
    // file shows tell what the kernel did not hold.
    std::vector<RefusedWrite> reported = classifyRefusals(refusalsReported(errors, plan));
    ApplySeen seen;
    if (status == 0) {
        seen = seeApply(profile.name, plan, std::move(reported), held);
    } else {
        seen = seeUnfinishedApply(profile.name, std::move(reported));
        logLine(commandText(thorqPath, {profile.argument}) + ": " + endedHow(status) +
                " before its end: what it did not put in place counts as drift");
    }
    // Quiet, the refusals the kernel always makes are counted, not listed:
    // thorq's other error lines are failures, and reach the user.
    if (!shown && status == 0) passOn(stderr, withoutExpectedRefusals(errors, seen.refused));
    if (!writeApplySeen(seen))
        logLine(commandText(thorqPath, {profile.argument}) + ": what the apply saw was not recorded");
    if (refused != nullptr) *refused = seen.refused;
    if (planned != nullptr) *planned = std::move(plan);
    return status;
}

void passOnErrors(const std::string& what, const std::string& errors, const std::vector<RefusedWrite>& refused,
                  bool shown) {
    logLines(what, errors);
    passOn(stderr, shown ? errors : withoutExpectedRefusals(errors, refused));
}

int applyColorMode(const char* argument) {
    ProgramRun run = runProgram(colorPath, {argument});
    return reportedStatus(colorPath, {argument}, run);
}

}  // namespace quarry
