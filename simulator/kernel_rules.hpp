#pragma once
// What a kernel file of a kind answers: the errno of a refused write, the form
// it shows after an accepted one, and whether it is busy. Pure functions: the
// kernel-file server applies them during a run, the preview replays them.
#include "description/kinds.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
};

// `shown` is the file's value before the write.
WriteAnswer answerWrite(const FileKind& kind, const std::string& shown, std::string_view written, const ReadFile& read);

// What a number file shows for `request`, through its range, table and the
// file it stays under.
std::string shownNumber(const FileKind& kind, std::uint64_t request, const ReadFile& read);

// Whether the file answers EBUSY now.
bool isBusy(const FileKind& kind, const ReadFile& read);

// The kernel's parse of a written number: digits, then only white space.
std::optional<std::uint64_t> parseNumber(std::string_view text);

}  // namespace sandbox
