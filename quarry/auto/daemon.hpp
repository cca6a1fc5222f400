#pragma once
// The automatic mode's daemon: one event loop that reads the foreground, the
// power supplies and the rules again when they change, decides, and switches
// by difference.
#include "rules.hpp"

#include <vector>

namespace quarry {

// Takes the lock and runs the daemon; `readyFd` hears "" once it runs, or why not.
int runLocked(std::vector<Rule> rules, int readyFd);

// Detaches fully, whoever started us, and runs the daemon there. Returns in
// the starter with 0 once it runs, else 1 with the daemon's reason on stderr.
int startDetached(std::vector<Rule> rules);

}  // namespace quarry
