#pragma once
// quarry boot: once per boot, after boot completion, re-apply the kept
// profile and colour mode, behind the bootloop guard.
#include <string_view>

namespace quarry {

// Whether sys.boot.reason says the user or a shutdown ended the last boot
// ("reboot,userrequested", "shutdown,battery"), so that its end is no failure
// of ours; a panic, a watchdog, a rescue party or a hard reset is.
bool endedByUserOrShutdown(std::string_view reason);

// Whether a process's command line (NUL-separated) is one of kov's boot
// scripts, or kov started by one.
bool isKovBootRun(std::string_view cmdline);

inline constexpr int kovWaitSeconds = 30;

}  // namespace quarry
