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

int reportedStatus(const char* path, std::initializer_list<const char*> args, const ProgramRun& run) {
    std::string command = commandText(path, args);
    if (!run.started) {
        std::fprintf(stderr, "quarry: cannot start %s: %s\n", path, std::strerror(run.error));
        logLine(command + ": cannot start " + path + ": " + std::strerror(run.error));
        return 1;
    }
    return run.status;
}

}  // namespace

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

long long wallClockSeconds() {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec);
}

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
    return !bootId.empty() && readFirstLine(snapshotBootPath).value_or("") == bootId && isRegularFile(snapshotPath);
}

int restoreBootSnapshot() {
    ProgramRun run = runProgram(restorePath, {"--only", "thorq", "--runtime", snapshotPath});
    return reportedStatus(restorePath, {"--only", "thorq", "--runtime", snapshotPath}, run);
}

int restoreBaseline() {
    ProgramRun run = runProgram(restorePath, {"--only", "thorq", "--persistent", baselinePath});
    return reportedStatus(restorePath, {"--only", "thorq", "--persistent", baselinePath}, run);
}

bool noteRefreshRateSet(const std::string& profile) {
    std::string text = profile + "\n";
    return ensureRunDirectory() && platform::replaceWhole(refreshSetPath, text.data(), text.size(), 0600);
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
    if (!kovLocks && !isRegularFile(baselinePath)) {
        logLine(what + ": " + rate + " stays: no baseline to tell the phone's own");
        return 1;
    }
    std::string out;
    ProgramRun run;
    if (kovLocks)
        run = runProgramCapturing(kovPath, {"-lockfps"}, out, 4096);
    else if (shown)
        run = runProgram(restorePath, {"--only", "refresh", baselinePath});
    else
        run = runProgramCapturing(restorePath, {"--only", "refresh", baselinePath}, out, 64 * 1024);
    const char* program = kovLocks ? kovPath : restorePath;
    std::string source = kovLocks ? "kov's lock (" + std::string(kov::fpsScriptPath) + ")" : "the baseline";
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
    if (unlink(refreshSetPath) != 0 && errno != ENOENT)
        logLine(what + ": " + refreshSetPath + " not removed: " + std::strerror(errno));
    return 0;
}

int applyProfile(const Profile& profile, std::vector<RefusedWrite>* refused,
                 std::vector<thorq::PlannedWrite>* planned) {
    // thorq's lines about refused writes name the files; they still reach
    // the user as they come.
    std::string out, errors;
    ProgramRun run = runProgramTeeing(thorqPath, {profile.argument}, out, errors, std::size_t{256} * 1024);
    int status = reportedStatus(thorqPath, {profile.argument}, run);
    std::optional<thorq::TuningProfile> tuning = profileFromWord(profile.name);
    if (!run.started || !tuning) return status;
    // The chip family thorq detected, from its own line: no second program
    // start to ask ro.hardware again.
    thorq::SocType soc = socThorqDetected(out);
    std::vector<thorq::PlannedWrite> plan = thorq::planProfile(soc, *tuning);
    // The three put no rate: one a profile of the user's put goes back.
    if (putBackRefreshRate(commandText(thorqPath, {profile.argument}), false) != 0)
        std::fprintf(stderr, "quarry: %s\n", refreshRateStaysLine().c_str());
    ApplySeen seen = seeApply(profile.name, plan, classifyRefusals(refusalsReported(errors, plan)));
    if (!writeApplySeen(seen))
        logLine(commandText(thorqPath, {profile.argument}) + ": what the apply saw was not recorded");
    if (refused != nullptr) *refused = seen.refused;
    if (planned != nullptr) *planned = std::move(plan);
    return status;
}

int applyColorMode(const char* argument) {
    ProgramRun run = runProgram(colorPath, {argument});
    return reportedStatus(colorPath, {argument}, run);
}

}  // namespace quarry
