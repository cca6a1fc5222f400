#pragma once
// What a kernel file answers, by its kind (a file without one is a plain
// attribute): the errno of a refused write, the form it shows after an
// accepted one, and whether it is busy. Pure functions: the kernel-file
// server applies them during a run, the preview replays them.
#include "description/kinds.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

using description::FileKind;

// Another file's value as the device shows it now ("" when it has none).
using ReadFile = std::function<std::string(const std::string& path)>;

struct WriteAnswer {
    int error = 0;      // 0: accepted
    std::string shown;  // the file's value after the write
    // A number file remembers the number asked for: cpufreq keeps a limit's
    // request and shows it through the other limit, so raising the maximum
    // again brings a minimum that had been held under it back.
    std::optional<std::uint64_t> request;
    // What write(2) returns when accepted: the bytes taken, which a /proc/sys
    // number list can leave short of the bytes written.
    std::size_t taken = 0;
    // Other files the kernel shows anew with this write (path, shown form):
    // an interrupt's mask in its other forms, its effective CPU. Only those
    // the device has take them.
    std::vector<std::pair<std::string, std::string>> alsoShown;
};

// One write(2) of `written` at file position `offset` to the kernel file at
// `path` (a device path: /sys and /proc/sys answer differently), which
// showed `shown` before it.
WriteAnswer answerWrite(const std::string& path, const FileKind& kind, const std::string& shown,
                        std::string_view written, std::uint64_t offset, const ReadFile& read);

// What a number file shows for `request`, through its range, table and the
// file it stays under.
std::string shownNumber(const FileKind& kind, std::uint64_t request, const ReadFile& read);

// Whether the file answers EBUSY now.
bool isBusy(const FileKind& kind, const ReadFile& read);

// The kernel's parse of a written number: digits, then only white space.
std::optional<std::uint64_t> parseNumber(std::string_view text);

}  // namespace sandbox
