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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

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

int applyProfile(const Profile& profile, std::vector<RefusedWrite>* refused) {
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
    ApplySeen seen = seeApply(profile.name, plan, classifyRefusals(refusalsReported(errors, plan)));
    if (!writeApplySeen(seen))
        logLine(commandText(thorqPath, {profile.argument}) + ": what the apply saw was not recorded");
    if (refused != nullptr) *refused = seen.refused;
    return status;
}

int applyColorMode(const char* argument) {
    ProgramRun run = runProgram(colorPath, {argument});
    return reportedStatus(colorPath, {argument}, run);
}

}  // namespace quarry
