#pragma once
// While a measure runs it holds the automatic mode and the profile in force.
// The hold names the measure's process and boot, so that one whose process
// is gone (SIGKILL) or whose boot has passed is void: the next quarry
// command, or the boot, puts back what was in force.
#include <optional>
#include <string>
#include <sys/types.h>

namespace quarry {

inline constexpr const char* measureHoldPath = "/data/Thornquarry/.run/measure_hold";

struct MeasureHold {
    pid_t pid = 0;
    std::string start;  // the process's start time (/proc/PID/stat), so a reused pid is not it
    std::string bootId;
    std::string inForce;   // the profile in force before ("" or "off": none)
    std::string source;    // who had put it in force: "use", "boot", "auto"
    bool autoRan = false;  // the daemon ran and was stopped for the measure
};

std::optional<MeasureHold> readMeasureHold();
bool writeMeasureHold(const MeasureHold& hold);
// The hold of this process, as it would write it now.
MeasureHold holdOfThisProcess();
// Whether the hold's process still runs in this boot.
bool holdIsLive(const MeasureHold& hold);

// Puts back what was in force before the measure (by difference, as the
// switches went; with none, this boot's own kernel values), starts the
// daemon again where it ran, and removes the hold. Returns 0, or 1 when
// something did not go back.
int endMeasureHold(const MeasureHold& hold, const std::string& why);

// For every quarry command: a void hold is ended first.
void endVoidMeasureHold();

}  // namespace quarry
