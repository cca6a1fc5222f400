#pragma once
// Where quarry keeps its choice, its run-time records and its log, and the
// programs it starts. One place, so the status, the tests and the README agree.

#include <array>

namespace quarry {

inline constexpr const char* homeDirectory = "/data/Thornquarry";
inline constexpr const char* confDirectory = "/data/Thornquarry/.conf";
inline constexpr const char* choicePath = "/data/Thornquarry/.conf/quarry";
inline constexpr const char* rulesPath = "/data/Thornquarry/.conf/rules";
inline constexpr const char* runDirectory = "/data/Thornquarry/.run";
inline constexpr const char* lockPath = "/data/Thornquarry/.run/quarry.lock";
inline constexpr const char* autoLockPath = "/data/Thornquarry/.run/auto.lock";
inline constexpr const char* lastApplyPath = "/data/Thornquarry/.run/last_apply";
inline constexpr const char* profileApplyPath = "/data/Thornquarry/.run/profile_apply";
inline constexpr const char* bootRecordPath = "/data/Thornquarry/.run/boot";
inline constexpr const char* guardPath = "/data/Thornquarry/.run/guard";
// What the last profile apply saw right after it (seen.hpp).
inline constexpr const char* applySeenPath = "/data/Thornquarry/.run/apply_seen";
inline constexpr const char* snapshotPath = "/data/Thornquarry/.run/kernel.dev";
inline constexpr const char* snapshotBootPath = "/data/Thornquarry/.run/kernel.boot_id";
// Which profile of the user's last put a refresh rate (its refresh_hz): the
// rate's settings outlive a reboot, so this does too, until the rate is put
// back.
inline constexpr const char* refreshSetPath = "/data/Thornquarry/.run/refresh_set";
// What quarry measures and records of the battery; the module's removal keeps it, as it keeps the log.
inline constexpr const char* measureDirectory = "/data/Thornquarry/measure";
inline constexpr const char* recordPath = "/data/Thornquarry/measure/record";
// Beside it, what the rate's properties and settings held just before the
// first such profile put one (restore --save --only refresh): what comes
// back when kov's lock is not kept.
inline constexpr const char* refreshBeforePath = "/data/Thornquarry/.run/refresh_before";
// The thermal guard holds the thermal zones at their own values (this boot's
// snapshot's): since when, why, and under which profile.
inline constexpr const char* thermalHoldPath = "/data/Thornquarry/.run/thermal_hold";
inline constexpr const char* logPath = "/data/Thornquarry/quarry.log";
inline constexpr const char* baselinePath = "/data/Thornquarry/.baseline";

inline constexpr const char* thorqPath = "/data/Thornquarry/thorq";
inline constexpr const char* colorPath = "/data/Thornquarry/color";
inline constexpr const char* restorePath = "/data/Thornquarry/restore";
inline constexpr const char* kovPath = "/data/Thornquarry/kov";
inline constexpr const char* quarryPath = "/data/Thornquarry/quarry";
// Where a root shell finds quarry by name (links to the tools above): the
// module's system/bin, where the manager mounts it over /system (Magisk;
// KernelSU and APatch with a mounting metamodule), and the bin folders that
// KernelSU's and APatch's su add to the root shell's PATH, where the
// installer links the tools on those managers.
inline constexpr std::array<const char*, 3> shellQuarryPaths{"/system/bin/quarry", "/data/adb/ksu/bin/quarry",
                                                             "/data/adb/ap/bin/quarry"};

inline constexpr const char* bootIdPath = "/proc/sys/kernel/random/boot_id";
inline constexpr const char* moduleDirectory = "/data/adb/modules/thornquarry";
inline constexpr const char* moduleDisablePath = "/data/adb/modules/thornquarry/disable";

}  // namespace quarry
