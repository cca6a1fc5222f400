#pragma once
// A measure's result: per profile over the rounds, per pair round by round,
// as text for a person and one JSON object for scripts; and the runs kept
// under /data/Thornquarry/measure/, one file each.
#include "options.hpp"
#include "statistics.hpp"
#include "window.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

struct MeasureRun {
    std::string id;
    std::int64_t time = 0;  // its start, seconds since 1970
    MeasureOptions options;
    std::vector<WindowResult> windows;
    std::vector<std::string> notMeasured;  // what this phone could not give, and why
    std::string ended;                     // "done", "charger", "interrupted", "failed"
    int roundsDone = 0;
};

// One value per round for `profile` (NaN where its window was disturbed or
// gave nothing), so that two profiles pair round by round.
std::vector<double> perRound(const MeasureRun& run, const std::string& profile,
                             std::optional<double> (*figure)(const WindowResult&));

std::string runText(const MeasureRun& run);
// One line, with the text above in "text".
std::string runJson(const MeasureRun& run);

inline constexpr std::size_t keptRuns = 32;

// Writes the run as measure/ID.json, replaced whole, and drops the oldest
// beyond keptRuns. False on failure, errno set.
bool saveRun(const MeasureRun& run);

// A run's ID: its start as YYYYMMDD-HHMMSS (UTC).
std::string runId(std::int64_t time);
bool isRunId(const std::string& id);

struct KeptRun {
    std::string id;
    bool damaged = false;
    std::int64_t time = 0;
    std::vector<std::string> profiles;
    std::string ended;
    std::string json;  // the file's object
    std::string text;  // its text, decoded
};
std::vector<KeptRun> listRuns();
KeptRun readRun(const std::string& id);
// The kept run as read back from its file's bytes.
KeptRun parseKeptRun(const std::string& id, const std::string& bytes);

}  // namespace quarry
