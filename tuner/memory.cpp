#include "memory.hpp"

#include "platform/shell.hpp"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace thorq {

CacheDecision decideCacheDrop(std::uint64_t totalram, std::uint64_t freeram, std::uint64_t bufferram,
                              std::uint64_t memUnit) {
    constexpr std::uint64_t mebibyte = 1048576;
    std::uint64_t totalMiB = totalram * memUnit / mebibyte;
    std::uint64_t freeMiB = (freeram + bufferram) * memUnit / mebibyte;
    // A zero total would divide by zero; it means no pressure we can measure.
    if (totalMiB == 0) return {false, 100000};
    float ratio = static_cast<float>(freeMiB) / static_cast<float>(totalMiB) * 100.0f;
    return {ratio < 20.0f, ratio < 10.0f ? 200000u : 100000u};
}

void syncSystem() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        platform::runCommand("sync");
        return;
    }
    CacheDecision decision = decideCacheDrop(info.totalram, info.freeram, info.bufferram, info.mem_unit);
    sync();
    if (decision.dropCache) {
        // Only O_WRONLY, as the kernel control expects: no create, no truncate.
        int fd = open(dropCachesPath, O_WRONLY);
        if (fd >= 0) {
            ssize_t ignored = write(fd, "1", 1);
            (void)ignored;
            close(fd);
        }
    }
    usleep(decision.pauseMicroseconds);
}

}  // namespace thorq
