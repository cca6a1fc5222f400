#!/system/bin/sh
# Records, on a phone, what Thornquarry's three tools read, write or scan, as
# a simulated-device description that tools/demo and tools/compare load.
#
#   sh capture.sh > /sdcard/Download/before.dev        (from a root shell)
#   adb shell su -c 'sh /data/Thornquarry/capture.sh' > before.dev
#
# For each path it records whether it exists, its type, its value and the
# symbolic links on the way. It reads only those paths, follows a link only
# where it stays inside /sys, /proc or /data, and writes nothing but its
# standard output. Plain POSIX sh: toybox and mksh are enough.
export LC_ALL=C
PATH=/system/bin:/system/xbin:/vendor/bin:$PATH

# Byte escapes of the description format, with the usual characters left readable.
readable='s/\\x0a/\\n/g'
for pair in 30:0 31:1 32:2 33:3 34:4 35:5 36:6 37:7 38:8 39:9 \
    41:A 42:B 43:C 44:D 45:E 46:F 47:G 48:H 49:I 4a:J 4b:K 4c:L 4d:M 4e:N 4f:O 50:P 51:Q 52:R 53:S 54:T 55:U 56:V \
    57:W 58:X 59:Y 5a:Z 61:a 62:b 63:c 64:d 65:e 66:f 67:g 68:h 69:i 6a:j 6b:k 6c:l 6d:m 6e:n 6f:o 70:p 71:q 72:r \
    73:s 74:t 75:u 76:v 77:w 78:x 79:y 7a:z 2c:, 2d:- 2e:. 2f:/ 3a:: 5f:_ 2b:+ 3d:= 5b:[ 5d:]; do
    char=${pair#*:}
    [ "$char" = / ] && char='\/'
    readable="$readable;s/\\\\x${pair%%:*}/$char/g"
done
escape() {
    od -An -v -tx1 | tr -d ' \n' | sed -e 's/\(..\)/\\x\1/g' -e "$readable" -e 's/\\x20$/\\x20/'
}

# A value: one line of plain characters is written as it is, without a
# process; anything else goes through od.
value() {
    line= extra=
    if { IFS= read -r line && ! IFS= read -r extra && [ -z "$extra" ]; } < "$1" 2>/dev/null; then
        case $line in
            *[!A-Za-z0-9\ ,.:_+=@%/\[\]-]*|*' ') ;;
            *) printf '%s\\n' "$line"; return ;;
        esac
    fi
    head -c 4096 "$1" 2>/dev/null | escape
}

# record PATH: the links on the way to PATH, then what PATH is. Leaves the
# path with the links followed in $resolved ("" when a link leads outside), so
# that what lies below is recorded without following the same links again.
record() {
    rest=${1#/} cur= resolved=
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        case $rest in */*) rest=${rest#*/} ;; *) rest= ;; esac
        next=$cur/$part
        if [ -L "$next" ]; then
            printf 'link %s %s\n' "$next" "$(readlink "$next")"
            real=$(readlink -f "$next") || return 0
            case $real in
                /sys/*|/proc/*|/data/*) cur=$real ;;
                *) return 0 ;;
            esac
        else
            cur=$next
        fi
    done
    resolved=$cur
    if [ -f "$cur" ]; then
        printf 'file %s %s\n' "$cur" "$(value "$cur")"
    elif [ -d "$cur" ]; then
        printf 'dir %s\n' "$cur"
    fi
}

# under DIR NAME...: records DIR, then each NAME below it.
under() {
    record "$1"
    [ -n "$resolved" ] || return 0
    base=$resolved
    shift
    for name in "$@"; do record "$base/$name"; done
}

# each DIR: the entries of DIR, as a glob lists them.
each() {
    for entry in "$1"/* "$1"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        printf '%s\n' "$entry"
    done
}

# The memory the phone reports, as sysinfo would: MemTotal, MemFree and
# Buffers of /proc/meminfo, in kB.
memory() {
    total= free= buffers=
    while read -r key figure rest; do
        case $key in
            MemTotal:) total=$figure ;;
            MemFree:) free=$figure ;;
            Buffers:) buffers=$figure ;;
        esac
    done 2>/dev/null < /proc/meminfo
    case $total$free$buffers in
        *[!0-9]*) return 0 ;;
    esac
    [ -n "$total" ] && [ -n "$free" ] && [ -n "$buffers" ] && printf 'memory %s %s %s 1024\n' "$total" "$free" "$buffers"
    return 0
}

fixed_targets='
/sys/devices/system/cpu
/data/Thornquarry/.conf/governor_daytoday
/data/Thornquarry/.conf/governor_efficiency
/sys/devices/system/cpu/cpu6/core_ctl/enable
/sys/devices/system/cpu/cpu7/core_ctl/enable
/sys/devices/system/cpu/cpu8/core_ctl/enable
/sys/devices/system/cpu/cpu2/online
/sys/devices/system/cpu/cpu3/online
/sys/devices/system/cpu/cpu0/core_ctl/enable
/sys/devices/platform/boot_dramboost/dramboost/dramboost
/sys/module/dram_boost/parameters/enable
/sys/class/devfreq/ddr_bus/min_freq
/sys/class/devfreq/ddr_bus/max_freq
/sys/class/devfreq/ddr/min_freq
/sys/class/devfreq/ddr/max_freq
/sys/class/devfreq/soc:qcom,cpubw/min_freq
/sys/class/devfreq/soc:qcom,cpubw/max_freq
/sys/class/devfreq/sprd-ddr/min_freq
/sys/class/devfreq/sprd-ddr/max_freq
/sys/class/devfreq/sprd-ddr0/min_freq
/sys/class/devfreq/sprd-ddr0/max_freq
/sys/class/devfreq/sprd-ddr-freq/min_freq
/sys/class/devfreq/sprd-ddr-freq/max_freq
/sys/class/devfreq
/sys/devices/system/cpu/cpufreq/interactive/boost
/sys/class/devfreq/exynos-gpu/boost
/sys/class/devfreq/exynos-gpu/vsync
/sys/power/cpuhotplug/enabled
/sys/module/mali_kbase/parameters/auto_hw_scaling_enabled
/proc/sys/vm/inode_readahead
/proc/sys/vm/swappiness
/sys/block
/sys/module/workqueue/parameters/power_efficient
/proc/sys/kernel/perf_cpu_time_max_percent
/proc/sys/kernel/sched_energy_aware
/proc/sys/kernel/printk
/proc/sys/kernel/random/read_wakeup_threshold
/proc/sys/kernel/random/write_wakeup_threshold
/proc/sys/kernel/sched_compat_yield
/proc/sys/kernel/threads-max
/proc/sys/kernel/pid_max
/proc/sys/kernel/msgmni
/proc/sys/kernel/shmmni
/proc/sys/kernel/shmall
/proc/sys/kernel/shmmax
/proc/cpufreq/cpufreq_cci_mode
/proc/cpufreq/cpufreq_power_mode
/sys/devices/system/cpu/eas/enable
/sys/devices/platform/10012000.dvfsrc/helio-dvfsrc/dvfsrc_req_ddr_opp
/sys/kernel/helio-dvfsrc/dvfsrc_force_vcore_dvfs_opp
/sys/class/devfreq/mtk-dvfsrc-devfreq/governor
/proc/mtk_batoc_throttling/battery_oc_protect_stop
/proc/mtk_lpm/lpm/rc/syspll/enable
/proc/mtk_lpm/lpm/rc/dram/enable
/proc/mtk_lpm/lpm/rc/cpu-buck-ldo/enable
/proc/mtk_lpm/lpm/rc/bus26m/enable
/sys/kernel/ged/hal/loading_base_dvfs_step
/sys/kernel/ged/hal/loading_stride_size
/sys/kernel/ged/hal/loading_window_size
/sys/kernel/ged/hal/gpu_boost_level
/sys/dcm/dcm_state
/proc/mtk_lpm/suspend/suspend_state
/proc/mtk_lpm/cpuidle/control/armpll_mode
/proc/mtk_lpm/cpuidle/control/buck_mode
/proc/mtk_lpm/cpuidle/cpc/auto_off
/proc/mtk_lpm/cpuidle/state/enabled
/proc/mtk_lpm/cpuidle/state/latency
/sys/module/workqueue/parameters/disable_numa
/sys/devices/system/cpu/perf/gpu_pmu_enable
/sys/devices/system/cpu/perf/fuel_gauge_enable
/sys/devices/system/cpu/perf/enable
/sys/devices/system/cpu/perf/charger_enable
/proc/perfmgr/syslimiter/syslimiter_force_disable
/sys/module/ged/parameters/ged_smart_boost
/sys/module/ged/parameters/boost_upper_bound
/sys/module/ged/parameters/enable_gpu_boost
/sys/module/ged/parameters/enable_cpu_boost
/sys/module/ged/parameters/ged_boost_enable
/sys/module/ged/parameters/boost_gpu_enable
/sys/module/ged/parameters/gpu_dvfs_enable
/sys/module/ged/parameters/gx_frc_mode
/sys/module/ged/parameters/gx_dfps
/sys/module/ged/parameters/gx_force_cpu_boost
/sys/module/ged/parameters/gx_boost_on
/sys/module/ged/parameters/gx_game_mode
/sys/module/ged/parameters/gx_3D_benchmark_on
/sys/module/ged/parameters/gx_fb_dvfs_margin
/sys/module/ged/parameters/gx_fb_dvfs_threshold
/sys/module/ged/parameters/cpu_boost_policy
/sys/module/ged/parameters/boost_extra
/sys/module/ged/parameters/is_GED_KPI_enabled
/sys/module/ged/parameters/ged_force_mdp_enable
/sys/module/ged/parameters/force_fence_timeout_dump_enable
/sys/module/ged/parameters/gpu_idle
/sys/module/mtk_fpsgo/parameters/uboost_enhance_f
/sys/module/mtk_fpsgo/parameters/isolation_limit_cap
/sys/pnpmgr/fpsgo_boost/boost_enable
/sys/pnpmgr/fpsgo_boost/boost_mode
/sys/pnpmgr/install
/proc/sys/vm/drop_caches
/sys/module/msm_performance/parameters/touchboost
/sys/module/cpu_boost/parameters/input_boost_ms
/sys/module/cpu_boost/parameters/dynamic_stune_boost
/sys/module/adreno_idler/parameters/adreno_idler_downdifferential
/sys/module/adreno_idler/parameters/adreno_idler_idlewait
/sys/module/msm_thermal/core_control/enabled
/sys/module/msm_thermal/parameters/enabled
/sys/module/cpu_boost/parameters/input_boost_enabled
/sys/module/msm_thermal/parameters/vdd_rstr_en
/sys/devices/platform/soc/1d84000.ufshc/ddr_qos
/sys/devices/platform/soc/aa00000.qcom,kgsl-3d0/kgsl/kgsl-3d0/pm_qos_active_latency
/sys/module/lpm_levels/parameters/l2pc_latency
/proc/sys/vm/watermark_scale_factor
/sys/class/kgsl/kgsl-3d0/bus_split
/sys/class/kgsl/kgsl-3d0/throttling
/sys/class/kgsl/kgsl-3d0/min_clock_mhz
/sys/class/kgsl/kgsl-3d0/force_bus_on
/sys/class/kgsl/kgsl-3d0/force_clk_on
/sys/class/kgsl/kgsl-3d0/force_rail_on
/sys/class/kgsl/kgsl-3d0/devfreq/adrenoboost
/sys/class/kgsl/kgsl-3d0/vsync
/sys/class/kgsl/kgsl-3d0/force_no_nap
/sys/class/kgsl/kgsl-3d0/pwrnap
/sys/devices/system/cpu/qcom_lpm/parameters/sleep_disabled
/sys/module/lpm_levels/parameters/sleep_disabled
/proc/sys/vm/vfs_cache_pressure
/proc/sys/vm/dirty_ratio
/proc/sys/vm/dirty_background_ratio
/proc/sys/vm/overcommit_memory
/proc/sys/vm/overcommit_ratio
/proc/sys/vm/min_free_kbytes
/proc/sys/vm/oom_kill_allocating_task
/proc/sys/vm/page-cluster
/proc/sys/vm/dirty_expire_centisecs
/proc/sys/vm/dirty_writeback_centisecs
/sys/module/lowmemorykiller/parameters/enable_adaptive_lmk
/sys/module/lowmemorykiller/parameters/minfree
/sys/module/lowmemorykiller/parameters/adj
/proc/sys/vm/extra_free_kbytes
/proc/sys/kernel/sched_child_runs_first
/proc/sys/kernel/sched_migration_cost_ns
/proc/sys/kernel/sched_latency_ns
/proc/sys/kernel/sched_wakeup_granularity_ns
/proc/sys/kernel/sched_tunable_scaling
/proc/sys/kernel/sched_rt_runtime_us
/proc/sys/kernel/sched_nr_migrate
/proc/sys/kernel/sched_min_granularity_ns
/proc/sys/kernel/sched_autogroup_enabled
/proc/sys/kernel/sched_cfs_bandwidth_slice_us
/proc/sys/kernel/sched_min_task_util_for_colocation
/proc/sys/kernel/sched_min_task_util_for_boost
/sys/devices/virtual/touch/touch_dev/touch_boost
/sys/kernel/debug/memory/bandwidth/boost
/sys/kernel/gpu/vsync
/proc/sys/kernel/sched_boost
/sys/class/thermal
/sys/class/thermal/thermal_message/sconfig
/sys/class/thermal/thermal_message/therm_mode
/sys/devices/system/cpu/cpufreq/sprdemand/boost
/sys/class/misc/mali0/device/dvfs
/sys/class/misc/mali0/device/vsync
/data/adb/service.d/.touch.sh
/data/Thornquarry/.conf/fps
/data/adb/service.d/.lockfps.sh
'

capture() {
    printf '# captured by capture.sh on %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC' 2>/dev/null)"
    for prop in ro.hardware; do
        printf 'prop %s %s\n' "$prop" "$(getprop "$prop" | escape | sed 's/\\n$//')"
    done
    for dir in /sys /proc /data; do printf 'dir %s\n' "$dir"; done
    memory

    # Block queues of every block device.
    each /sys/block | while IFS= read -r device; do
        under "$device/queue" scheduler read_ahead_kb nr_requests iostats add_random rotational rq_affinity
    done
    # Thermal zones and whatever lies beside them.
    each /sys/class/thermal | while IFS= read -r zone; do
        case ${zone##*/} in
            *thermal_zone*) under "$zone" trip_point_0_temp mode ;;
            *) record "$zone" ;;
        esac
    done
    # CPUs: online switches, frequency directories, core control, isolation.
    each /sys/devices/system/cpu | while IFS= read -r cpu; do
        record "$cpu"
        name=${cpu##*/}
        case $name in
            *cpu*) ;;
            *) continue ;;
        esac
        case $name in
            ???[0-9]*) ;;
            *) continue ;;
        esac
        under "$cpu" online core_ctl/enable isolated
        under "$cpu/cpufreq" scaling_governor scaling_available_governors cpuinfo_max_freq cpuinfo_min_freq \
            scaling_max_freq scaling_min_freq
    done
    # devfreq devices.
    each /sys/class/devfreq | while IFS= read -r device; do
        under "$device" min_freq max_freq governor boost vsync
    done
    # Interrupt affinities.
    each /proc/irq | while IFS= read -r irq; do
        under "$irq" smp_affinity
    done
    # Input devices' noise and gesture switches.
    each /sys/class/input | while IFS= read -r input; do
        case ${input##*/} in
            event*) record "$input"
                    under "$input/device" suppress_noise glove_mode wakeup_gesture noise_suppression flat ;;
            *) record "$input" ;;
        esac
    done
    # The configuration and the boot-script directory.
    record /data/Thornquarry/.conf
    for file in soc_recognition governor_daytoday governor_efficiency fps; do record "/data/Thornquarry/.conf/$file"; done
    record /data/adb/service.d
    # Every fixed target of the tools. (A list in a variable, not a here-document:
    # mksh writes here-documents to a temporary file.)
    set -f
    saved_ifs=$IFS
    IFS='
'
    for path in $fixed_targets; do
        IFS=$saved_ifs
        record "$path"
    done
    IFS=$saved_ifs
    set +f
}

capture | sort -u
