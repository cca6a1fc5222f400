// Virtual memory tunables and the low-memory killer's thresholds.
#include "settings.hpp"

#include <array>

namespace thorq {
namespace {

// The six minfree thresholds pair, in order, with the six adj levels.
constexpr std::array<Setting, 14> ramSettings{{
    {"/proc/sys/vm/vfs_cache_pressure", {"100", "100", "80"}, Guard::None},
    {"/proc/sys/vm/dirty_ratio", {"10", "15", "30"}, Guard::None},
    {"/proc/sys/vm/dirty_background_ratio", {"5", "7", "15"}, Guard::None},
    {"/proc/sys/vm/overcommit_memory", {"1", "1", "0"}, Guard::None},
    {"/proc/sys/vm/overcommit_ratio", {"100", "100", "60"}, Guard::None},
    {"/proc/sys/vm/min_free_kbytes", {"65536", "49152", "32768"}, Guard::None},
    {"/proc/sys/vm/oom_kill_allocating_task", {"1", "0", "0"}, Guard::None},
    {"/proc/sys/vm/page-cluster", {"1", "3", "5"}, Guard::None},
    {"/proc/sys/vm/dirty_expire_centisecs", {"100", "200", "300"}, Guard::None},
    {"/proc/sys/vm/dirty_writeback_centisecs", {"100", "200", "300"}, Guard::None},
    {"/sys/module/lowmemorykiller/parameters/enable_adaptive_lmk", {"0", "1", "1"}, Guard::IfExists},
    {"/sys/module/lowmemorykiller/parameters/minfree",
     {"12288,16384,20480,24576,28672,32768", "4096,6144,9216,12288,16384,20480", "5120,7168,10240,12288,14336,16384"},
     Guard::IfExists},
    {"/sys/module/lowmemorykiller/parameters/adj", {"0,1,2,4,9,15", "0,1,2,4,6,15", "0,1,2,4,6,15"}, Guard::IfExists},
    {"/proc/sys/vm/extra_free_kbytes", {"12288", "8192", "10240"}, Guard::IfExists},
}};

}  // namespace

// Every row has a value for every profile; the last four are tried only where the file exists.
// Keep each dirty_background_ratio below its dirty_ratio (5 under 10, 7 under 15, 15 under 30), so
// that background writeback starts before writers are held up. Units differ by row: page-cluster
// is a power of two, so 1 means 2 pages and 5 means 32, minfree counts pages, and the centisecs
// rows hold hundredths of a second, 100 being one second.
void optimizeRAMSettings(TuningProfile profile) { applySettings(ramSettings, profile); }

}  // namespace thorq
