#pragma once
// quarry's run-time records under /data/Thornquarry/.run/: the last apply,
// the last apply of a profile, this boot's attempt and the bootloop guard. Each is a few key=value lines,
// replaced whole (mode 0600), read back leniently: a damaged record reads as
// absent, never as a command.
#include <cstdint>
#include <optional>
#include <string>

namespace quarry {

struct LastApply {
    std::int64_t time = 0;  // seconds since the epoch
    std::string what;       // "game", "off", "color vivid"
    std::string source;     // "use", "boot", "auto"
    int status = 0;         // the exit status of the apply
    int refusedKnown = 0;   // kernel writes refused as the kernel always does (seen.hpp)
    int refusedOther = 0;   // kernel writes refused otherwise
};
std::optional<LastApply> readLastApply();
bool writeLastApply(const LastApply& apply);

// Who put the kernel profile in force last ("game" by "auto", "off" by
// "use"), apart from the last apply, which a colour mode also writes: `auto
// off` goes back only from a profile the daemon put in force.
std::optional<LastApply> readProfileApply();
// A profile's apply, in both records.
bool writeProfileApply(const LastApply& apply);

// This boot's attempt, noted before `quarry boot` applies and marked up once
// the phone has stayed up for the guard's time after it.
struct BootRecord {
    std::string bootId;
    std::string state;  // "applying", "applied", "up", "skipped"
    int pid = 0;        // the `quarry boot` that wrote "applying" or "applied"; 0 when not known
};
std::optional<BootRecord> readBootRecord();
bool writeBootRecord(const BootRecord& record);

struct Guard {
    int failedBoots = 0;
    bool stopped = false;
    std::string reason;  // why it stopped, or the last failure it counted
};
Guard readGuard();
bool writeGuard(const Guard& guard);

// This kernel boot's id (/proc/sys/kernel/random/boot_id); "" when unreadable.
std::string currentBootId();

// The value of `key` in key=value lines; nullopt when absent.
std::optional<std::string> valueOf(const std::string& text, const char* key);

// Creates /data/Thornquarry/.run (0700) when missing.
bool ensureRunDirectory();

}  // namespace quarry
