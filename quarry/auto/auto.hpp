#pragma once
// The automatic mode: its commands, and what it tells the status and the rest
// of quarry. Everything else of it lives behind these few functions.
#include <string>

namespace quarry {

// `quarry auto ...` (argv[0] is "auto"); returns the exit status.
int runAuto(int argc, char** argv);

// What `quarry status` shows of the automatic mode.
struct AutoStatus {
    bool on = false;
    bool running = false;    // its daemon runs the rules
    bool held = false;       // the user's `quarry use` holds a profile
    std::string rule;        // the rule in force, as written; "" when none
    int line = 0;            // its line in the rules file; 0 when none
    std::string reason;      // why it is in force, or why the mode is off; "" when none
    std::string profile;     // the profile it chose; "" when none
    std::string rulesError;  // why the rules file was last refused (the last good rules stay); "" when none
    std::string screen;      // where the daemon reads the screen's state, or why screen off rules wait; "" when not running
    // The thermal guard, which runs in the same daemon, rules or not.
    bool guardRunning = false;
    std::string guardWhy;  // "game leaves 13 thermal zones disabled"; "" when it does not watch
    std::string heat;      // what it last read
};
AutoStatus readAutoStatus();

// Called by `quarry use PROFILE` (and `use off`) after the user's choice is
// kept: the user's word holds until `quarry auto on`.
void noteUserChoice();

// Whether `quarry boot` will start the daemon: the mode is on, none runs,
// and the rules read.
bool autoStartsAtBoot();

// Called by `quarry boot` once the boot's re-apply is done: starts the daemon
// when the mode is on.
void startAutoAtBoot();

// After an apply that leaves a profile in force (use, boot, auto off): with
// `watching` ("game leaves 13 thermal zones disabled": the profile leaves
// zones disabled and the guard is on), starts the daemon for the thermal
// guard unless one runs (it reads the choice again by itself); with "", ends
// a daemon that runs for the guard alone. The automatic mode's rules, when
// on, run in the same daemon.
void keepThermalGuardRunning(const std::string& watching);

}  // namespace quarry
