/*
 * Writes, reads and trims the accounting record, a text file with one entry of seven
 * space-separated words per line. Formatting and parsing mirror each other, with "-" for an
 * unknown value, so a change to the fields must be made in both. Appending keeps the file under
 * its cap by dropping old lines. Parsing takes damage line by line: a bad line is counted and
 * skipped, and the rest is still read.
 */
#include "record.hpp"

#include "platform/replace.hpp"
#include "quarry/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {
namespace {

// The whole word must be the number, so "81%" fails, unlike a parse that stops at the first odd
// character.
template <typename Number>
bool parseNumber(std::string_view word, Number& out) {
    if (word.empty()) return false;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), out);
    return error == std::errc() && end == word.data() + word.size();
}

// "-" succeeds and leaves out as it was, which is empty in the fresh entry that parseRecordLine
// passes.
template <typename Number>
bool parseOptional(std::string_view word, std::optional<Number>& out) {
    if (word == "-") return true;
    Number value{};
    if (!parseNumber(word, value)) return false;
    out = value;
    return true;
}

bool isProfileWordShape(std::string_view word) {
    if (word == "-") return true;
    if (word.empty() || word.size() > 32) return false;
    for (char c : word) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

std::string optionalText(const std::optional<std::int64_t>& value) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, *value);
    return text;
}

// The newest whole lines of `text` that fit in `budget` bytes.
std::string newestLines(std::string_view text, std::size_t budget) {
    std::size_t start = text.size() > budget ? text.size() - budget : 0;
    if (start > 0) {
        // The search starts one byte early, so a cut that falls exactly on a line's start keeps
        // that line. For "aa\nbb\ncc\n" a budget of 6 keeps the last two lines; a budget of 5
        // lands inside "bb" and keeps only "cc".
        std::size_t feed = text.find('\n', start - 1);
        start = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    return std::string(text.substr(start));
}

}  // namespace

// An entry at time 1000 may read "1000 game on 0 3120000 81 312"; with no profile, screen or
// counter known it is "1000 - - 0 - 81 312".
std::string formatRecordLine(const RecordEntry& entry) {
    std::string line = optionalText(entry.time) + " " + (entry.profile.empty() ? "-" : entry.profile) + " " +
                       (entry.screenOn ? (*entry.screenOn ? "on" : "off") : "-") + " " + (entry.charging ? "1" : "0") +
                       " " + optionalText(entry.chargeCounterUah) + " " +
                       optionalText(entry.capacity ? std::optional<std::int64_t>(*entry.capacity) : std::nullopt) +
                       " " +
                       optionalText(entry.tempTenths ? std::optional<std::int64_t>(*entry.tempTenths) : std::nullopt);
    return line + "\n";
}

std::optional<RecordEntry> parseRecordLine(std::string_view line) {
    // Seven words; an eighth is damage too.
    std::array<std::string_view, 8> words;
    std::size_t count = 0;
    // Stops at eight words however long the line is. Two spaces in a row make an empty word, which
    // no field accepts.
    while (count < words.size()) {
        std::size_t space = line.find(' ');
        words[count++] = line.substr(0, space);
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    if (count != 7) return std::nullopt;
    RecordEntry entry;
    if (!parseNumber(words[0], entry.time) || entry.time < 0) return std::nullopt;
    if (!isProfileWordShape(words[1])) return std::nullopt;
    entry.profile = std::string(words[1]);
    if (words[2] == "on" || words[2] == "off") {
        entry.screenOn = words[2] == "on";
    } else if (words[2] != "-") {
        return std::nullopt;
    }
    if (words[3] != "0" && words[3] != "1") return std::nullopt;
    entry.charging = words[3] == "1";
    if (!parseOptional(words[4], entry.chargeCounterUah)) return std::nullopt;
    if (!parseOptional(words[5], entry.capacity) || (entry.capacity && (*entry.capacity < 0 || *entry.capacity > 100)))
        return std::nullopt;
    // A reading outside -400 to 2000 tenths of a degree makes the whole line damaged, not just
    // this field.
    if (!parseOptional(words[6], entry.tempTenths) ||
        (entry.tempTenths && (*entry.tempTenths < -400 || *entry.tempTenths > 2000)))
        return std::nullopt;
    return entry;
}

Record parseRecord(std::string_view text) {
    Record record;
    // One slot per line feed is enough, since a line without one never becomes an entry.
    record.entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    while (!text.empty()) {
        std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // A last line without its line feed was cut mid-write.
        std::optional<RecordEntry> entry = feed == std::string_view::npos ? std::nullopt : parseRecordLine(line);
        if (entry) {
            record.entries.push_back(std::move(*entry));
        } else if (!line.empty()) {
            // Empty lines are neither entries nor damage.
            ++record.damaged;
        }
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return record;
}

bool appendRecord(const char* path, const RecordEntry& entry, std::size_t cap) {
    std::string line = formatRecordLine(entry);
    struct stat st {};
    // The new line counts towards the cap before it is written. Cutting down to half leaves room
    // for many appends before the next rewrite. Where stat fails, as for a file not there yet,
    // trimming is skipped and open creates the file.
    if (stat(path, &st) == 0 && static_cast<std::size_t>(st.st_size) + line.size() > cap) {
        FileText old = readText(path, cap + line.size());
        if (!old.present) return false;
        std::string kept = newestLines(old.text, cap / 2);
        if (!platform::replaceWhole(path, kept.data(), kept.size(), 0600)) return false;
    }
    // Reading is needed for the look at the last byte below, and O_APPEND puts the write at the
    // end wherever the offset stands. O_NOFOLLOW makes the open fail if the path itself is a
    // symbolic link.
    UniqueFd fd(open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    char last = '\n';
    off_t size = lseek(fd.get(), 0, SEEK_END);
    if (size > 0 && pread(fd.get(), &last, 1, size - 1) != 1) last = '\n';
    // An earlier write cut short leaves a line with no line feed. Ending it first confines the
    // damage to that line; otherwise the new entry would run on from it and both would be lost. An
    // empty file needs nothing, as last keeps its line feed.
    if (last != '\n') line.insert(line.begin(), '\n');
    ssize_t written = write(fd.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        // A short write is no error to the system and sets no errno, so one is given here for
        // recordReading to put in its log line.
        if (written >= 0) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace quarry
