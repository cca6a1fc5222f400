#pragma once
// Where quarry keeps its choice, its run-time records and its log, and the
// programs it starts. One place, so the status, the tests and the README agree.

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
// Where a root shell finds quarry by name, when the manager mounts the
// module's system/ (links to the tools above).
inline constexpr const char* shellQuarryPath = "/system/bin/quarry";

inline constexpr const char* bootIdPath = "/proc/sys/kernel/random/boot_id";
inline constexpr const char* moduleDirectory = "/data/adb/modules/thornquarry";
inline constexpr const char* moduleDisablePath = "/data/adb/modules/thornquarry/disable";

}  // namespace quarry
