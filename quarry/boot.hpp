#pragma once
// quarry boot: once per boot, after boot completion, re-apply the kept
// profile and colour mode, behind the bootloop guard.
#include <string_view>

namespace quarry {

// Whether sys.boot.reason says the last boot ended by a reboot or shutdown
// someone asked for ("reboot,userrequested", "reboot,shell",
// "shutdown,userrequested", "reboot,recovery", and "reboot," or "shutdown,"
// asked for with no reason), so that its end is no failure of ours. Anything
// else counts: a panic, a watchdog, a cold or hard reset, and bootstat's
// catch-all "reboot" or "reboot,<unknown word>".
bool endedByRequest(std::string_view reason);

// Whether a process's command line (NUL-separated) is one of kov's boot
// scripts, or kov started by one.
bool isKovBootRun(std::string_view cmdline);

inline constexpr int kovWaitSeconds = 30;

}  // namespace quarry
