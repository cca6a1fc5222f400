#pragma once
// Whether the values the kept profile writes still hold. What a profile writes
// comes from the tuner's own groups run as a dry run, as restore lists its
// targets: one source of truth.
#include "auto.hpp"
#include "kov_touch.hpp"
#include "profile.hpp"
#include "properties.hpp"
#include "settings.hpp"
#include "soc.hpp"

#include <string>
#include <vector>

namespace quarry {

struct Expectation {
    std::string name;   // a kernel file, or a property
    std::string value;  // the last value the profile writes there, or the one that stands over it
    bool property = false;
    // Who holds `value` where the profile gives way ("kov's touch script"),
    // and then the profile's own; "" for the profile.
    std::string heldBy;
    std::string profileValue;
};

// What a profile's `plan` writes, in the order of its first write; a file
// written twice holds the last value.
std::vector<Expectation> profileExpectations(const std::vector<thorq::PlannedWrite>& plan);

// The chip family as thorq detects it: the override file, else ro.hardware.
thorq::SocType socOf(const Properties& properties);

enum class Verdict {
    Hold,
    Drifted,       // something else wrote it
    Clamped,       // a cpufreq request the policy limits (thermal, the vendor's service)
    NotHeld,       // showed the same other value right after the apply: the kernel took the write and kept its own
    Unverifiable,  // cannot be read back as written
    Absent,        // the device has no such file: not counted
    HeldByGuard,   // a thermal zone's file the thermal guard holds at its own value
};

struct Check {
    Expectation expected;
    Verdict verdict = Verdict::Hold;
    std::string shown;  // what the file or property shows
    std::string why;    // for Unverifiable
};

struct ApplySeen;

// Each value the profile's `plan` writes on this device, checked; a file reached by
// several names is checked once, under the first. Without `properties` only
// the kernel files are; with `seen` (what the apply of this profile saw), a
// file that shows what it showed right after the apply is not drift. Where
// `held` names a target, kov's value is the one expected there. With
// `thermalHeld`, the thermal zones' files that do not show the profile's
// value are the thermal guard's doing, not drift.
std::vector<Check> checkProfile(const std::vector<thorq::PlannedWrite>& plan, const Properties* properties,
                                const ApplySeen* seen, const std::vector<KovValue>& held = {},
                                bool thermalHeld = false);

// The profile in force: the automatic mode's while its daemon holds one
// (on, running, not paused by the user, and it has switched), else the kept one.
struct InForce {
    std::string profile;  // "" when none
    bool byAuto = false;
    std::string rule;  // the daemon's rule, "" for its default
    int line = 0;
};
InForce profileInForce(const std::string& kept, const AutoStatus& automatic);
// "kept", or "the automatic mode's, by line 2" / "the automatic mode's default"
std::string describeInForce(const InForce& inForce);

// The verdict for a kernel file showing `shown` (read whole) after `written`.
Verdict judgeFile(const std::string& path, const std::string& written, const std::string& shown);

}  // namespace quarry
