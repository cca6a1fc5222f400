#pragma once
// The record a running measure keeps of its hold on the profile in force
// and the automatic mode. It names the measure's process and boot, and the
// measure holds a lock beside it, so that a hold whose measure is gone
// (SIGKILL) or whose boot has passed is void;
// the daemon reads it to leave the profile alone while a measure runs.
#include "files.hpp"

#include <optional>
#include <string>
#include <sys/types.h>

namespace quarry {

inline constexpr const char* measureHoldPath = "/data/Thornquarry/.run/measure_hold";

struct MeasureHold {
    pid_t pid = 0;
    std::string start;  // the process's start time (/proc/PID/stat), so a reused pid is not it
    std::string bootId;
    std::string inForce;  // the profile in force before ("" or "off": none)
    std::string source;   // who had put it in force: "use", "boot", "auto"
};

std::optional<MeasureHold> readMeasureHold();
bool writeMeasureHold(const MeasureHold& hold);
// The hold of this process, as it would write it now.
MeasureHold holdOfThisProcess();
// Whether the hold's measure still runs in this boot: it holds the
// measure's lock (a reused pid, or a process id as an emulator shows it,
// decides nothing).
bool holdIsLive(const MeasureHold& hold);
inline constexpr const char* measureLockPath = "/data/Thornquarry/.run/measure.lock";
// Takes the measure's lock for this process's life; invalid when another
// measure holds it or it cannot be made.
UniqueFd lockForMeasure();
// A live hold's process, or 0.
pid_t measureHolding();

}  // namespace quarry
