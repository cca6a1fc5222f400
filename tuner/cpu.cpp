// CPU governor, frequency window and core control.
#include "settings.hpp"
#include "sysfs.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace thorq {
namespace {

constexpr const char* cpuRoot = "/sys/devices/system/cpu";

struct GovernorChoice {
    const char* overrideFile;  // nullptr: the profile never reads one
    const char* defaultGovernor;
};

// The profile's numeric value picks the row, here and in frequencyWindows, so both tables must
// keep the enum's order.
constexpr std::array<GovernorChoice, 3> governors{{
    {nullptr, "performance"},
    {"/data/Thornquarry/.conf/governor_daytoday", "schedutil"},
    {"/data/Thornquarry/.conf/governor_efficiency", "powersave"},
}};

struct Window {
    int lowerPercent;
    int upperPercent;
};

// Equal percentages, as in the first row, put both ends of the window at the same frequency; the
// other rows leave the governor room to scale.
constexpr std::array<Window, 3> frequencyWindows{{{100, 100}, {40, 90}, {20, 80}}};

// The sequences differ in order between profiles, so each has its own table.
constexpr std::array<Setting, 3> gameCores{{
    {"/sys/devices/system/cpu/cpu6/core_ctl/enable", {"0", "0", "0"}, Guard::None},
    {"/sys/devices/system/cpu/cpu7/core_ctl/enable", {"0", "0", "0"}, Guard::None},
    {"/sys/devices/system/cpu/cpu8/core_ctl/enable", {"0", "0", "0"}, Guard::None},
}};

// The two online rows bring back cpu2 and cpu3, which efficiencyCores takes offline.
constexpr std::array<Setting, 5> dayToDayCores{{
    {"/sys/devices/system/cpu/cpu2/online", {"1", "1", "1"}, Guard::IfPresent},
    {"/sys/devices/system/cpu/cpu3/online", {"1", "1", "1"}, Guard::IfPresent},
    {"/sys/devices/system/cpu/cpu6/core_ctl/enable", {"1", "1", "1"}, Guard::None},
    {"/sys/devices/system/cpu/cpu7/core_ctl/enable", {"1", "1", "1"}, Guard::None},
    {"/sys/devices/system/cpu/cpu8/core_ctl/enable", {"1", "1", "1"}, Guard::None},
}};

constexpr std::array<Setting, 5> efficiencyCores{{
    {"/sys/devices/system/cpu/cpu6/core_ctl/enable", {"1", "1", "1"}, Guard::None},
    {"/sys/devices/system/cpu/cpu8/core_ctl/enable", {"1", "1", "1"}, Guard::None},
    {"/sys/devices/system/cpu/cpu2/online", {"0", "0", "0"}, Guard::IfPresent},
    {"/sys/devices/system/cpu/cpu3/online", {"0", "0", "0"}, Guard::IfPresent},
    {"/sys/devices/system/cpu/cpu0/core_ctl/enable", {"1", "1", "1"}, Guard::None},
}};

// cpu0, cpu7, cpu10 count; cpufreq, cpuidle, possible do not.
bool isCpuEntry(const char* name) {
    // The length test comes before name[3] is read, so a shorter name is rejected without indexing
    // past its end.
    return std::strstr(name, "cpu") != nullptr && std::strlen(name) >= 4 &&
           isdigit(static_cast<unsigned char>(name[3]));
}

// Calls `each` with the frequency directory of every CPU that has one.
template <typename Each>
void forEachCpuWithFrequencyDirectory(Each each) {
    DIR* dir = opendir(cpuRoot);
    // When the directory cannot be opened no callback runs, and the callers get no sign of it.
    if (dir == nullptr) return;
    char frequencyDirectory[256];
    while (const dirent* entry = readdir(dir)) {
        if (!isCpuEntry(entry->d_name)) continue;
        std::snprintf(frequencyDirectory, sizeof frequencyDirectory, "%s/%s/cpufreq", cpuRoot, entry->d_name);
        if (access(frequencyDirectory, F_OK) != 0) continue;
        // Both strings last only for this call: the next readdir may overwrite the name, and the
        // next pass reuses the path buffer. A callback that needs them later must copy them.
        each(entry->d_name, frequencyDirectory);
    }
    closedir(dir);
}

}  // namespace

// Gives nullptr when the file is missing, cannot be read or holds a name that keepGovernorName
// turns down, which makes optimizeCPUGovernor fall back to the profile's default.
const char* getGovernorFromFile(const char* path) {
    // Static because the caller keeps the returned pointer through its whole loop over the CPUs.
    // The next call overwrites the text, so two results cannot be held at once.
    static char governor[32];
    if (!fileExists(path)) return nullptr;
    if (!readOneLine(path, governor, sizeof governor)) return nullptr;
    return keepGovernorName(governor) ? governor : nullptr;
}

void optimizeCPUGovernor(TuningProfile profile) {
    const GovernorChoice& choice = governors[profile];
    const char* governor = choice.overrideFile != nullptr ? getGovernorFromFile(choice.overrideFile) : nullptr;
    if (governor == nullptr) governor = choice.defaultGovernor;

    forEachCpuWithFrequencyDirectory([governor](const char* cpu, const char* frequencyDirectory) {
        char path[256];
        std::snprintf(path, sizeof path, "%s/%s/online", cpuRoot, cpu);
        // The CPU is switched on before its governor is written. CPUs without an online file skip
        // this step.
        if (access(path, F_OK) == 0) writeToSysfs(path, "1");

        char available[512] = {};
        std::snprintf(path, sizeof path, "%s/scaling_available_governors", frequencyDirectory);
        bool listed = readFile(path, available, sizeof available) == 1;
        // An unreadable list is no reason to keep the old governor; the kernel
        // still refuses a name it does not know.
        if (listed && std::strstr(available, governor) == nullptr) return;
        std::snprintf(path, sizeof path, "%s/scaling_governor", frequencyDirectory);
        writeToSysfs(path, governor);
    });
}

// Sets one CPU's scaling window from percentages of its own frequency range, so the same profile
// suits cores with different limits. In both file-name tables index 0 is the minimum and index 1
// the maximum. If either limit cannot be read, nothing is written.
void setCpuFrequency(const char* directory, int lowerPercent, int upperPercent) {
    char maxPath[256], minPath[256], scalingMaxPath[256], scalingMinPath[256];
    std::snprintf(minPath, sizeof minPath, "%s/%s", directory, frequencyRangeFiles[0]);
    std::snprintf(maxPath, sizeof maxPath, "%s/%s", directory, frequencyRangeFiles[1]);
    std::snprintf(scalingMinPath, sizeof scalingMinPath, "%s/%s", directory, frequencyWindowFiles[0]);
    std::snprintf(scalingMaxPath, sizeof scalingMaxPath, "%s/%s", directory, frequencyWindowFiles[1]);

    char maxText[32], minText[32];
    if (!readFile(maxPath, maxText, sizeof maxText)) return;
    if (!readFile(minPath, minText, sizeof minText)) return;
    std::int64_t maximum = parseKernelNumber(maxText);
    std::int64_t minimum = parseKernelNumber(minText);
    // A limit of zero or less gives no usable range, so the present window stays.
    if (maximum <= 0 || minimum <= 0) return;

    lowerPercent = lowerPercent < 0 ? 0 : (lowerPercent > 100 ? 100 : lowerPercent);
    upperPercent = upperPercent < 0 ? 0 : (upperPercent > 100 ? 100 : upperPercent);
    // Each percentage is first clamped to 0..100, then a crossed pair is settled in favour of the
    // upper one: 120 and 80 become 100 and 80, then 80 and 80.
    if (lowerPercent > upperPercent) lowerPercent = upperPercent;

    std::int64_t lower = pointBetween(minimum, maximum, lowerPercent);
    std::int64_t upper = pointBetween(minimum, maximum, upperPercent);
    if (lower < minimum) lower = minimum;
    if (upper > maximum) upper = maximum;

    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, lower);
    writeToSysfs(scalingMinPath, text);
    std::snprintf(text, sizeof text, "%" PRId64, upper);
    writeToSysfs(scalingMaxPath, text);
}

// Offers the directory walk outside this file through a plain function pointer, so the template
// can stay private here. The callback therefore takes no captured state, and its string is valid
// only during the call.
void listCpuFrequencyDirectories(void (*each)(const char* directory)) {
    forEachCpuWithFrequencyDirectory([each](const char*, const char* frequencyDirectory) { each(frequencyDirectory); });
}

void optimizeCPUFrequency(TuningProfile profile) {
    Window window = frequencyWindows[profile];
    forEachCpuWithFrequencyDirectory([window](const char*, const char* frequencyDirectory) {
        setCpuFrequency(frequencyDirectory, window.lowerPercent, window.upperPercent);
    });
}

void optimizeCPUCores(TuningProfile profile) {
    // Each table belongs to one profile and repeats the same value in all three columns, so the
    // choice of table, not of column, sets the outcome.
    switch (profile) {
        case PROFILE_GAME: applySettings(gameCores, profile); break;
        case PROFILE_DAYTODAY: applySettings(dayToDayCores, profile); break;
        case PROFILE_EFFICIENCY: applySettings(efficiencyCores, profile); break;
    }
}

// The cores come last because the governor step writes 1 to the online file of the CPUs it visits.
// Run the other way round, it could switch cpu2 and cpu3 back on just after the efficiency profile
// had taken them offline.
void optimizeCPU(TuningProfile profile) {
    optimizeCPUGovernor(profile);
    optimizeCPUFrequency(profile);
    optimizeCPUCores(profile);
}

}  // namespace thorq
