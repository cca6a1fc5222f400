// Task-scheduler tunables: granularities, migration, real-time limit and
// the utilisation thresholds of two vendor extensions.
#include "settings.hpp"

#include <array>

namespace thorq {
namespace {

// The latency and minimum granularity rows belong together, both in nanoseconds: 8000000 over
// 750000 leaves room for ten full slices in the game profile, 8000000 over 2500000 for three,
// 12000000 over 5000000 for two. In sched_rt_runtime_us, -1 lifts the real-time limit altogether.
constexpr std::array<Setting, 12> schedulerSettings{{
    {"/proc/sys/kernel/sched_child_runs_first", {"1", "1", "0"}, Guard::None},
    {"/proc/sys/kernel/sched_migration_cost_ns", {"500000", "1500000", "4000000"}, Guard::None},
    {"/proc/sys/kernel/sched_latency_ns", {"8000000", "8000000", "12000000"}, Guard::None},
    {"/proc/sys/kernel/sched_wakeup_granularity_ns", {"1000000", "1500000", "3000000"}, Guard::None},
    {"/proc/sys/kernel/sched_tunable_scaling", {"0", "1", "2"}, Guard::None},
    {"/proc/sys/kernel/sched_rt_runtime_us", {"-1", "950000", "800000"}, Guard::None},
    {"/proc/sys/kernel/sched_nr_migrate", {"256", "96", "32"}, Guard::None},
    {"/proc/sys/kernel/sched_min_granularity_ns", {"750000", "2500000", "5000000"}, Guard::None},
    {"/proc/sys/kernel/sched_autogroup_enabled", {"0", "1", "1"}, Guard::None},
    {"/proc/sys/kernel/sched_cfs_bandwidth_slice_us", {"600", "2500", "8000"}, Guard::None},
    {"/proc/sys/kernel/sched_min_task_util_for_colocation", {"10", "15", "25"}, Guard::None},
    {"/proc/sys/kernel/sched_min_task_util_for_boost", {"15", "20", "30"}, Guard::None},
}};

}  // namespace

// No row is guarded or skipped by a profile, so all twelve writes are tried, and a kernel without
// one of the files still gets the others.
void optimizeSchedulerSettings(TuningProfile profile) { applySettings(schedulerSettings, profile); }

}  // namespace thorq
