#pragma once
// The end of a measure's hold: what was in force comes back. A measure whose
// process is gone or whose boot has passed is ended by the next quarry
// command, or by the boot.
#include "quarry/measure_hold.hpp"

#include <string>

namespace quarry {

// Puts back what was in force before the measure (by difference, as the
// switches went; with none, this boot's own kernel values) and removes the
// hold. Returns 0, or 1 when something did not go back.
int endMeasureHold(const MeasureHold& hold, const std::string& why);

// For every quarry command: a void hold is ended first.
void endVoidMeasureHold();

}  // namespace quarry
