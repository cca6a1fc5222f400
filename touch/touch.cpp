// The "-touch" action: animation scales, scrolling and input properties,
// input-boost parameters, every input device's noise and gesture switches.
#include "kov.hpp"

#include "platform/shell.hpp"

#include <array>
#include <cstdio>

namespace kov {
namespace {

constexpr std::array<const char*, 3> animationScales{
    "settings put global window_animation_scale 0.30",
    "settings put global transition_animation_scale 0.30",
    "settings put global animator_duration_scale 0.30",
};

constexpr std::array<Property, 24> touchProperties{{
    {"debug.sf.disable_backpressure", "1"},
    {"debug.sf.latch_unsignaled", "1"},
    {"debug.sf.early_app_phase_offset_ns", "500000"},
    {"debug.sf.early_phase_offset_ns", "500000"},
    {"debug.sf.vsync_event_phase_offset_ns", "500000"},
    {"ro.min_pointer_dur", "8"},
    {"ro.max_fling_velocity", "15000"},
    {"ro.min_fling_velocity", "8000"},
    {"ro.scroll.friction", "0.004"},
    {"ro.scroll.responsiveness", "1.2"},
    {"ro.scroll.x_fling_boost", "1"},
    {"ro.scroll.y_fling_boost", "1"},
    {"ro.scroll.x_smoothness", "1"},
    {"ro.scroll.y_smoothness", "1"},
    {"persist.sys.scroll.orientation_priority", "horizontal"},
    {"persist.sys.scrollbooster", "1"},
    {"persist.sys.scrollboost.level", "3"},
    {"ro.hwui.text_cache_height", "2048"},
    {"persist.sys.scrollingcache", "3"},
    {"persist.sys.display_density", "420"},
    {"ro.config.vc_touch_aware", "true"},
    {"ro.sf.hwrotation", "0"},
    {"ro.input.noresample", "1"},
    {"ro.input.low_latency", "1"},
}};

struct KernelValue {
    const char* path;
    const char* value;
};

constexpr std::array<KernelValue, 3> inputBoost{{
    {"/sys/module/cpu_boost/parameters/input_boost_enabled", "1"},
    {"/sys/module/cpu_boost/parameters/input_boost_ms", "150"},
    {"/sys/module/msm_performance/parameters/touchboost", "1"},
}};

constexpr const char* inputDeviceLoop =
    "for node in /sys/class/input/event*/device; do "
    "[ -w \"$node/suppress_noise\" ] && echo 1 > \"$node/suppress_noise\"; "
    "[ -w \"$node/glove_mode\" ] && echo 0 > \"$node/glove_mode\"; "
    "[ -w \"$node/wakeup_gesture\" ] && echo 0 > \"$node/wakeup_gesture\"; "
    "[ -w \"$node/noise_suppression\" ] && echo 1 > \"$node/noise_suppression\"; "
    "[ -w \"$node/flat\" ] && echo 0 > \"$node/flat\"; "
    "done";

}  // namespace

void touch_tuning() {
    for (const char* command : animationScales) platform::runCommand(command);
    for (const Property& property : touchProperties) set_prop(property.name, property.value);
    for (const KernelValue& file : inputBoost) write_sysfs(file.path, file.value);
    platform::runCommand(inputDeviceLoop);
    create_service_script("/data/adb/service.d/.touch.sh", "-touch");
    std::printf("\u2713 Touch & scroll tuning berhasil diterapkan.\n");
}

}  // namespace kov
