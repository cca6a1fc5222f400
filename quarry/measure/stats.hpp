#pragma once
// `quarry stats`: the accounting record turned into drain per profile and
// screen state, each figure with the hours and readings it rests on.
#include "record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quarry {

// Two lines further apart than this left the record unwatched between them
// (the daemon stopped, the phone off): the time between says nothing.
inline constexpr std::int64_t longestRecordGapSeconds = 6 * 3600;

struct StatsRow {
    std::string profile;
    std::optional<bool> screenOn;
    double hours = 0;                      // on battery, with this profile and screen
    std::size_t intervals = 0;             // between two readings
    std::optional<double> drainMa;         // from charge_counter, where both readings have it
    double drainHours = 0;                 // the hours drainMa rests on
    std::optional<double> percentPerHour;  // from capacity
    std::optional<double> tempMeanC, tempMaxC;
};

struct Stats {
    std::vector<StatsRow> rows;  // by profile, then screen on before off
    std::size_t lines = 0, damaged = 0;
};

// Each interval between two readings counts for the profile and screen of
// its first, which held until the second (a switch writes a line). Intervals
// on a charger, going backwards in time or longer than the gap are left out.
Stats summarize(const Record& record);

std::string statsText(const Stats& stats);
std::string statsJson(const Stats& stats);

}  // namespace quarry
