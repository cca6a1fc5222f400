#pragma once
// Whether the values the kept profile writes still hold. What a profile writes
// comes from the tuner's own groups run as a dry run, as restore lists its
// targets: one source of truth.
#include "properties.hpp"
#include "settings.hpp"
#include "soc.hpp"

#include <string>
#include <vector>

namespace quarry {

struct Expectation {
    std::string name;   // a kernel file, or a property
    std::string value;  // the last value the profile writes there
    bool property = false;
};

// What `profile` writes on this device now, in the order of its first write;
// a file written twice holds the last value.
std::vector<Expectation> profileExpectations(thorq::SocType soc, thorq::TuningProfile profile);

// The chip family as thorq detects it: the override file, else ro.hardware.
thorq::SocType socOf(const Properties& properties);

enum class Verdict {
    Hold,
    Drifted,       // something else wrote it
    Clamped,       // a cpufreq request the policy limits (thermal, the vendor's service)
    Unverifiable,  // cannot be read back as written
    Absent,        // the device has no such file: not counted
};

struct Check {
    Expectation expected;
    Verdict verdict = Verdict::Hold;
    std::string shown;  // what the file or property shows
    std::string why;    // for Unverifiable
};

// Each value the profile writes on this device, checked; a file reached by
// several names is checked once, under the first.
std::vector<Check> checkProfile(thorq::TuningProfile profile, const Properties& properties);

// The verdict for a kernel file showing `shown` (read whole) after `written`.
Verdict judgeFile(const std::string& path, const std::string& written, const std::string& shown);

}  // namespace quarry
