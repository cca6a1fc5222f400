#pragma once
// The kept choice: /data/Thornquarry/.conf/quarry, key=value lines, replaced
// whole. A hand-edited file is checked whole; one bad line and the file is
// reported and ignored, never acted on in part.
#include <array>
#include <string>
#include <string_view>

namespace quarry {

struct Profile {
    const char* name;      // as quarry and the status name it
    const char* argument;  // thorq's option
};
inline constexpr std::array<Profile, 3> profiles{{
    {"game", "--game"},
    {"daytoday", "--daytoday"},
    {"efficiency", "--efficiency"},
}};

struct ColorMode {
    const char* name;
    const char* argument;  // color's option
};
inline constexpr std::array<ColorMode, 7> colorModes{{
    {"normal", "-N"},
    {"vivid", "-V"},
    {"ocean", "-O"},
    {"warm", "-W"},
    {"hdr", "-H"},
    {"hdr+", "-H+"},
    {"grayscale", "-G"},
}};

const Profile* findProfile(std::string_view name);
const ColorMode* findColorMode(std::string_view name);

inline constexpr int defaultGuardSeconds = 120;
inline constexpr int defaultColorDelaySeconds = 20;
// The thermal guard's battery limit (a skin zone's is 5 °C above it), and the
// range a hand edit may set.
inline constexpr int defaultThermalGuardCelsius = 45;
inline constexpr int lowestThermalGuardCelsius = 30;
inline constexpr int highestThermalGuardCelsius = 60;

struct Choice {
    std::string profile;                               // one of the three or of the user's; "" when none is kept
    std::string color;                                 // "" when none is kept
    int guardSeconds = defaultGuardSeconds;            // how long a boot must stay up after the re-apply
    int colorDelaySeconds = defaultColorDelaySeconds;  // the wait after boot completion before the colour mode
    bool thermalGuard = true;                          // thermal_guard=off opts out
    int thermalGuardCelsius = defaultThermalGuardCelsius;
};

struct ChoiceFile {
    Choice choice;
    bool present = false;
    std::string error;  // "" when the file is absent or whole and valid
};

// Parses the file's text; on the first bad line, `error` names it and the
// choice is the empty one.
ChoiceFile parseChoice(std::string_view text);
std::string formatChoice(const Choice& choice);

ChoiceFile readChoice(const char* path);
// Replaces the file whole (mode 0644). False with errno set when it could not.
bool writeChoice(const char* path, const Choice& choice);

}  // namespace quarry
