#pragma once
// Flushing file data and, under memory pressure, dropping the page cache.
#include <cstdint>

namespace thorq {

// Writing "1" here asks the kernel to drop its page cache: an action, with no
// value to read back or restore.
inline constexpr const char* dropCachesPath = "/proc/sys/vm/drop_caches";

struct CacheDecision {
    bool dropCache;
    unsigned pauseMicroseconds;
};

// Decides from the figures of sysinfo: the cache is dropped when less than a
// fifth of memory (free plus buffers) is free, the long pause taken below a tenth.
CacheDecision decideCacheDrop(std::uint64_t totalram, std::uint64_t freeram, std::uint64_t bufferram,
                              std::uint64_t memUnit);

void syncSystem();

}  // namespace thorq
