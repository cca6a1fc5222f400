// Block I/O: the request queue of every real block device, then two
// virtual-memory values that go with storage behaviour.
#include "settings.hpp"
#include "sysfs.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace thorq {
namespace {

// Written under /sys/block/<name>/queue of each accepted device.
constexpr std::array<Setting, 7> queueSettings{{
    {"scheduler", {"noop", "cfq", "deadline"}, Guard::IfExists},
    {"read_ahead_kb", {"1024", "512", "256"}, Guard::IfExists},
    {"nr_requests", {"256", "128", "64"}, Guard::IfExists},
    {"iostats", {"0", "0", "1"}, Guard::IfExists},
    {"add_random", {"0", "0", "1"}, Guard::IfExists},
    {"rotational", {"0", "1", "1"}, Guard::IfExists},
    {"rq_affinity", {"1", "1", "0"}, Guard::IfExists},
}};

constexpr std::array<Setting, 2> storageVmSettings{{
    {"/proc/sys/vm/inode_readahead", {"64", "32", "16"}, Guard::IfExists},
    {"/proc/sys/vm/swappiness", {"10", "45", "80"}, Guard::IfExists},
}};

// Loop, RAM and compressed-RAM disks, device-mapper and RAID volumes, boot
// partitions of embedded flash and optical drives are not real storage queues.
constexpr std::array<const char*, 7> excludedNameParts{"loop", "ram", "dm-", "md", "boot", "sr", "platform"};

bool isExcludedBlockDevice(const char* name) {
    if (name[0] == '.') return true;
    for (const char* part : excludedNameParts) {
        if (std::strstr(name, part) != nullptr) return true;
    }
    return false;
}

}  // namespace

void optimizeIOSettings(TuningProfile profile) {
    if (DIR* dir = opendir("/sys/block")) {
        char queue[256];
        while (const dirent* entry = readdir(dir)) {
            if (isExcludedBlockDevice(entry->d_name)) continue;
            std::snprintf(queue, sizeof queue, "/sys/block/%s/queue", entry->d_name);
            if (access(queue, F_OK) != 0) continue;
            applySettingsIn(queue, queueSettings, profile);
        }
        closedir(dir);
    }
    applySettings(storageVmSettings, profile);
}

}  // namespace thorq
