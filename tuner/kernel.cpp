// General kernel switches and limits.
#include "settings.hpp"

#include <array>

namespace thorq {
namespace {

// Row 1 is written again, with a letter, by the MediaTek and Unisoc groups.
constexpr std::array<Setting, 13> kernelSettings{{
    {"/sys/module/workqueue/parameters/power_efficient", {"0", "1", "1"}, Guard::None},
    {"/proc/sys/kernel/perf_cpu_time_max_percent", {"100", "75", "25"}, Guard::None},
    {"/proc/sys/kernel/sched_energy_aware", {"0", "1", "1"}, Guard::None},
    {"/proc/sys/kernel/printk", {"4 4 1 7", "5 4 1 7", "6 4 1 7"}, Guard::None},
    {"/proc/sys/kernel/random/read_wakeup_threshold", {"32", "96", "128"}, Guard::None},
    {"/proc/sys/kernel/random/write_wakeup_threshold", {"64", "192", "256"}, Guard::None},
    {"/proc/sys/kernel/sched_compat_yield", {"0", "1", "1"}, Guard::None},
    {"/proc/sys/kernel/threads-max", {"262144", "131072", "65536"}, Guard::None},
    {"/proc/sys/kernel/pid_max", {"65536", "32768", "32768"}, Guard::None},
    {"/proc/sys/kernel/msgmni", {"1024", "512", "256"}, Guard::None},
    {"/proc/sys/kernel/shmmni", {"2048", "1024", "512"}, Guard::None},
    {"/proc/sys/kernel/shmall", {"2097152", "1048576", "524288"}, Guard::None},
    {"/proc/sys/kernel/shmmax", {"268435456", "134217728", "67108864"}, Guard::None},
}};

}  // namespace

// The shared-memory rows use different units: shmmax counts bytes and shmall counts pages. With 4
// KiB pages the first column allows 256 MiB in one segment and 8 GiB in total. Every thread takes
// a process number, so pid_max is the tighter limit beside threads-max in each column (65536
// against 262144). The four printk numbers are one value and must be written as a single string.
void optimizeKernelSettings(TuningProfile profile) { applySettings(kernelSettings, profile); }

}  // namespace thorq
