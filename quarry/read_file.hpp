#pragma once
// Bounded whole-file reads for the daemon: at most `limit` bytes, one open.
#include <cstddef>
#include <string>

namespace quarry {

// False when the file cannot be opened or read; `out` then holds what was read.
// `truncated` says the file held more than `limit` bytes.
bool readBounded(const char* path, std::size_t limit, std::string& out, bool* truncated = nullptr);

}  // namespace quarry
