#pragma once
// Setting groups of the tuner. Each group is a table of rows, one value per
// profile, applied in order by one generic function; groups that scan a
// directory add the scan around their table.
#include <array>
#include <cstdint>
#include <span>

namespace thorq {

enum TuningProfile : int { PROFILE_GAME = 0, PROFILE_DAYTODAY = 1, PROFILE_EFFICIENCY = 2 };

enum class Guard {
    None,       // write directly; writeToSysfs passes over a missing file
    IfExists,   // write only when fileExists (a regular file, links followed)
    IfPresent,  // write only when anything exists at the path (access F_OK)
    EachMatch,  // the path is a pattern: its '*' stands for the digits of one directory
                // name; every existing match is written, in numeric order
};

struct Setting {
    const char* path;                   // absolute, or relative to the directory given to applySettingsIn
    std::array<const char*, 3> values;  // indexed by TuningProfile; nullptr: the profile skips the row
    Guard guard;
};

struct PropertySetting {
    const char* name;
    std::array<const char*, 3> values;
};

// Writes each row's value for the profile, in table order. Only an EachMatch
// row is a pattern; every other path is written as it stands, '*' and all.
void applySettings(std::span<const Setting> table, TuningProfile profile);
// The same, with each row's path taken under `directory` ("%s/%s").
void applySettingsIn(const char* directory, std::span<const Setting> table, TuningProfile profile);
void applyProperties(std::span<const PropertySetting> table, TuningProfile profile);
// Writes `value` to each existing file matching `pattern` ("/proc/irq/*/smp_affinity"),
// where '*' stands for the digits of one directory name, in numeric order.
void writeToEachMatch(const char* pattern, const char* value);

// The point `percent` of the way from `min` to `max`, truncated toward zero
// like min + ((max - min) * percent) / 100, computed so that it cannot overflow
// for any min and max of 1 or more and any percent in 0..100.
std::int64_t pointBetween(std::int64_t min, std::int64_t max, int percent);

// Keeps the leading run of ASCII letters, '-' and '_' of `name`; returns true
// when that run is not empty.
bool keepGovernorName(char* name);

// Common groups, in the order the run applies them.
void optimizeIOSettings(TuningProfile profile);
void optimizeRAMSettings(TuningProfile profile);
void optimizeDalvikSettings(TuningProfile profile);
void optimizeGraphicsSettings(TuningProfile profile);
void optimizeThermalSettings(TuningProfile profile);
void optimizeSchedulerSettings(TuningProfile profile);
void optimizeKernelSettings(TuningProfile profile);
// The common groups in the order the run applies them, each with the short
// name a user leaves it out by.
struct NamedGroup {
    const char* name;
    void (*apply)(TuningProfile profile);
};
inline constexpr std::array<NamedGroup, 7> commonGroups{{
    {"io", optimizeIOSettings},
    {"vm", optimizeRAMSettings},
    {"runtime", optimizeDalvikSettings},
    {"graphics", optimizeGraphicsSettings},
    {"thermal", optimizeThermalSettings},
    {"scheduler", optimizeSchedulerSettings},
    {"kernel", optimizeKernelSettings},
}};
void optimizeCommonSettings(TuningProfile profile);

void optimizeDRAM(TuningProfile profile);

const char* getGovernorFromFile(const char* path);
// The files of a CPU's frequency window, in the order setCpuFrequency writes them.
inline constexpr std::array<const char*, 2> frequencyWindowFiles{"scaling_min_freq", "scaling_max_freq"};
// The files of the CPU's own range, which setCpuFrequency reads the window from.
inline constexpr std::array<const char*, 2> frequencyRangeFiles{"cpuinfo_min_freq", "cpuinfo_max_freq"};
void setCpuFrequency(const char* directory, int lowerPercent, int upperPercent);
// Calls `each` with the frequency directory of every CPU that has one, as the
// CPU groups reach them ("/sys/devices/system/cpu/cpu0/cpufreq"). restore
// lists their window and range files whether the CPU is online or not.
void listCpuFrequencyDirectories(void (*each)(const char* directory));
void optimizeCPUGovernor(TuningProfile profile);
void optimizeCPUFrequency(TuningProfile profile);
void optimizeCPUCores(TuningProfile profile);
void optimizeCPU(TuningProfile profile);

// Vendor groups.
void optimizeQualcomm(TuningProfile profile);
void optimizeMediatek(TuningProfile profile);
void optimizeExynos(TuningProfile profile);
void optimizeUnisoc(TuningProfile profile);
void optimizeTensor(TuningProfile profile);

}  // namespace thorq
