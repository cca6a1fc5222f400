#pragma once
// The module's line in the manager's module list: after every apply, a short
// status ("▶ game · auto: com.example.game · baseline saved") in place of the
// module's description, by the manager's own way where it has one.
#include "auto.hpp"
#include "records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarry {

struct DescriptionFacts {
    std::string profile;  // kept profile; "" when none
    std::string color;    // kept colour mode; "" when none
    AutoStatus automatic;
    std::optional<LastApply> lastApply;
    bool guardStopped = false;
    bool baseline = false;
    bool thermalWatched = false;  // the profile in force leaves thermal zones disabled, and the guard watches
    bool thermalHeld = false;     // the thermal guard holds the zones at their own values
};

// One line, at most descriptionLimit bytes (cut at a character boundary),
// with no control byte and no backslash: KernelSU reads module.prop as Java
// properties, where a backslash escapes.
inline constexpr std::size_t descriptionLimit = 160;
std::string formatDescription(const DescriptionFacts& facts);

// `prop` (a module.prop's text) with every description= line holding `text`,
// or one appended when it has none; every other line kept byte for byte.
std::string withDescription(std::string_view prop, std::string_view text);

// How the line reached the manager.
enum class DescriptionWay { KernelSU, APatch, ModuleProp, NotWritten };
const char* describeWay(DescriptionWay way);

// KernelSU 3.0 and later: /data/adb/ksud module config set
// override.description TEXT, with KSU_MODULE=thornquarry in its environment;
// APatch builds that have it: /data/adb/apd ... with AP_MODULE=thornquarry;
// otherwise, or when that fails, description= of the installed module's
// module.prop, replaced whole. NotWritten when the module is not installed.
DescriptionWay writeDescription(const std::string& text);

// Reads the kept choice and records (files only) and writes the line.
DescriptionWay updateDescription();

}  // namespace quarry
