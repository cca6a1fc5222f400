#pragma once
// A profile applied by difference, as the automatic mode's switches and
// `auto off` go: only the values that differ from those in force, through the
// tuner's own tables.
#include "kov_touch.hpp"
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
// output, at most `limit` bytes; nullopt when it could not be started. Its
// exit status goes to `status` when given (128 + N when killed by signal N).
std::optional<std::string> programOutput(std::vector<const char*> argv, std::size_t limit, int* status = nullptr);

struct SwitchReport {
    thorq::DifferenceReport writes;
    std::vector<RefusedWrite> refused;  // of the last pass, classified
    RefusalCounts refusals;
    // Properties setprop refused in the last pass: ro.* ones already set,
    // which init takes once a boot (a known refusal, no failure), and the
    // others (a failure).
    std::vector<thorq::PlannedWrite> readOnlyProperties, refusedProperties;
    std::string error;                 // the profile could not be planned: nothing was written
    std::vector<std::string> leftOut;  // a profile of the user's: its keys this phone does not take, and why
    std::vector<KovValue> heldByKov;   // the profile's values left out where kov's stand
    GuardDecision guard;               // what the thermal guard said of it
    std::vector<thorq::PlannedWrite> zones;  // the profile's writes to the thermal zones
    std::string thermal;                     // the guard kept the zones: what to tell the user; "" otherwise
    // 0, or 1 when the kernel refused a write it does not always refuse,
    // setprop refused a property it could take, or the profile could not be
    // planned.
    int status() const { return refusals.other == 0 && refusedProperties.empty() && error.empty() ? 0 : 1; }
};

// Applies the profile named `profile` (one of the three, or one of the
// user's) by difference and records what the apply saw (seen.hpp). Where
// kov's touch script is installed, the values kov's stand on are left alone.
// Where the thermal guard keeps the zones, their writes are left out and the
// zones get their own values back; `what` begins that log line.
SwitchReport applyByDifference(thorq::SocType soc, const std::string& profile, const std::string& what = "auto");

// "12 written, 6 refused by the kernel as expected, 0 refused, 3 properties
// set", then ", 5 read-only until the next boot" and ", 1 property refused"
// where there are any.
std::string counts(const SwitchReport& report);

// The properties setprop refused, named: "5 properties read-only until the
// next boot (...): ro.sf.frame_rate "60", ..." and "1 property refused by
// setprop: ..."; none when there were none.
std::vector<std::string> propertyRefusalLines(const SwitchReport& report);

}  // namespace quarry
