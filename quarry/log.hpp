#pragma once
// /data/Thornquarry/quarry.log: one line per apply, boot re-apply, guard
// decision and failure, with its time, and the lines of the programs an
// apply runs. Capped at 256 KiB: past that, the oldest lines go and the
// newest half is kept.
#include <cstddef>
#include <string_view>

namespace quarry {

inline constexpr std::size_t logLimit = 256 * 1024;

// Appends "2026-12-22T12:00:00Z TEXT\n" (TEXT cut to one line of 512 bytes).
// A log that cannot be written never stops a command.
void logLine(std::string_view text);

// Each line of `text` (a program's output) as a log line of its own, after
// "WHAT: ", in one append: the full lists that a quiet command leaves out
// of what it prints.
void logLines(std::string_view what, std::string_view text);

// The text kept when `text` (the log's lines) and one more line of `adding`
// bytes would pass the cap: the newest whole lines within half of it.
std::string_view keptTail(std::string_view text, std::size_t adding);

}  // namespace quarry
