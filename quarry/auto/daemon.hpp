#pragma once
// The automatic mode's daemon: one event loop that reads the foreground, the
// power supplies and the rules again when they change, decides, and switches
// by difference.
#include "rules.hpp"

#include <optional>
#include <vector>

namespace quarry {

// Takes the lock and runs the daemon; `readyFd` hears "" once it runs, or why
// not. Without rules it runs for the thermal guard alone, until the mode is
// turned on. Started for the guard (`watching` says what for), it is ready
// once it holds the lock and has said so in its state: the apply that
// started it does not wait for the rest of its start.
int runLocked(std::optional<std::vector<Rule>> rules, int readyFd, const std::string& watching = "");

// Detaches fully, whoever started us, and runs the daemon there. Returns in
// the starter with 0 once it runs, else 1 with the daemon's reason on stderr.
int startDetached(std::optional<std::vector<Rule>> rules, const std::string& watching = "");

}  // namespace quarry
