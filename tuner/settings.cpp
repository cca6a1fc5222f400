/*
 * Turns table rows into writes: the profile picks a column, a nullptr there skips the row, and the
 * guard decides between a single path and the expansion of a pattern. Kernel files go out through
 * writeToSysfs and properties through setProperty, which is where a dry run can watch them.
 * Nothing is remembered between calls. Two helpers at the end find a point within a range and trim
 * a governor name.
 */
#include "settings.hpp"

#include "sysfs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace thorq {
namespace {

bool guardAllows(const char* path, Guard guard) {
    switch (guard) {
        case Guard::None: return true;
        case Guard::IfExists: return fileExists(path) == 1;
        case Guard::IfPresent: return access(path, F_OK) == 0;
        // applyRow sends patterns to writeToEachMatch before it asks here, so this case only
        // completes the switch.
        case Guard::EachMatch: return true;
    }
    return false;
}

// A path built from a directory entry may hold a '*' of its own, so only a
// row marked as a pattern is expanded.
void applyRow(const char* path, const char* value, Guard guard) {
    if (guard == Guard::EachMatch) {
        writeToEachMatch(path, value);
        return;
    }
    if (guardAllows(path, guard)) writeToSysfs(path, value);
}

}  // namespace

void applySettings(std::span<const Setting> table, TuningProfile profile) {
    for (const Setting& row : table) {
        // The profile is the array index and is not checked, so it must be 0, 1 or 2.
        const char* value = row.values[profile];
        if (value != nullptr) applyRow(row.path, value, row.guard);
    }
}

void applySettingsIn(const char* directory, std::span<const Setting> table, TuningProfile profile) {
    char path[256];
    for (const Setting& row : table) {
        const char* value = row.values[profile];
        if (value == nullptr) continue;
        std::snprintf(path, sizeof path, "%s/%s", directory, row.path);
        applyRow(path, value, row.guard);
    }
}

void applyProperties(std::span<const PropertySetting> table, TuningProfile profile) {
    for (const PropertySetting& row : table) {
        const char* value = row.values[profile];
        if (value != nullptr) setProperty(row.name, value);
    }
}

void writeToEachMatch(const char* pattern, const char* value) {
    const char* star = std::strchr(pattern, '*');
    if (star == nullptr) {
        writeToSysfs(pattern, value);
        return;
    }
    // Split "/dir/prefix*suffix/rest" into the listed directory, the name's
    // prefix, and what follows the star.
    const char* slash = star;
    while (slash > pattern && *(slash - 1) != '/') --slash;
    std::string_view directory(pattern, static_cast<std::size_t>(slash - pattern));
    std::string_view prefix(slash, static_cast<std::size_t>(star - slash));
    const char* rest = star + 1;
    // The star stands for a whole directory name's digits ("cpu*/isolated" matches cpu4, not cpu4x).
    if (directory.empty() || (rest[0] != '/' && rest[0] != '\0') || std::strchr(rest, '*') != nullptr) return;

    char dirPath[256];
    std::snprintf(dirPath, sizeof dirPath, "%.*s", static_cast<int>(directory.size()), directory.data());
    DIR* dir = opendir(dirPath);
    if (dir == nullptr) return;
    std::vector<unsigned long> numbers;
    while (const dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        std::string_view digits = name.substr(prefix.size());
        // The comparison with 1 depends on this namespace's isdigit, which returns exactly 1 for a
        // digit; the C library's promises only a nonzero value.
        bool numeric = std::all_of(digits.begin(), digits.end(), [](char c) { return isdigit(c) == 1; });
        // Leading zeros would not survive the numeric sort's round trip.
        if (!numeric || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) continue;
        // With at most nine digits the number fits even a 32-bit unsigned long.
        numbers.push_back(std::strtoul(digits.data(), nullptr, 10));
    }
    closedir(dir);
    // readdir promises no order, and sorting as numbers puts cpu2 before cpu10, which sorting the
    // names would not.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    char path[256];
    for (unsigned long number : numbers) {
        std::snprintf(path, sizeof path, "%s%.*s%lu%s", dirPath, static_cast<int>(prefix.size()), prefix.data(), number,
                      rest);
        if (fileExists(path)) writeToSysfs(path, value);
    }
}

std::int64_t pointBetween(std::int64_t min, std::int64_t max, int percent) {
    // (max - min) * percent could overflow; split the span by 100 instead.
    std::int64_t span = max - min;
    // From 100 to 355 at 50 percent, the span 255 gives 2 * 50 = 100 plus 55 * 50 / 100 = 27, so
    // the result is 227, the same as from the direct formula.
    return min + (span / 100) * percent + ((span % 100) * percent) / 100;
}

bool keepGovernorName(char* name) {
    std::size_t i = 0;
    while (isalpha(static_cast<unsigned char>(name[i])) || name[i] == '-' || name[i] == '_') ++i;
    // Cuts the caller's buffer in place: "schedutil\n" becomes "schedutil", and a name that starts
    // with a digit becomes empty and returns false.
    name[i] = '\0';
    return i > 0;
}

}  // namespace thorq
