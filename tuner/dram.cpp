// Memory-bus frequency: pins every DRAM/DDR devfreq device at the profile's
// point of its range, and sets the memory-boost switch.
#include "settings.hpp"
#include "sysfs.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace thorq {
namespace {

// Indexed by the profile. pinBus passes the number to pointBetween with both ends of the range, so
// it marks a place between them and not a share of the maximum.
constexpr std::array<int, 3> busPercent{100, 90, 80};

// Only the first of these that exists is written.
constexpr std::array<const char*, 2> dramBoostSwitches{
    "/sys/devices/platform/boot_dramboost/dramboost/dramboost",
    "/sys/module/dram_boost/parameters/enable",
};
// Uses the same profile index as busPercent, so the order of the columns must match there and
// here.
constexpr std::array<const char*, 3> dramBoostValues{"1", "0", "0"};

// Borrows both paths and owns neither. pinScannedBuses fills it with pointers to its own loop
// buffers, so a pair must not be kept after the call.
struct FrequencyPair {
    const char* minimumFile;
    const char* maximumFile;
};

// The scan already finds names holding "dram" or "ddr"; soc:qcom,cpubw holds neither and is
// reached only through this list.
constexpr std::array<FrequencyPair, 6> ddrFrequencyPairs{{
    {"/sys/class/devfreq/ddr_bus/min_freq", "/sys/class/devfreq/ddr_bus/max_freq"},
    {"/sys/class/devfreq/ddr/min_freq", "/sys/class/devfreq/ddr/max_freq"},
    {"/sys/class/devfreq/soc:qcom,cpubw/min_freq", "/sys/class/devfreq/soc:qcom,cpubw/max_freq"},
    {"/sys/class/devfreq/sprd-ddr/min_freq", "/sys/class/devfreq/sprd-ddr/max_freq"},
    {"/sys/class/devfreq/sprd-ddr0/min_freq", "/sys/class/devfreq/sprd-ddr0/max_freq"},
    {"/sys/class/devfreq/sprd-ddr-freq/min_freq", "/sys/class/devfreq/sprd-ddr-freq/max_freq"},
}};

// Writes the same target to both files, minimum first, so the bus is held there.
void pinBus(const FrequencyPair& files, const char* minText, const char* maxText, TuningProfile profile) {
    std::int64_t minimum = parseKernelNumber(minText);
    std::int64_t maximum = parseKernelNumber(maxText);
    // Equal ends pass; a zero, negative or reversed range leaves the device untouched.
    if (minimum <= 0 || maximum <= 0 || maximum < minimum) return;
    char target[32];
    // A signed 64-bit number takes at most 20 characters, so 32 bytes hold it with its terminator.
    std::snprintf(target, sizeof target, "%" PRId64, pointBetween(minimum, maximum, busPercent[profile]));
    writeToSysfs(files.minimumFile, target);
    writeToSysfs(files.maximumFile, target);
}

void pinScannedBuses(TuningProfile profile) {
    DIR* dir = opendir("/sys/class/devfreq");
    if (dir == nullptr) return;
    char maxPath[256], minPath[256], maxText[32], minText[32];
    while (const dirent* entry = readdir(dir)) {
        if (std::strstr(entry->d_name, "dram") == nullptr && std::strstr(entry->d_name, "ddr") == nullptr) continue;
        std::snprintf(maxPath, sizeof maxPath, "/sys/class/devfreq/%s/max_freq", entry->d_name);
        std::snprintf(minPath, sizeof minPath, "/sys/class/devfreq/%s/min_freq", entry->d_name);
        // Both ends are read before pinBus writes either, as its writes change these same files.
        if (!readFile(maxPath, maxText, sizeof maxText)) continue;
        if (!readFile(minPath, minText, sizeof minText)) continue;
        pinBus({minPath, maxPath}, minText, maxText, profile);
    }
    closedir(dir);
}

void setDramBoost(TuningProfile profile) {
    // The search ends at the first path that exists, whether or not the write to it succeeds.
    for (const char* path : dramBoostSwitches) {
        if (fileExists(path)) {
            writeToSysfs(path, dramBoostValues[profile]);
            return;
        }
    }
}

void pinKnownBuses(TuningProfile profile) {
    char minText[32], maxText[32];
    for (const FrequencyPair& pair : ddrFrequencyPairs) {
        if (!fileExists(pair.minimumFile) || !fileExists(pair.maximumFile)) continue;
        if (!readFile(pair.minimumFile, minText, sizeof minText)) continue;
        if (!readFile(pair.maximumFile, maxText, sizeof maxText)) continue;
        pinBus(pair, minText, maxText, profile);
    }
}

}  // namespace

// The scan covers whatever names the kernel lists, then the fixed list adds those the scan's name
// test passes over.
void optimizeDRAM(TuningProfile profile) {
    pinScannedBuses(profile);
    setDramBoost(profile);
    pinKnownBuses(profile);
}

}  // namespace thorq
