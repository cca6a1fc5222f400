#pragma once
// The accounting record: one line at each power_supply uevent and at each
// switch, kept under /data/Thornquarry/measure/, bounded, oldest dropped.
// A line cut by a power loss or a kill is the only one lost: a damaged line
// is skipped and counted, never fatal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

inline constexpr std::size_t recordCapBytes = 1 << 20;

struct RecordEntry {
    std::int64_t time = 0;  // seconds since 1970
    std::string profile;    // in force: a built-in profile, one of the user's, or "-" for none
    std::optional<bool> screenOn;
    bool charging = false;
    std::optional<std::int64_t> chargeCounterUah;
    std::optional<int> capacity;    // percent
    std::optional<int> tempTenths;  // the battery's, tenths of °C
    bool operator==(const RecordEntry&) const = default;
};

// "TIME PROFILE on|off|- 0|1 CHARGE|- CAPACITY|- TEMP|-\n"
std::string formatRecordLine(const RecordEntry& entry);
std::optional<RecordEntry> parseRecordLine(std::string_view line);

struct Record {
    std::vector<RecordEntry> entries;  // in the file's order
    std::size_t damaged = 0;
};
Record parseRecord(std::string_view text);

// Appends one line with a single write. A file that would pass `cap` is
// first replaced whole by its newest lines, within half the cap; a file
// whose last line was cut gets a line feed first, so that only the cut line
// is lost. False on failure, with errno set.
bool appendRecord(const char* path, const RecordEntry& entry, std::size_t cap = recordCapBytes);

}  // namespace quarry
