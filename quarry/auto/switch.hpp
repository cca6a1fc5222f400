#pragma once
// A profile applied by difference, as the automatic mode's switches and
// `auto off` go: only the values that differ from those in force, through the
// tuner's own tables.
#include "profile.hpp"
#include "soc.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quarry {

// Runs a program with an argument vector (no shell) and returns its standard
// output, at most `limit` bytes; nullopt when it could not be started.
std::optional<std::string> programOutput(std::vector<const char*> argv, std::size_t limit);

thorq::DifferenceReport applyByDifference(thorq::SocType soc, thorq::TuningProfile profile);

// "12 written, 0 refused, 3 properties set"
std::string counts(const thorq::DifferenceReport& report);

}  // namespace quarry
