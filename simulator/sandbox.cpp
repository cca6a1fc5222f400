#include "sandbox.hpp"

#include "device_exec.hpp"
#include "kernel_rules.hpp"
#include "power_model.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <poll.h>
#include <climits>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sandbox {
namespace {

constexpr const char* hostShell = "/usr/bin/dash";
constexpr const char* strace = "/usr/bin/strace";
constexpr const char* chrootTool = "/usr/sbin/chroot";
constexpr const char* unshareTool = "/usr/bin/unshare";

// The device's own trees; everything else in the root is the sandbox's.
constexpr std::array<const char*, 3> deviceTrees{"sys", "proc", "data"};

// Stand-ins for Android's tools. Each logs its call, then exits with the status
// a test chose in /.sandbox/status/<tool> (printing a complaint when not 0).
constexpr const char* standInPrologue = R"SH(#!/system/bin/sh
tool=${0##*/}
# One write a call: stand-ins that run at once (a daemon's beside a tool's)
# append whole lines to the log, never pieces of each other's.
tab='	'  # a tab
line=$tool
for a in "$@"; do line="$line$tab$a"; done
printf '%s\n' "$line" >> /.sandbox/calls
status=0
[ -r "/.sandbox/status/$tool" ] && read -r status < "/.sandbox/status/$tool"
if [ "$status" != 0 ]; then
    echo "$tool: failed (status $status)" >&2
    exit "$status"
fi
[ -e "/.sandbox/hang/$tool" ] && exec /usr/bin/sleep 3600
safe() { case "$1" in ''|*/*|.*) return 1;; esac; }
)SH";

// Starts the tool ("$@") twice at once and waits for both.
constexpr const char* twoRunsLauncher = R"SH("$@" &
first=$!
"$@" &
second=$!
wait "$first"
first=$?
wait "$second"
second=$?
[ "$first" -ne 0 ] && exit "$first"
exit "$second"
)SH";

// The first process of a long run's pid namespace: it waits for the tool,
// notes its status, and keeps the namespace up until the run ends it, so a
// program the test runs inside outlives the tool's end.
constexpr const char* holdLauncher = R"SH("$@" &
wait $!
echo $? > /.sandbox/tool-status
exec /usr/bin/sleep 3600
)SH";

// Android's setprop (system/core/toolbox/setprop.cpp): its own checks of the
// name and the value, then init's answer (system/core/init/property_service.cpp:
// a ro.* property that is set already is refused), which it reports in one
// message for every refusal. A ro.* property the device holds empty counts as
// unset: a description (a capture) cannot tell the two apart, as getprop
// prints the same for both. Without root the store cannot be written, as init
// refuses most properties to other users.
constexpr const char* setpropBody = R"SH(if [ $# -ne 2 ]; then
    printf 'usage: setprop NAME VALUE\n\nSets an Android system property.\n'
    exit 1
fi
case "$1" in
'') exit 1 ;;
.*|*.) echo "Property names must not start or end with a '.'" >&2; exit 1 ;;
*..*) echo "'..' is not allowed in a property name" >&2; exit 1 ;;
*[!A-Za-z0-9:@_.-]*)
    rest=${1#"${1%%[!A-Za-z0-9:@_.-]*}"}
    echo "Invalid character '${rest%"${rest#?}"}' in name '$1'" >&2
    exit 1 ;;
esac
case "$2" in
ro.*) ;;
*) if [ ${#2} -ge 92 ]; then
       echo "Value '$2' is too long, ${#2} bytes vs a max of 92" >&2
       exit 1
   fi ;;
esac
refused() {
    printf "Failed to set property '%s' to '%s'.\nSee dmesg for error reason.\n" "$1" "$2" >&2
    exit 1
}
case "$1" in ro.*) [ -s "/.sandbox/props/$1" ] && refused "$1" "$2" ;; esac
{ printf '%s' "$2" > "/.sandbox/props/$1"; } 2>/dev/null || refused "$1" "$2"
)SH";

// Android's getprop (system/core/toolbox/getprop.cpp): with no name, every
// property as "[name]: [value]", sorted by name; with one, its value, or the
// default given (an empty property counts as unset, as GetProperty has it).
constexpr const char* getpropBody = R"SH(case "$1" in
-h|--help)
    printf 'usage: getprop [-TZ] [NAME [DEFAULT]]\n\nGets an Android system property, or lists them all.\n\n-T\tShow property types instead of values\n-Z\tShow property contexts instead of values\n\n'
    exit 0 ;;
esac
if [ $# -eq 0 ]; then
    for store in /.sandbox/props/*; do
        [ -f "$store" ] || continue
        value=
        IFS= read -r value < "$store"
        printf '[%s]: [%s]\n' "${store##*/}" "$value"
    done
    exit 0
fi
if [ $# -gt 2 ]; then
    echo 'getprop: Max 2 arguments (see "getprop --help")' >&2
    exit 255
fi
value=
if safe "$1" && [ -f "/.sandbox/props/$1" ]; then IFS= read -r value < "/.sandbox/props/$1"; fi
[ -n "$value" ] || value=$2
printf '%s\n' "$value"
)SH";

// Android's settings (frameworks/base packages/SettingsProvider, SettingsService's
// shell command): verbs and namespaces in any case, get prints the value or
// "null" for an unset key, put stores, delete says how many rows went, list
// prints every "key=value" sorted; a wrong command line is one line on
// standard error and status 255 (the shell command's -1).
constexpr const char* settingsBody = R"SH(bad() { echo "$1" >&2; exit 255; }
[ "$1" = --user ] && shift 2
case "$1" in
[Gg][Ee][Tt]) verb=get ;;
[Pp][Uu][Tt]) verb=put ;;
[Dd][Ee][Ll][Ee][Tt][Ee]) verb=delete ;;
[Ll][Ii][Ss][Tt]) verb=list ;;
[Rr][Ee][Ss][Ee][Tt]) verb=reset ;;
*) bad "Invalid command: $1" ;;
esac
[ $# -ge 2 ] || bad "Bad arguments"
case "$2" in
[Gg][Ll][Oo][Bb][Aa][Ll]) space=global ;;
[Ss][Yy][Ss][Tt][Ee][Mm]) space=system ;;
[Ss][Ee][Cc][Uu][Rr][Ee]) space=secure ;;
*) bad "Invalid namespace '$2'" ;;
esac
case "$verb" in
list)
    for store in /.sandbox/settings/$space/*; do
        [ -f "$store" ] || continue
        value=
        IFS= read -r value < "$store"
        printf '%s=%s\n' "${store##*/}" "$value"
    done
    exit 0 ;;
reset) exit 0 ;;
get|delete)
    [ $# -ge 3 ] || bad "Bad arguments"
    [ $# -eq 3 ] || bad "Too many arguments" ;;
put) [ $# -ge 4 ] || bad "Bad arguments" ;;
esac
safe "$3" || exit 1
store="/.sandbox/settings/$space/$3"
case "$verb" in
get)
    if [ -f "$store" ]; then
        IFS= read -r value < "$store"
        printf '%s\n' "$value"
    else
        printf 'null\n'
    fi ;;
delete)
    if [ ! -f "$store" ]; then
        echo "Deleted 0 rows"
    elif rm -f "$store" 2>/dev/null && [ ! -f "$store" ]; then
        echo "Deleted 1 rows"
    else
        echo "settings: permission denied" >&2
        exit 1
    fi ;;
put)
    if ! { printf '%s' "$4" > "$store"; } 2>/dev/null; then
        echo "settings: permission denied" >&2
        exit 1
    fi ;;
esac
)SH";

// Android's service (frameworks/native cmds/service/service.cpp) with the one
// service the tools call. A call prints the reply parcel as libbinder's
// Parcel::print does: "Parcel(NULL)" when the handler wrote nothing, else
// a tab and printHexData's one line for a reply of up to 16 bytes (a 32-bit
// word, then a space for each empty word of the line, then the bytes).
// SurfaceFlinger's onTransact (services/surfaceflinger/SurfaceFlinger.cpp)
// answers the debug codes below with one 32-bit word, NO_ERROR or a false
// boolean; every other code, the colour ones among them, with nothing.
constexpr const char* serviceBody = R"SH(usage() {
    printf '%s\n' 'Usage: service [-h|-?]' '       service list' '       service check SERVICE' \
        '       service call SERVICE CODE [i32 N | i64 N | f N | d N | s16 STR | null | fd f | nfd n | afd f ] ...' \
        'Options:' '   i32: Write the 32-bit integer N into the send parcel.' \
        '   i64: Write the 64-bit integer N into the send parcel.' \
        '   f:   Write the 32-bit single-precision number N into the send parcel.' \
        '   d:   Write the 64-bit double-precision number N into the send parcel.' \
        '   s16: Write the UTF-16 string STR into the send parcel.' \
        '  null: Write a null binder into the send parcel.' \
        '    fd: Write a file descriptor for the file f to the send parcel.' \
        '   nfd: Write file descriptor n to the send parcel.' \
        '   afd: Write an ashmem file descriptor for a region containing the data from file f to the send parcel.'
}
case "$1" in
check)
    if [ $# -lt 2 ]; then echo "service: No service specified for check" >&2; usage; exit 10; fi
    if [ "$2" = SurfaceFlinger ]; then echo "Service $2: found"; else echo "Service $2: not found"; fi
    exit 0 ;;
list)
    printf 'Found 1 services:\n0\tSurfaceFlinger: [android.ui.ISurfaceComposer]\n'
    exit 0 ;;
call) ;;
''|-h|-\?) usage; exit 0 ;;
*) echo "service: Unknown command $1" >&2; usage; exit 10 ;;
esac
shift
if [ $# -lt 2 ]; then
    if [ $# -eq 1 ]; then echo "service: No service specified for call" >&2; else echo "service: No code specified for call" >&2; fi
    usage
    exit 10
fi
if [ "$1" != SurfaceFlinger ]; then echo "service: Service $1 does not exist" >&2; exit 10; fi
code=$2
shift 2
status=0
while [ $# -gt 0 ]; do
    case "$1" in
    i32|i64) what="no integer supplied for '$1'" ;;
    f|d) what="no number supplied for '$1'" ;;
    s16) what="no string supplied for '$1'" ;;
    fd|afd) what="no path supplied for '$1'" ;;
    nfd) what="no file descriptor supplied for '$1'" ;;
    null) shift; continue ;;
    *) echo "service: unknown option $1" >&2; status=10; break ;;
    esac
    if [ $# -lt 2 ]; then echo "service: $what" >&2; status=10; break; fi
    shift 2
done
case "$code" in
1025|1026|1029|1030|1033|1041|1042) printf "Result: Parcel(\t00000000    '....')\n" ;;
*) echo 'Result: Parcel(NULL)' ;;
esac
[ "$status" = 0 ] || usage
exit "$status"
)SH";

// Android's dumpsys (frameworks/native cmds/dumpsys/dumpsys.cpp): `dumpsys
// SERVICE [ARGS]` prints that service's own dump, with no header; a service
// not running is "Can't find service: NAME" on standard error, status 0;
// `-l` lists the running services; no service dumps each under a header.
// A service runs where the device holds state of it (/.sandbox/services/NAME/,
// from the description's `service NAME/KEY VALUE` lines, which a test may
// change while the tool runs), and its dump is a function of that state:
// dump_<name> below, given the service's arguments. Another service is one
// more function of its own state (SurfaceFlinger's --timestats, gfxinfo,
// battery), added to the list in `known`.
constexpr const char* dumpsysBody = R"SH(held=/.sandbox/services
known='display power SurfaceFlinger gfxinfo'
usage() {
    printf '%s\n' 'usage: dumpsys [-t TIMEOUT] [-l | SERVICE [ARGS]]' \
        '  no SERVICE: the dump of every running service, each under a header' \
        '  -l: the running services' '  -t TIMEOUT: seconds to wait for a dump (default 10)'
}
# One value of the state a service holds, "" where the device holds none.
value() {
    v=
    if [ -f "$held/$1" ]; then IFS= read -r v < "$held/$1"; fi
    printf '%s' "$v"
}
running() { safe "$1" && [ -d "$held/$1" ]; }

# The display's power state as DisplayPowerController follows the power
# manager's wakefulness: on while interactive, a doze state (an always-on
# display) while dozing, off asleep.
display_state() {
    case "$(value power/wakefulness)" in
    Dozing) echo DOZE ;;
    Asleep) echo OFF ;;
    *) echo ON ;;
    esac
}

# Display.Mode.toString (core/java/android/view/Display.java) for mode number
# $1 of the list "WIDTHxHEIGHT@FPS ..." in $modes, the rate as Java prints a
# float: the alternatives are the other rates at the same resolution.
mode_text() {
    n=0
    for mode in $modes; do
        n=$((n + 1))
        [ "$n" = "$1" ] && break
    done
    size=${mode%@*}
    fps=${mode#*@}
    alternatives=
    for other in $modes; do
        [ "$other" != "$mode" ] && [ "${other%@*}" = "$size" ] || continue
        alternatives="${alternatives:+$alternatives, }${other#*@}"
    done
    printf '{id=%s, width=%s, height=%s, fps=%s, vsync=%s, synthetic=false, alternativeRefreshRates=[%s], supportedHdrTypes=[]}' \
        "$1" "${size%x*}" "${size#*x}" "$fps" "$fps" "$alternatives"
}
modes_text() {
    count=0
    for mode in $modes; do count=$((count + 1)); done
    printf '['
    i=1
    while [ "$i" -le "$count" ]; do
        [ "$i" -gt 1 ] && printf ', '
        mode_text "$i"
        i=$((i + 1))
    done
    printf ']'
}

# DisplayManagerService's dump (services/core/java/com/android/server/display/
# DisplayManagerService.java, dumpInternal): its own fields, the adapters,
# then each display device as DisplayDeviceInfo.toString prints it (one line:
# the built-in panel is type INTERNAL, "BUILT_IN" before Android 10) followed
# by the device's own lines (LocalDisplayAdapter's LocalDisplayDevice.dumpLocked:
# a DisplayModeRecord a mode), then the logical displays, whose DisplayInfo
# lists the modes once more. The built-in display's modes are display/modes.
dump_display() {
    modes=$(value display/modes)
    state=$(display_state)
    printf '%s\n' 'DISPLAY MANAGER (dumpsys display)' '  mSafeMode=false' '  mPendingTraversal=false' \
        "  mGlobalDisplayState=$state" '  mNextNonDefaultDisplayId=1' '' 'Display Adapters: size=1' \
        '  LocalDisplayAdapter' '    mStableDisplaySize=Point(0, 0)' ''
    if [ -z "$modes" ]; then
        printf '%s\n' 'Display Devices: size=0' '' 'Logical Displays: size=0'
        return
    fi
    first=${modes%% *}
    size=${first%@*}
    fps=${first#*@}
    whole=${fps%%.*}
    case "$whole" in ''|*[!0-9]*|0) whole=60 ;; esac
    frame=$((1000000000 / whole))
    list=$(modes_text)
    printf 'Display Devices: size=1\n'
    printf '  DisplayDeviceInfo{"Built-in Screen": uniqueId="local:4619827259835644672", %s x %s, modeId 1, renderFrameRate %s, defaultModeId 1, userPreferredModeId -1, supportedModes %s, colorMode 0, supportedColorModes [0, 7, 9], hdrCapabilities HdrCapabilities{mSupportedHdrTypes=[], mMaxLuminance=500.0, mMaxAverageLuminance=500.0, mMinLuminance=0.0}, allmSupported false, gameContentTypeSupported false, density 420, 409.432 x 411.891 dpi, appVsyncOff 1000000, presDeadline %s, touch INTERNAL, rotation 0, type INTERNAL, address {port=129, model=0x401cec6a7a2b7b}, deviceProductInfo null, state %s, committedState %s, frameRateOverride , brightnessMinimum 0.0, brightnessMaximum 1.0, brightnessDefault 0.39763778, hdrSdrRatio NaN, FLAG_ALLOWED_TO_BE_DEFAULT_DISPLAY, FLAG_ROTATES_WITH_CONTENT, FLAG_SECURE, FLAG_SUPPORTS_PROTECTED_BUFFERS, installOrientation 0}\n' \
        "${size%x*}" "${size#*x}" "$fps" "$list" "$((frame - 1000000))" "$state" "$state"
    printf '%s\n' '    mAdapter=LocalDisplayAdapter' '    mUniqueId=local:4619827259835644672' \
        '    mCurrentLayerStack=0' '    mPhysicalDisplayId=4619827259835644672' '    mActiveModeId=1' \
        "    mState=$state" '    mSupportedModes='
    i=1
    for mode in $modes; do
        printf '      DisplayModeRecord{mMode=%s}\n' "$(mode_text "$i")"
        i=$((i + 1))
    done
    printf '%s\n' '    mSupportedColorModes=[0, 7, 9]' '' 'Logical Displays: size=1' '  Display 0:' \
        '    mDisplayId=0' '    mLayerStack=0' '    mHasContent=true' '    mPrimaryDisplayDevice=Built-in Screen'
    printf '    mBaseDisplayInfo=DisplayInfo{"Built-in Screen", displayId 0, displayGroupId 0, FLAG_SECURE, FLAG_SUPPORTS_PROTECTED_BUFFERS, FLAG_TRUSTED, real %s x %s, largest app %s x %s, smallest app %s x %s, appVsyncOff 1000000, presDeadline %s, mode 1, renderFrameRate %s, defaultMode 1, modes %s, rotation 0, state %s, type INTERNAL, uniqueId "local:4619827259835644672"}\n' \
        "${size%x*}" "${size#*x}" "${size%x*}" "${size#*x}" "${size%x*}" "${size#*x}" "$((frame - 1000000))" \
        "$fps" "$list" "$state"
}

# PowerManagerService's dump (services/core/java/com/android/server/power/
# PowerManagerService.java, dumpInternal): its state first, the wakefulness as
# PowerManagerInternal.wakefulnessToString names it (Asleep, Awake, Dreaming,
# Dozing), then the wake locks, the suspend blockers and the display's power.
# The wakefulness is power/wakefulness; a phone up holds Awake.
dump_power() {
    wakefulness=$(value power/wakefulness)
    [ -n "$wakefulness" ] || wakefulness=Awake
    case "$wakefulness" in
    Awake|Dreaming) interactive=true display=1 ;;
    *) interactive=false display=0 ;;
    esac
    printf '%s\n' 'POWER MANAGER (dumpsys power)' '' 'Power Manager State:' '  mDirty=0x0' \
        "  mWakefulness=$wakefulness" '  mWakefulnessChanging=false' '  mStayOn=false' \
        '  mProximityPositive=false' '  mBootCompleted=true' '  mSystemReady=true' \
        "  mHalAutoSuspendModeEnabled=$([ "$interactive" = true ] && echo false || echo true)" \
        "  mHalInteractiveModeEnabled=$interactive" '  mWakeLockSummary=0x0' \
        '  mRequestWaitForNegativeProximity=false' '  mSandmanScheduled=false' '' \
        'Wake Locks: size=0' '' 'Suspend Blockers: size=2' '  PowerManagerService.WakeLocks: ref count=0' \
        "  PowerManagerService.Display: ref count=$display" '' "Display Power: state=$(display_state)"
}

# An app's frame time in µs: its work per frame (a service's work_mcycles,
# millions of cycles) at the fastest CPU floor in force (scaling_min_freq,
# or scaling_max_freq under performance; a parked policy answers EBUSY and
# is skipped), never under the 60 Hz vsync. So the CPU floor a profile puts
# shows in the frames.
frame_us() {
    work=$(value "$1/work_mcycles")
    case "$work" in ''|*[!0-9]*) work=20 ;; esac
    top=0
    for policy in /sys/devices/system/cpu/cpufreq/policy*; do
        governor=$(cat "$policy/scaling_governor" 2>/dev/null)
        if [ "$governor" = performance ]; then
            f=$(cat "$policy/scaling_max_freq" 2>/dev/null)
        else
            f=$(cat "$policy/scaling_min_freq" 2>/dev/null)
        fi
        case "$f" in ''|*[!0-9]*) continue ;; esac
        [ "$f" -gt "$top" ] && top=$f
    done
    [ "$top" -gt 0 ] || top=1000000
    us=$((work * 1000000000 / top))
    [ "$us" -lt 16667 ] && us=16667
    echo "$us"
}
now_us() { echo $(($(date +%s%N) / 1000)); }
# The frames drawn since $2 (µs) at $1 µs a frame: nine in ten on time, one
# in twelve twice as long, the rest three times.
frames_since() { echo $((($(now_us) - $2) / $1)); }
# TimeStatsHelper's histogram buckets (TimeStatsHelper.cpp histogramConfig):
# 0-33 ms by 1, to 50 by 2, to 150 by 4, to 1000 by 50; a delta takes the
# first bucket at or above it.
bucket() {
    ms=$1
    if [ "$ms" -le 33 ]; then echo "$ms"
    elif [ "$ms" -le 50 ]; then echo $(((ms + 1) / 2 * 2))
    elif [ "$ms" -le 150 ]; then echo $((50 + (ms - 50 + 3) / 4 * 4))
    elif [ "$ms" -le 1000 ]; then echo $(((ms + 49) / 50 * 50))
    else echo 1000
    fi
}

# SurfaceFlinger's TimeStats (services/surfaceflinger/TimeStats/TimeStats.cpp,
# parseArgs: -enable, -disable, -clear, -dump; TimeStatsHelper.cpp's
# toString for the dump): the layers of SurfaceFlinger/layers, each package's
# SurfaceView, counted since the last -clear while enabled.
dump_SurfaceFlinger() {
    [ "$1" = --timestats ] || { printf '%s\n' 'SurfaceFlinger' '  Display 0 HWC layers:'; return; }
    shift
    dir=$held/SurfaceFlinger
    for arg in "$@"; do
        case "$arg" in
        -enable) : > "$dir/enabled"; now_us > "$dir/cleared" ;;
        -disable) rm -f "$dir/enabled" ;;
        -clear) now_us > "$dir/cleared" ;;
        esac
    done
    for arg in "$@"; do [ "$arg" = -dump ] || continue
        [ -f "$dir/enabled" ] || { echo 'TimeStats is disabled'; return; }
        since=$(value SurfaceFlinger/cleared); [ -n "$since" ] || since=$(now_us)
        us=$(frame_us SurfaceFlinger)
        total=$(frames_since "$us" "$since")
        printf '%s\n' 'SurfaceFlinger TimeStats:' "statsStart = $((since / 1000))" "statsEnd = $(($(now_us) / 1000))" \
            "totalFrames = $total" "missedFrames = $((total / 12))" 'clientCompositionFrames = 0' \
            'TimeStats for each layer is as below:'
        for package in $(value SurfaceFlinger/layers); do
            ms=$(( (us + 500) / 1000 ))
            late=$((total / 12)); later=$((total - total * 9 / 10 - late))
            [ "$later" -lt 0 ] && later=0
            printf '%s\n' "layerName = SurfaceView[$package/$package.MainActivity]#0" "packageName = $package" \
                "statsStart = $((since / 1000))" "statsEnd = $(($(now_us) / 1000))" "totalFrames = $total" \
                "droppedFrames = $late" "averageFPS = $((1000000 / us)).000" 'present2present histogram is as below:' \
                "0ms=0 $(bucket "$ms")ms=$((total * 9 / 10)) $(bucket $((ms * 2)))ms=$late $(bucket $((ms * 3)))ms=$later"
        done
    done
}

# HWUI's frame statistics of a views-based app (frameworks/base
# libs/hwui/ProfileData.cpp, ProfileData::dump; JankTracker for the janky
# frames), for each package of gfxinfo/packages, since its last reset;
# `reset` after the package's name prints, then starts again.
dump_gfxinfo() {
    package=$1
    case " $(value gfxinfo/packages) " in *" $package "*) ;; *) echo "No process found for: $package"; return ;; esac
    since=$(value "gfxinfo/since_$package"); [ -n "$since" ] || since=$(now_us)
    us=$(frame_us gfxinfo)
    total=$(frames_since "$us" "$since")
    ms=$(( (us + 500) / 1000 ))
    janky=$((total - total * 9 / 10))
    printf '%s\n' 'Applications Graphics Acceleration Info:' '' "** Graphics info for pid 5000 [$package] **" '' \
        "Stats since: $((since * 1000))ns" "Total frames rendered: $total"
    if [ "$total" -gt 0 ]; then
        printf 'Janky frames: %s (%s.%02d%%)\n' "$janky" "$((janky * 100 / total))" "$((janky * 10000 / total % 100))"
    else
        echo 'Janky frames: 0 (0.00%)'
    fi
    printf '%s\n' "50th percentile: ${ms}ms" "90th percentile: ${ms}ms" "95th percentile: $((ms * 2))ms" \
        "99th percentile: $((ms * 3))ms" 'Number Missed Vsync: 0'
    [ "$2" = reset ] && now_us > "$held/gfxinfo/since_$package"
}

dump() {
    case "$1" in
    display) shift; dump_display "$@" ;;
    power) shift; dump_power "$@" ;;
    SurfaceFlinger) shift; dump_SurfaceFlinger "$@" ;;
    gfxinfo) shift; dump_gfxinfo "$@" ;;
    esac
}

while [ $# -gt 0 ]; do
    case "$1" in
    -t|-T)
        if [ $# -lt 2 ]; then usage >&2; exit 255; fi
        shift 2 ;;
    -l)
        echo 'Currently running services:'
        for name in $known; do running "$name" && echo "  $name"; done
        exit 0 ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 255 ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    for name in $known; do
        running "$name" || continue
        printf -- '-------------------------------------------------------------------------------\nDUMP OF SERVICE %s:\n' "$name"
        dump "$name"
    done
    exit 0
fi
if ! running "$1"; then
    echo "Can't find service: $1" >&2
    exit 0
fi
dump "$@"
)SH";

struct StandIn {
    const char* name;
    const char* body;
};
constexpr std::array<StandIn, 5> standIns{{{"setprop", setpropBody},
                                           {"getprop", getpropBody},
                                           {"settings", settingsBody},
                                           {"service", serviceBody},
                                           {"dumpsys", dumpsysBody}}};

void writeFile(const fs::path& path, std::string_view content, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("sandbox: cannot create " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("sandbox: cannot write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    fchmod(fd, mode);
    close(fd);
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lays the device out under root; directories get their modes last, so a
// read-only directory can still be filled.
void materialize(const Device& device, const fs::path& root) {
    std::vector<std::pair<fs::path, mode_t>> directories;
    for (const auto& [path, node] : device.nodes) {
        fs::path target = root / path.substr(1);
        switch (node.type) {
            case NodeType::Directory:
                fs::create_directories(target);
                directories.emplace_back(target, node.mode);
                break;
            case NodeType::File:
                fs::create_directories(target.parent_path());
                writeFile(target, node.content, node.mode);
                break;
            case NodeType::Link:
                fs::create_directories(target.parent_path());
                fs::create_symlink(node.content, target);
                break;
        }
    }
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) chmod(it->first.c_str(), it->second);
}

void snapshotTree(const fs::path& root, const fs::path& dir, Tree& nodes) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const fs::path& host = entry.path();
        std::string path = "/" + host.lexically_relative(root).string();
        struct stat st {};
        if (lstat(host.c_str(), &st) != 0) continue;
        mode_t mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            nodes[path] = Node{NodeType::Link, fs::read_symlink(host, error).string(), 0777};
        } else if (S_ISDIR(st.st_mode)) {
            nodes[path] = Node{NodeType::Directory, {}, mode};
            snapshotTree(root, host, nodes);
        } else if (S_ISREG(st.st_mode)) {
            nodes[path] = Node{NodeType::File, readWhole(host), mode};
        }
    }
}

Device snapshot(const fs::path& root, const std::string& name) {
    Device device;
    device.name = name;
    for (const char* tree : deviceTrees) {
        fs::path top = root / tree;
        struct stat st {};
        if (lstat(top.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            device.nodes["/" + std::string(tree)] = Node{NodeType::Link, fs::read_symlink(top).string(), 0777};
            continue;
        }
        device.nodes["/" + std::string(tree)] = Node{NodeType::Directory, {}, static_cast<mode_t>(st.st_mode & 07777)};
        snapshotTree(root, top, device.nodes);
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root / ".sandbox/props", error)) {
        device.properties[entry.path().filename().string()] = readWhole(entry.path());
    }
    for (const char* space : {"global", "system", "secure"}) {
        for (const auto& entry : fs::directory_iterator(root / ".sandbox/settings" / space, error)) {
            device.settings[std::string(space) + "/" + entry.path().filename().string()] = readWhole(entry.path());
        }
    }
    for (const auto& service : fs::directory_iterator(root / ".sandbox/services", error)) {
        for (const auto& entry : fs::directory_iterator(service.path(), error)) {
            device.services[service.path().filename().string() + "/" + entry.path().filename().string()] =
                readWhole(entry.path());
        }
    }
    return device;
}

// Owns the host directory of one run and removes it afterwards. The mounts
// of the run live only in the child's namespace, so removal never reaches
// through them into the host.
// In memory where the machine allows: a device of thousands of files is made
// and removed for every run, and the tools' fsync calls would otherwise wait
// for a disk. A shared memory file system that forbids running programs or is
// small (a container's) is passed over for /tmp.
std::string workBase() {
    static const std::string base = [] {
        struct statfs kind {};
        struct statvfs space {};
        constexpr unsigned long long enough = 2ull << 30;
        if (statfs("/dev/shm", &kind) == 0 && kind.f_type == TMPFS_MAGIC && statvfs("/dev/shm", &space) == 0 &&
            (space.f_flag & ST_NOEXEC) == 0 && access("/dev/shm", W_OK) == 0 &&
            static_cast<unsigned long long>(space.f_bavail) * space.f_frsize >= enough)
            return std::string("/dev/shm");
        return std::string("/tmp");
    }();
    return base;
}

// The reaper below runs in a fork of a process that may have other threads,
// so it allocates nothing and makes only plain system calls.
void appendText(char* into, std::size_t size, const char* text) {
    std::size_t at = 0;
    while (at + 1 < size && into[at] != '\0') ++at;
    for (; at + 1 < size && *text != '\0'; ++at, ++text) into[at] = *text;
    into[at] = '\0';
}

// Sends SIGKILL to every process whose root lies in `below` (a directory and
// its slash), from each /proc/PID/root; returns how many it found.
int killProcessesRootedIn(const char* below) {
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return 0;
    int found = 0;
    alignas(dirent64) char entries[8192];
    for (long got; (got = syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0;) {
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            pid_t pid = 0;
            const char* digit = entry->d_name;
            for (; *digit >= '0' && *digit <= '9'; ++digit) pid = pid * 10 + (*digit - '0');
            if (*digit != '\0' || pid <= 0) continue;
            char link[64] = "/proc/";
            appendText(link, sizeof link, entry->d_name);
            appendText(link, sizeof link, "/root");
            char root[PATH_MAX + 2];
            ssize_t length = readlink(link, root, PATH_MAX);
            if (length <= 0) continue;
            root[length] = '/';
            root[length + 1] = '\0';
            std::size_t i = 0;
            while (below[i] != '\0' && root[i] == below[i]) ++i;
            if (below[i] != '\0') continue;
            kill(pid, SIGKILL);
            ++found;
        }
    }
    close(proc);
    return found;
}

// The messages of a run to its reaper: the run's process group (0 once it
// was waited for), and the runner's end (its parent-death signal). Real-time
// signals queue, and the lower number comes first, so every message sent
// before the runner ended is taken before its end is.
int reaperMessage() { return SIGRTMIN; }
int runnerEnded() { return SIGRTMIN + 1; }

// The reaper's life, in its own process group so that a signal to the
// runner's group leaves it: it waits for the runner to end, then ends what is
// left of the run (its process group, anything chrooted into its root) and
// removes the directory; an end of the run it outlived is reported to nobody.
[[noreturn]] void reap(pid_t runner, const char* below, char* const removal[]) {
    setpgid(0, 0);
    syscall(SYS_close_range, 0u, ~0u, 0u);
    prctl(PR_SET_PDEATHSIG, runnerEnded());
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, reaperMessage());
    sigaddset(&wanted, runnerEnded());
    pid_t group = 0;
    siginfo_t info{};
    while (getppid() == runner) {
        if (sigwaitinfo(&wanted, &info) == reaperMessage()) group = info.si_value.sival_int;
    }
    sigset_t messages;
    sigemptyset(&messages);
    sigaddset(&messages, reaperMessage());
    timespec now{};
    while (sigtimedwait(&messages, &info, &now) == reaperMessage()) group = info.si_value.sival_int;
    if (group > 0) kill(-group, SIGKILL);
    for (int round = 0; round < 500 && killProcessesRootedIn(below) > 0; ++round) {
        timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    char* none[] = {nullptr};
    execve(removal[0], removal, none);
    _exit(127);
}

// Owns the host directory of one run and removes it afterwards, also when
// the runner is stopped before it could (a test binary ended by SIGTERM runs
// no destructor): a reaper process, forked with the directory, removes it
// then, with whatever of the run still runs.
struct WorkDirectory {
    fs::path path;
    WorkDirectory() {
        std::string name = workBase() + "/thornquarry-sandbox.XXXXXX";
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("sandbox: mkdtemp failed");
        path = name;
        chmod(name.c_str(), 0755);
        below_ = name + "/";
        removal_ = {"/usr/bin/rm", "-rf", "--one-file-system", "--", name};
        std::vector<char*> removal;
        for (std::string& word : removal_) removal.push_back(word.data());
        removal.push_back(nullptr);
        // Every signal blocked from its first instruction: a message sent at
        // once must wait for it, not end it.
        sigset_t all, was;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &was);
        pid_t runner = getpid();
        reaper_ = fork();
        if (reaper_ == 0) reap(runner, below_.c_str(), removal.data());
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        if (reaper_ < 0) {
            fs::remove_all(path);
            throw std::runtime_error("sandbox: fork failed");
        }
    }
    ~WorkDirectory() {
        std::error_code error;
        fs::remove_all(path, error);
        kill(reaper_, SIGKILL);
        while (waitpid(reaper_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // The run's first process leads its process group: the reaper ends the
    // group should the runner end first. 0: the group was waited for.
    void runIn(pid_t group) const {
        sigval value{};
        value.sival_int = group;
        sigqueue(reaper_, reaperMessage(), value);
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

private:
    std::string below_;
    std::vector<std::string> removal_;
    pid_t reaper_ = -1;
};

[[noreturn]] void childFail(const char* what) {
    dprintf(2, "sandbox: %s: %s\n", what, std::strerror(errno));
    _exit(125);
}

void bindReadOnly(const char* source, const char* target) {
    if (mount(source, target, nullptr, MS_BIND | MS_REC, nullptr) != 0) childFail("bind mount");
    if (mount(nullptr, target, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) childFail("read-only remount");
}

// In the child: a private mount namespace first, so that nothing mounted
// below is seen by the host; then the views the root needs; then strace.
// With kernel files served, the namespace is the server's, already private,
// where its files are bound over their plain ones.
// The ELF headers qemu-user registers its emulators for (magic and mask).
struct BinfmtEntry {
    const char* emulatorName;
    const char* magic;
    const char* mask;
};
constexpr std::array<BinfmtEntry, 2> binfmtEntries{{
    {"qemu-aarch64-static", R"(\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00)",
     R"(\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff)"},
    {"qemu-arm-static", R"(\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00)",
     R"(\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff)"},
}};

void writeControl(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) childFail(path.c_str());
    close(fd);
}

// A user namespace of the run's own, root mapped to root, and in it a new
// mount namespace with a private binfmt_misc instance where `emulator` runs
// the device build's binaries. The F flag opens the emulator now, so it runs
// inside the chroot too.
void privateBinfmt(const fs::path& mountPoint, const std::string& emulator) {
    std::string name = fs::path(emulator).filename().string();
    const BinfmtEntry* entry = nullptr;
    for (const BinfmtEntry& known : binfmtEntries) {
        if (name == known.emulatorName) entry = &known;
    }
    if (entry == nullptr) childFail("no binfmt entry for this emulator");
    if (unshare(CLONE_NEWUSER) != 0) childFail("unshare of a user namespace");
    writeControl("/proc/self/setgroups", "deny");
    writeControl("/proc/self/uid_map", "0 0 1");
    writeControl("/proc/self/gid_map", "0 0 1");
    if (unshare(CLONE_NEWNS) != 0) childFail("unshare of the binfmt mount namespace");
    if (mount("binfmt_misc", mountPoint.c_str(), "binfmt_misc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        childFail("a private binfmt_misc (Linux 6.7 and later)");
    writeControl((mountPoint / "register").string(),
                 std::string(":thornquarry-device:M::") + entry->magic + ":" + entry->mask + ":" + emulator + ":F");
}

[[noreturn]] void runChild(const fs::path& root, const std::vector<fs::path>& readOnlyFiles,
                           const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
                           int serverNamespace, bool ownNetwork, const RunOptions& options) {
    setpgid(0, 0);
    // strace, unshare or the tool: none outlives the runner.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A daemon's uevent socket, and the test's messages to it, stay in a network of their own.
    if (ownNetwork && unshare(CLONE_NEWNET) != 0) childFail("unshare network");
    if (serverNamespace >= 0) {
        if (setns(serverNamespace, CLONE_NEWNS) != 0) childFail("joining the kernel files' namespace");
    } else {
        if (unshare(CLONE_NEWNS) != 0) childFail("unshare");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) childFail("private remount");
    }
    bindReadOnly("/usr", (root / "usr").c_str());
    for (const char* lib : {"/lib", "/lib64", "/lib32", "/libx32"}) {
        struct stat st {};
        if (lstat(lib, &st) == 0 && S_ISDIR(st.st_mode)) bindReadOnly(lib, (root / (lib + 1)).c_str());
    }
    if (mount("/dev/null", (root / "dev/null").c_str(), nullptr, MS_BIND, nullptr) != 0) childFail("bind /dev/null");
    for (const fs::path& file : readOnlyFiles) bindReadOnly(file.c_str(), file.c_str());
    if (!options.deviceBinfmt.empty()) privateBinfmt(root.parent_path() / "binfmt", options.deviceBinfmt);

    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    int e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (in < 0 || o < 0 || e < 0) childFail("output files");
    execOnDevice(in, o, e, argv);
    childFail("exec");
}

// Whether a file of the device is a kernel attribute the server answers for:
// every file under /sys and /proc, but for a cgroup hierarchy's (another file
// system, whose files a test moves processes in by writing them from outside,
// where a daemon inside watches them with inotify).
bool isKernelFile(const std::string& path) {
    return (path.starts_with("/sys/") || path.starts_with("/proc/")) && !path.starts_with("/sys/fs/cgroup/");
}

// The kernel files as the server takes them: every file under /sys and /proc
// (a plain attribute unless a kind says more), each kind's path with its
// links followed, a busy directory spread over the files directly in it, and
// the kinds of files this device does not have (a test removed them) left out.
description::Kinds servedKinds(const Device& device) {
    description::Kinds served;
    for (const auto& [path, node] : device.nodes)
        if (node.type == NodeType::File && isKernelFile(path)) served.try_emplace(path);
    auto isFile = [&device](const std::string& path) {
        const Node* node = path.empty() ? nullptr : device.find(path);
        return node != nullptr && node->type == NodeType::File;
    };
    auto resolveAll = [&device, &isFile](description::FileKind& kind) {
        for (std::string* path : {&kind.offeredIn, &kind.table, &kind.atMost, &kind.lowest, &kind.highest}) {
            if (!path->starts_with("/")) continue;
            *path = device.resolve(*path);
            if (!isFile(*path)) return false;
        }
        for (auto& [file, value] : kind.busyWhile) {
            file = device.resolve(file);
            if (!isFile(file)) return false;
        }
        return true;
    };
    for (const auto& [path, declared] : device.kinds) {
        description::FileKind kind = declared;
        if (!resolveAll(kind)) continue;
        std::string real = device.resolve(path);
        const Node* node = real.empty() ? nullptr : device.find(real);
        if (node == nullptr) continue;
        if (node->type == NodeType::File) {
            description::FileKind& into = served[real];
            auto busy = into.busyWhile;
            into = kind;
            if (kind.busyWhile.empty()) into.busyWhile = busy;
        } else if (node->type == NodeType::Directory && !kind.busyWhile.empty()) {
            std::string below = real + "/";
            for (auto it = device.nodes.lower_bound(below); it != device.nodes.end() && it->first.starts_with(below);
                 ++it) {
                if (it->second.type != NodeType::File || it->first.find('/', below.size()) != std::string::npos)
                    continue;
                auto& busy = served[it->first].busyWhile;
                if (busy.empty()) busy = kind.busyWhile;
            }
        }
    }
    return served;
}

// The battery and power model as the server takes them: each folder with its
// links followed, and the parts whose folder this device does not have (a
// test removed it) left out; then each other power supply, a charger the
// battery charges from while its `online` is not 0. Nothing for a device
// without a battery.
std::string servedPower(const Device& device) {
    description::PowerModel model = device.power;
    if (!model.battery) return "";
    auto resolved = [&device](std::string& path) {
        path = device.resolve(path);
        const Node* node = path.empty() ? nullptr : device.find(path);
        return node != nullptr && node->type == NodeType::Directory;
    };
    if (!resolved(model.battery->path)) return "";
    std::erase_if(model.cpus, [&](description::PerfDomain& policy) { return !resolved(policy.path); });
    if (model.gpu && !resolved(model.gpu->path)) model.gpu.reset();
    if (!model.screen.empty() && !resolved(model.screen)) model.screen.clear();
    std::string lines = description::formatPowerModel(model);
    for (const std::string& charger : chargersOf(device)) lines += "charger " + description::escapeWord(charger) + "\n";
    return lines;
}

// The kernel-file server of one run (simulator/kernelfs.cpp), in a mount
// namespace of its own that the tool then joins; ended when the run is.
class KernelFiles {
public:
    KernelFiles(const fs::path& work, const fs::path& root, const description::Kinds& kinds, const std::string& power) {
#ifndef KERNELFS_BINARY
        (void)work, (void)root, (void)kinds, (void)power;
        throw std::runtime_error("sandbox: this build has no kernel-file server for a device with kinds");
#else
        fs::path rules = work / "kinds", mountpoint = work / "kernel", log = work / "kernelfs.log";
        std::string lines;
        for (const auto& [path, kind] : kinds) lines += "serve " + description::escapeWord(path) + "\n";
        writeFile(rules, lines + description::formatKinds(kinds) + power, 0644);
        fs::create_directories(mountpoint);
        log_ = log;
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("sandbox: pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("sandbox: fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // its way to end, should the runner end first
            int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (logFd < 0 || nullFd < 0) _exit(125);
            dup2(nullFd, 0);
            dup2(logFd, 1);
            dup2(logFd, 2);
            // Descriptor 3 is the ready pipe, the only one the server keeps.
            if (dup2(ready[1], 3) < 0 || fcntl(3, F_SETFD, 0) != 0) _exit(125);
            const char* argv[] = {KERNELFS_BINARY, root.c_str(), rules.c_str(), mountpoint.c_str(), "3", nullptr};
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(125);
        }
        close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        bool up = poll(&wait, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1 && byte == '1';
        close(ready[0]);
        if (up) namespace_ = open(("/proc/" + std::to_string(pid_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (!up || namespace_ < 0) {
            stop();
            throw std::runtime_error("sandbox: the kernel-file server did not start: " + readWhole(log));
        }
#endif
    }
    ~KernelFiles() { stop(); }
    KernelFiles(const KernelFiles&) = delete;
    KernelFiles& operator=(const KernelFiles&) = delete;

    int mountNamespace() const { return namespace_; }

    // Ends the server; throws when it had failed during the run.
    void finish() {
        int status = stop();
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            throw std::runtime_error("sandbox: the kernel-file server failed: " + readWhole(log_));
    }

private:
    int stop() {
        if (namespace_ >= 0) close(namespace_);
        namespace_ = -1;
        int status = 0;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        return status;
    }
    pid_t pid_ = -1;
    int namespace_ = -1;
    fs::path log_;
};

// What /proc/meminfo shows on a device that reports `memory`.
std::string meminfoText(const Memory& memory) {
    auto kB = [&memory](std::uint64_t figure) { return static_cast<unsigned long long>(figure * memory.unit / 1024); };
    char text[256];
    std::snprintf(text, sizeof text, "MemTotal:       %8llu kB\nMemFree:        %8llu kB\nBuffers:        %8llu kB\n",
                  kB(memory.total), kB(memory.free), kB(memory.buffers));
    return text;
}

void prepareRoot(const fs::path& root, const Device& device, const RunOptions& options, const std::string& toolName) {
    materialize(device, root);
    for (const char* tree : deviceTrees) fs::create_directories(root / tree);
    if (device.memory && device.find("/proc/meminfo") == nullptr && fs::is_directory(fs::symlink_status(root / "proc")))
        writeFile(root / "proc/meminfo", meminfoText(*device.memory), 0444);
    fs::create_directories(root / "usr");
    fs::create_directories(root / "dev");
    writeFile(root / "dev/null", "", 0666);
    for (const char* lib : {"/lib", "/lib64", "/lib32", "/libx32"}) {
        struct stat st {};
        if (lstat(lib, &st) != 0) continue;
        if (S_ISLNK(st.st_mode))
            fs::create_symlink(fs::read_symlink(lib), root / (lib + 1));
        else if (S_ISDIR(st.st_mode))
            fs::create_directories(root / (lib + 1));
    }
    fs::create_directories(root / "system/bin");
    if (!options.missingTools.contains("sh")) fs::create_symlink(options.shell, root / "system/bin/sh");
    for (const StandIn& standIn : standIns) {
        if (options.missingTools.contains(standIn.name)) continue;
        writeFile(root / "system/bin" / standIn.name, std::string(standInPrologue) + standIn.body, 0755);
    }
    fs::path box = root / ".sandbox";
    for (const char* dir : {"bin", "props", "status", "settings/global", "settings/system", "settings/secure"}) {
        fs::create_directories(box / dir);
    }
    writeFile(box / "calls", "", 0666);
    for (const auto& [name, value] : device.properties) writeFile(box / "props" / name, value, 0644);
    for (const auto& [key, value] : device.settings) writeFile(box / "settings" / key, value, 0644);
    for (const auto& [key, value] : device.services) {
        fs::create_directories((box / "services" / key).parent_path());
        writeFile(box / "services" / key, value, 0644);
    }
    for (const auto& [tool, status] : options.toolStatus)
        writeFile(box / "status" / tool, std::to_string(status), 0644);
    fs::create_directories(box / "hang");
    for (const std::string& tool : options.hangingTools) writeFile(box / "hang" / tool, "", 0644);
    fs::copy_file(options.tool, box / "bin" / toolName);
    chmod((box / "bin" / toolName).c_str(), 0755);
    if (options.twoRunsAtOnce) writeFile(box / "launch", twoRunsLauncher, 0755);
    if (options.whileRunning) writeFile(box / "hold", holdLauncher, 0755);
    if (!options.invokeAs.empty() && options.invokeAs != "/.sandbox/bin/" + toolName) {
        fs::path at = root / fs::path(options.invokeAs).lexically_normal().relative_path();
        fs::create_directories(at.parent_path());
        fs::copy_file(options.tool, at, fs::copy_options::overwrite_existing);
        chmod(at.c_str(), 0755);
    }
}

std::vector<std::string> chrootArguments(const fs::path& root, const RunOptions& options, const std::string& invoke) {
    std::vector<std::string> argv;
    // Fully traced, the tool is the first process of a pid namespace of its
    // own: its pid, and every name it makes from it, is 1 on every run. The
    // namespace, and everything in it, ends with unshare (--kill-child), which
    // ends with the runner: the holder's sleep would ignore a SIGTERM.
    if (options.tracing == RunOptions::Tracing::Full || options.whileRunning)
        argv = {unshareTool, "--pid", "--fork", "--kill-child"};
    argv.push_back(chrootTool);
    if (options.unprivileged) argv.push_back("--userspec=1000:1000");
    argv.push_back(root.string());
    if (options.twoRunsAtOnce) argv.insert(argv.end(), {hostShell, "/.sandbox/launch"});
    if (options.whileRunning) argv.insert(argv.end(), {hostShell, "/.sandbox/hold"});
    // /usr is bound into the root, so the host's emulator is reachable there.
    if (!options.emulator.empty()) argv.push_back(options.emulator);
    argv.push_back(invoke);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return argv;
}

// The bytes of a sysinfo structure of this machine (strace pokes it into the
// traced process, which is the tool, or qemu-user converting it for its
// guest) that reports `memory` and nothing else.
std::string sysinfoBytesInHex(const Memory& memory) {
    struct sysinfo info {};
    // (This runs on the host; a 32-bit build of it would cut the figures, as its sysinfo does.)
    info.totalram = static_cast<decltype(info.totalram)>(memory.total);
    info.freeram = static_cast<decltype(info.freeram)>(memory.free);
    info.bufferram = static_cast<decltype(info.bufferram)>(memory.buffers);
    info.mem_unit = memory.unit;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    std::string hex;
    for (std::size_t i = 0; i < sizeof info; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

std::vector<std::string> straceArguments(const fs::path& root, const fs::path& traceFile, const RunOptions& options,
                                         const std::string& invoke, const std::optional<Memory>& memory) {
    if (options.tracing == RunOptions::Tracing::None) return chrootArguments(root, options, invoke);
    // ToolOnly leaves out -f, so the tool's children run untraced, and adds
    // each call's duration (-T).
    std::vector<std::string> argv{strace, "-qq", "-xx", "-s", "4096", "-e", "signal=none", "-o", traceFile.string()};
    // Stopped only at the calls traced: qemu-user's own calls (signal masks,
    // mappings) and the shells' cost most of a traced run otherwise.
    // Not with a kill to inject: strace delivers an injected signal only at a
    // syscall stop, which the stops of --seccomp-bpf are not.
    bool kills = std::any_of(options.faults.begin(), options.faults.end(),
                             [](const Fault& fault) { return fault.kind == Fault::Kind::Killed; });
    if (options.tracing == RunOptions::Tracing::Full && !kills) argv.push_back("--seccomp-bpf");
    argv.push_back(options.tracing == RunOptions::Tracing::Full ? "-f" : "-T");
    argv.insert(argv.end(),
                {"-e",
                 "trace=?open,openat,read,write,close,dup,dup2,dup3,fcntl,execve,clock_nanosleep,nanosleep,sync,"
                 "sysinfo,getdents64,?stat,?lstat,newfstatat,statx,?access,faccessat,?faccessat2,?rename,renameat,"
                 "?renameat2,fsync,fdatasync,fchmod,?chmod,fchmodat,?unlink,unlinkat,clone,clone3,?fork,?vfork,"
                 "exit_group,wait4,waitid"});
    bool sysinfoFails = std::any_of(options.faults.begin(), options.faults.end(),
                                    [](const Fault& fault) { return fault.kind == Fault::Kind::SysinfoError; });
    if (memory && !sysinfoFails)
        argv.insert(argv.end(), {"-e", "inject=sysinfo:poke_exit=@arg1=" + sysinfoBytesInHex(*memory)});
    for (const Fault& fault : options.faults) {
        switch (fault.kind) {
            case Fault::Kind::OpenError:
                // An open is matched by the path as the tool passes it, inside the root.
                argv.insert(argv.end(), {"-e", "inject=openat:error=" + fault.error, "-P", fault.path});
                break;
            case Fault::Kind::WriteError:
                argv.insert(argv.end(),
                            {"-e", "inject=write:error=" + fault.error, "-P", (root / fault.path.substr(1)).string()});
                break;
            case Fault::Kind::PartialWrite:
                argv.insert(argv.end(), {"-e", "inject=write:retval=" + std::to_string(fault.retval), "-P",
                                         (root / fault.path.substr(1)).string()});
                break;
            case Fault::Kind::FsyncError:
                argv.insert(argv.end(),
                            {"-e", "inject=fsync:error=" + fault.error, "-P", (root / fault.path.substr(1)).string()});
                break;
            case Fault::Kind::SysinfoError:
                argv.insert(argv.end(), {"-e", "inject=sysinfo:error=" + fault.error});
                break;
            case Fault::Kind::Delay:
                argv.insert(argv.end(),
                            {"-e", "inject=" + fault.call + ":delay_exit=" + std::to_string(fault.delayMicroseconds)});
                break;
            case Fault::Kind::Killed:
                argv.insert(argv.end(),
                            {"-e", "inject=write:signal=SIGKILL", "-P", (root / fault.path.substr(1)).string()});
                break;
            case Fault::Kind::ReadOnly: break;
        }
    }
    auto rest = chrootArguments(root, options, invoke);
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// A sanitized tool's runtime warns that it cannot name its binary (the root
// has no procfs); that line is the runtime's, not the tool's. A real report
// ("runtime error:", "ERROR: AddressSanitizer") is kept in the output and
// copied into `report`.
std::string withoutRuntimeNoise(const std::string& text, std::string& report) {
    std::string kept;
    std::istringstream in(text);
    int skip = 0;
    for (std::string line; std::getline(in, line);) {
        if (skip > 0) {
            --skip;
            continue;
        }
        if (line.starts_with("==") && line.find("WARNING: reading executable name failed") != std::string::npos)
            continue;
        // Thrown and caught inside the tool, an exception makes the runtime
        // look for its stack bounds, which it reads from the missing procfs:
        // a warning of three lines, not a report.
        if (line.starts_with("==") &&
            line.find("ASan is ignoring requested __asan_handle_no_return") != std::string::npos) {
            skip = 2;
            continue;
        }
        kept += line + "\n";
    }
    if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
    if (kept.find("runtime error:") != std::string::npos || kept.find("ERROR: AddressSanitizer") != std::string::npos) {
        report += kept;
    }
    return kept;
}

// A "VmHWM:   1234 kB" line of /proc/PID/status, in KiB; 0 when absent.
long statusField(const std::string& file, const char* field) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return 0;
}

bool isDevicePath(const std::string& path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/") || path.starts_with("/data/");
}

// This process's children, of every thread.
std::set<pid_t> childrenOfThisProcess() {
    std::set<pid_t> children;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            std::istringstream list(readWhole(std::string("/proc/self/task/") + task->d_name + "/children"));
            for (pid_t child = 0; list >> child;) children.insert(child);
        }
        closedir(tasks);
    }
    return children;
}

// What a run leaves behind outside a pid namespace of its own: a daemon the
// tool detached (quarry use starting its thermal guard) has outlived its
// parent, and the kernel gave it to us, the nearest subreaper. It ends with
// the run, as everything a fully traced run started ends with its namespace.
void endLeftovers(const std::set<pid_t>& before) {
    for (pid_t pid : childrenOfThisProcess()) {
        if (before.contains(pid)) continue;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

bool hasShell(const std::string& shell) { return shell.starts_with("/usr/") && access(shell.c_str(), X_OK) == 0; }

bool available(std::string* why) {
    auto fail = [why](const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    if (geteuid() != 0) return fail("the sandbox needs root (a private mount namespace and chroot)");
    if (access(strace, X_OK) != 0) return fail("strace is not installed");
    if (access(hostShell, X_OK) != 0) return fail("dash is not installed");
    if (access(chrootTool, X_OK) != 0) return fail("chroot is not installed");
    if (access(unshareTool, X_OK) != 0) return fail("unshare is not installed");
    return true;
}

RunResult run(const Device& device, const RunOptions& options) {
    std::string why;
    if (!available(&why)) throw std::runtime_error("sandbox: " + why);
    if (options.tool.empty() || access(options.tool.c_str(), X_OK) != 0) {
        throw std::runtime_error("sandbox: no tool binary at " + options.tool);
    }
    if (!hasShell(options.shell)) throw std::runtime_error("sandbox: no shell at " + options.shell);
    if (!options.emulator.empty() &&
        (!options.emulator.starts_with("/usr/") || access(options.emulator.c_str(), X_OK) != 0)) {
        throw std::runtime_error("sandbox: the emulator must be an executable under /usr: " + options.emulator);
    }
    WorkDirectory work;
    fs::path root = work.path / "root";
    fs::create_directories(root);
    chmod(root.c_str(), 0755);
    std::string toolName = fs::path(options.tool).filename().string();
    prepareRoot(root, device, options, toolName);
    std::string invoke = options.invokeAs.empty() ? "/.sandbox/bin/" + toolName : options.invokeAs;
    // The trace starts where chroot hands over: at the tool, or at its emulator.
    const std::string& toolPath = options.emulator.empty() ? invoke : options.emulator;

    RunResult result;
    result.before = snapshot(root, device.name);
    result.before.memory = device.memory;
    result.before.kinds = device.kinds;
    result.before.power = device.power;
    // A tool run from the device's own tree (/data/Thornquarry/thorq, as on a
    // phone) is the sandbox's copy, not part of the device: a saved after-state
    // would otherwise carry the binary, escaped, in every later description.
    std::string placedAt = fs::path(invoke).lexically_normal().string();
    if (!isDevicePath(placedAt)) placedAt.clear();
    auto asTheDeviceHadIt = [&](Device& tree) {
        if (const Node* own = device.find(placedAt))
            tree.nodes[placedAt] = *own;
        else
            tree.remove(placedAt);
    };
    if (!placedAt.empty()) asTheDeviceHadIt(result.before);

    std::vector<fs::path> readOnlyFiles;
    for (const Fault& fault : options.faults) {
        if (fault.kind == Fault::Kind::ReadOnly) readOnlyFiles.push_back(root / fault.path.substr(1));
    }
    fs::path traceFile = work.path / "trace";
    fs::path out = work.path / "out";
    fs::path err = options.mergeOutput ? out : work.path / "err";
    std::vector<std::string> argv = straceArguments(root, traceFile, options, invoke, device.memory);
    // The kernel files go through the server; /data and the sandbox's own files stay plain.
    description::Kinds kinds = servedKinds(device);
    std::optional<KernelFiles> kernelFiles;
    if (!kinds.empty()) kernelFiles.emplace(work.path, root, kinds, servedPower(device));

    auto started = std::chrono::steady_clock::now();
    if (!options.deviceBinfmt.empty()) {
        if (options.unprivileged) throw std::runtime_error("sandbox: a private binfmt_misc maps root only");
        fs::create_directories(work.path / "binfmt");
    }
    // Orphans of the run come to us, not to init, so that none outlives it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::set<pid_t> childrenBefore = childrenOfThisProcess();
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("sandbox: fork failed");
    if (child == 0)
        runChild(root, readOnlyFiles, argv, out, err, kernelFiles ? kernelFiles->mountNamespace() : -1,
                 static_cast<bool>(options.whileRunning), options);
    work.runIn(child);
    if (options.whileRunning) {
        Session session(root.string(), work.path.string(), child);
        options.whileRunning(session);
        session.finish();
    }

    auto deadline = started + std::chrono::seconds(options.timeoutSeconds);
    std::string procDir = "/proc/" + std::to_string(child);
    // The peak resident set means something only untraced, where the child is
    // the tool: sampled every millisecond there. A traced run is waited for
    // in one blocking poll on its pidfd, which costs the CPUs nothing.
    bool sampling = options.tracing == RunOptions::Tracing::None;
    int pidfd = sampling ? -1 : static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    while (true) {
        // Wait without reaping, so the exited process can still be measured.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            break;
        if (sampling) result.peakRssKiB = std::max(result.peakRssKiB, statusField(procDir + "/status", "VmHWM:"));
        auto now = std::chrono::steady_clock::now();
        if (now > deadline) {
            result.timedOut = true;
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            break;
        }
        if (pidfd >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd exited{pidfd, POLLIN, 0};
            poll(&exited, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (pidfd >= 0) close(pidfd);
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::istringstream schedstat(readWhole(procDir + "/schedstat"));
    long long runNanoseconds = 0;
    schedstat >> runNanoseconds;
    result.toolCpuSeconds = static_cast<double>(runNanoseconds) / 1e9;
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    work.runIn(0);
    endLeftovers(childrenBefore);
    result.totalCpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (options.whileRunning) {
        // The holder was ended by the run: the tool's own status is the one it noted.
        std::string noted = readWhole(root / ".sandbox/tool-status");
        status = noted.empty() ? W_EXITCODE(0, SIGKILL) : W_EXITCODE(std::atoi(noted.c_str()), 0);
    }
    if (!result.timedOut && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
        if (result.exitStatus == 125) {
            throw std::runtime_error("sandbox: setting up the run failed: " + readWhole(err));
        }
    }
    result.out = withoutRuntimeNoise(readWhole(out), result.sanitizerReport);
    if (!options.mergeOutput) result.err = withoutRuntimeNoise(readWhole(err), result.sanitizerReport);
    result.trace = parseTrace(readWhole(traceFile), toolPath);
    if (kernelFiles) kernelFiles->finish();
    result.after = snapshot(root, device.name);
    result.after.memory = device.memory;
    result.after.kinds = device.kinds;
    result.after.power = device.power;
    if (!placedAt.empty()) {
        // Unless the run itself replaced or removed it.
        const Node* left = result.after.find(placedAt);
        if (left != nullptr && left->type == NodeType::File && left->content == readWhole(options.tool))
            asTheDeviceHadIt(result.after);
    }
    for (const std::string& dir : options.listDirectories) {
        auto& names = result.listings[dir];
        if (DIR* listing = opendir((root / dir.substr(1)).c_str())) {
            while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
            closedir(listing);
        }
    }
    std::istringstream calls(readWhole(root / ".sandbox/calls"));
    for (std::string line; std::getline(calls, line);) result.calls.push_back(line);
    return result;
}

void walkShownFiles(const RunResult& result, const std::function<void(const Effect&, const std::string*)>& onWrite) {
    std::map<std::string, std::string> shown;
    for (const auto& [path, node] : result.before.nodes) {
        if (node.type == NodeType::File) shown[path] = node.content;
    }
    // A file of a kind shows what the kernel makes of a write, which the
    // server answered during the run by the same rules: replayed here, so
    // each write meets the value shown then.
    description::Kinds kinds = servedKinds(result.before);
    std::map<std::string, std::uint64_t> requests;
    ReadFile readShown = [&shown](const std::string& path) {
        auto it = shown.find(path);
        return it == shown.end() ? std::string() : it->second;
    };
    for (const auto& [path, kind] : kinds) {
        if (kind.rule == FileKind::Rule::Number)
            if (auto request = parseNumber(readShown(path))) requests[path] = *request;
    }
    // A name unlinked or renamed away or over no longer leads to the file that
    // was there: the link itself is replaced, not what it pointed to.
    std::set<std::string> replaced;
    auto replace = [&](const std::string& path) {
        auto slash = path.rfind('/');
        std::string parent = slash == 0 ? "/" : result.before.resolve(path.substr(0, slash));
        std::string name = parent.empty() ? path : (parent == "/" ? "" : parent) + path.substr(slash);
        for (const std::string& p : {path, name}) {
            replaced.insert(p);
            shown.erase(p);
        }
    };
    for (const Effect& effect : result.trace.effects) {
        if (!isDevicePath(effect.path)) continue;
        if (effect.kind == Effect::Kind::Unlink && effect.result == 0) {
            replace(effect.path);
        } else if (effect.kind == Effect::Kind::Rename && effect.result == 0) {
            replace(effect.path);
            replace(effect.data);
        } else if (effect.kind == Effect::Kind::Write) {
            auto it = shown.end();
            std::string path;
            if (!replaced.contains(effect.path)) {
                path = result.before.resolve(effect.path);
                if (!replaced.contains(path)) it = shown.find(path);
            }
            onWrite(effect, it == shown.end() ? nullptr : &it->second);
            // An injected answer never reached the file.
            if (it == shown.end() || effect.injected || effect.result < 0) continue;
            auto kind = kinds.find(path);
            if (kind == kinds.end()) {
                if (effect.result > 0) it->second = effect.data.substr(0, static_cast<std::size_t>(effect.result));
                continue;
            }
            // A kernel file got every byte of the call, whatever it took of them.
            WriteAnswer answer = answerWrite(path, kind->second, it->second, effect.data,
                                             static_cast<std::uint64_t>(std::max(0LL, effect.offset)), readShown);
            if (answer.error == 0) it->second = answer.shown;
            if (answer.request) requests[path] = *answer.request;
            for (const auto& [other, now] : answer.alsoShown)
                if (auto at = shown.find(other); at != shown.end() && !replaced.contains(other)) at->second = now;
            for (const auto& [other, otherKind] : kinds) {
                if (otherKind.rule != FileKind::Rule::Number || otherKind.atMost.empty() || !requests.contains(other))
                    continue;
                shown[other] = shownNumber(otherKind, requests[other], readShown);
            }
        }
    }
}

int exitCode(const RunResult& result) {
    if (result.timedOut) return 124;
    return result.exitStatus >= 0 ? result.exitStatus : 1;
}

Device kernelView(const RunResult& result) {
    Device view = result.after;
    // A kernel file the server answered for already holds the kernel's shown form.
    description::Kinds kinds = servedKinds(result.before);
    std::map<std::string, std::string> last;
    walkShownFiles(result, [&](const Effect& effect, const std::string* was) {
        if (was == nullptr || effect.result <= 0) return;  // a new or replaced file is in the tree as written
        // /data is a real file system on the phone too: a log appended to shows every line.
        if (effect.path.starts_with("/data/")) return;
        std::string path = result.before.resolve(effect.path);
        if (kinds.contains(path)) return;
        last[path] = effect.data.substr(0, static_cast<std::size_t>(effect.result));
    });
    for (const auto& [path, value] : last) {
        const Node* node = view.find(path);
        if (node == nullptr || node->type != NodeType::File) continue;  // the run removed it later
        view.file(path, value.ends_with("\n") ? value : value + "\n", node->mode);
    }
    return view;
}

std::vector<std::string> changesBetween(const Device& before, const Device& after) {
    std::vector<std::string> lines;
    auto describe = [](const Node* node) -> std::string {
        if (node == nullptr) return "(absent)";
        switch (node->type) {
            case NodeType::Directory: return "(directory)";
            case NodeType::Link: return "-> " + node->content;
            case NodeType::File: return "\"" + escape(node->content) + "\"";
        }
        return "";
    };
    std::set<std::string> paths;
    for (const auto& [path, node] : before.nodes) paths.insert(path);
    for (const auto& [path, node] : after.nodes) paths.insert(path);
    for (const std::string& path : paths) {
        const Node* was = before.find(path);
        const Node* now = after.find(path);
        if (was != nullptr && now != nullptr && *was == *now) continue;
        lines.push_back(path + ": " + describe(was) + " -> " + describe(now));
    }
    return lines;
}

std::vector<std::string> RunResult::writes() const {
    std::vector<std::string> lines;
    for (const Effect& effect : trace.effects) {
        if (effect.kind == Effect::Kind::Write && isDevicePath(effect.path))
            lines.push_back(effect.path + "=" + effect.data);
    }
    return lines;
}

std::vector<std::string> RunResult::writesUnder(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : writes()) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> RunResult::commands() const {
    std::vector<std::string> lines;
    for (const Effect& effect : trace.effects) {
        if (effect.kind == Effect::Kind::Command) lines.push_back(effect.data);
    }
    return lines;
}

std::vector<long long> RunResult::pauses() const {
    std::vector<long long> lengths;
    for (const Effect& effect : toolEffects(Effect::Kind::Pause)) lengths.push_back(effect.pauseMicroseconds);
    return lengths;
}

std::vector<Effect> RunResult::toolEffects(Effect::Kind kind) const {
    std::vector<Effect> found;
    for (const Effect& effect : trace.effects) {
        if (effect.kind == kind && effect.pid == trace.toolPid) found.push_back(effect);
    }
    return found;
}

std::vector<std::string> RunResult::changes() const { return changesBetween(before, after); }

}  // namespace sandbox
