#pragma once
// The automatic mode's small files: the mode (on or off, the user's hold, the
// debounce), the running daemon's state for the status, the single-instance
// lock with the daemon's pid, and its lines in quarry's log.
#include "files.hpp"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace quarry {

// A change must hold this long before a switch, so that app transitions and
// the launcher do not flap the profile.
inline constexpr long defaultDebounceMilliseconds = 1000;
inline constexpr const char* autoModeName = "auto";
inline constexpr const char* autoStatePath = "/data/Thornquarry/.run/auto.state";

std::string modePath();

struct Mode {
    bool on = false;
    bool held = false;
    long debounceMilliseconds = defaultDebounceMilliseconds;
};
Mode readMode();
bool writeMode(const Mode& mode);

// Text from outside (package names, rules) made fit for one line of a file:
// control bytes become '?', cut at 400 bytes.
std::string printable(std::string_view text);

// One line of quarry's log, marked as the automatic mode's.
void autoLog(const std::string& what);

struct DaemonState {
    std::string profile;  // in force by our doing; "" before the first switch
    std::string rule;
    int line = 0;
    std::string reason;
    std::string rulesError;  // the last refusal of the rules file; "" once good rules are read
    std::string screen;      // where the screen's state is read, or why it is not
    bool rules = true;       // the rules run (the mode is on); false: the daemon runs for the thermal guard alone
    std::string thermal;     // why the thermal guard watches ("game leaves 13 thermal zones disabled"); "" when not
    std::string heat;        // what the guard last read
    std::string written;     // the file's text as last written
};
// Replaces the state file when what it says has changed, without a sync: it
// is the running daemon's, gone with it, and most detections change nothing.
void writeState(DaemonState& state);

UniqueFd openLock();
// The pid the running daemon wrote into its lock file; 0 when none runs, -1
// when one runs whose pid cannot be read.
pid_t runningDaemon();
// Stops a running daemon and waits (bounded) for the kernel to free its lock.
bool stopDaemon();

}  // namespace quarry
