#pragma once
// A profile applied by difference, as the automatic mode's switches and
// `auto off` go: only the values that differ from those in force, through the
// tuner's own tables.
#include "profile.hpp"
#include "seen.hpp"
#include "soc.hpp"
#include "thermal_guard.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quarry {

// Runs a program with an argument vector (no shell) and returns its standard
// output, at most `limit` bytes; nullopt when it could not be started.
std::optional<std::string> programOutput(std::vector<const char*> argv, std::size_t limit);

struct SwitchReport {
    thorq::DifferenceReport writes;
    std::vector<RefusedWrite> refused;  // of the last pass, classified
    RefusalCounts refusals;
    std::string error;                 // the profile could not be planned: nothing was written
    std::vector<std::string> leftOut;  // a profile of the user's: its keys this phone does not take, and why
    GuardDecision guard;               // what the thermal guard said of it
    std::vector<thorq::PlannedWrite> zones;  // the profile's writes to the thermal zones
    std::string thermal;                     // the guard kept the zones: what to tell the user; "" otherwise
    // 0, or 1 when the kernel refused a write it does not always refuse or
    // the profile could not be planned.
    int status() const { return refusals.other == 0 && error.empty() ? 0 : 1; }
};

// Applies the profile named `profile` (one of the three, or one of the
// user's) by difference and records what the apply saw (seen.hpp). Where the
// thermal guard keeps the zones, their writes are left out and the zones get
// their own values back; `what` begins that log line.
SwitchReport applyByDifference(thorq::SocType soc, const std::string& profile, const std::string& what = "auto");

// "12 written, 6 refused by the kernel as expected, 0 refused, 3 properties set"
std::string counts(const SwitchReport& report);

}  // namespace quarry
