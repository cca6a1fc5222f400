// Thermal zones: the first trip point and mode of every zone, then the
// thermal-message mode.
#include "settings.hpp"
#include "sysfs.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace thorq {
namespace {

constexpr const char* thermalRoot = "/sys/class/thermal";

// Written under each thermal_zone directory.
constexpr std::array<Setting, 2> zoneSettings{{
    {"trip_point_0_temp", {"999999", "800000", "700000"}, Guard::IfExists},
    {"mode", {"disabled", "enabled", "enabled"}, Guard::IfExists},
}};

// Values of the thermal-message pair, written together or not at all.
constexpr std::array<const char*, 3> thermalMessageModes{"performance", "balanced", "efficient"};
constexpr const char* thermalMessageConfig = "/sys/class/thermal/thermal_message/sconfig";
constexpr const char* thermalMessageMode = "/sys/class/thermal/thermal_message/therm_mode";

}  // namespace

void optimizeThermalSettings(TuningProfile profile) {
    DIR* dir = opendir(thermalRoot);
    if (dir == nullptr) return;
    char zone[256];
    while (const dirent* entry = readdir(dir)) {
        if (std::strstr(entry->d_name, "thermal_zone") == nullptr) continue;
        std::snprintf(zone, sizeof zone, "%s/%s", thermalRoot, entry->d_name);
        applySettingsIn(zone, zoneSettings, profile);
    }
    closedir(dir);

    if (fileExists(thermalMessageConfig) && fileExists(thermalMessageMode)) {
        writeToSysfs(thermalMessageConfig, thermalMessageModes[profile]);
        writeToSysfs(thermalMessageMode, thermalMessageModes[profile]);
    }
}

}  // namespace thorq
