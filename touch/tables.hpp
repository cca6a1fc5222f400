/*
 * Supplies the names and fixed values that kov's two actions write, one kind of table per way of
 * writing: settings put, setprop, a direct file write, or a shell loop over input devices. The
 * touch rows carry their own values, while the lists of bare names receive the rate read from the
 * configuration file at run time. Each action walks its tables front to back, so row order is
 * write order, and installs its boot script last.
 */
#pragma once
// What kov changes, as tables: its actions apply them, and restore saves and
// puts back what they name.
#include "kov.hpp"

#include <array>

namespace kov {

// put_setting pastes the three strings unquoted into a shell command, so none may hold spaces or
// shell characters.
struct SettingValue {
    const char* space;  // "global", "system"
    const char* key;
    const char* value;
};

// write_sysfs returns silently when a path cannot be opened, so a row for a parameter the kernel
// lacks has no effect.
struct KernelValue {
    const char* path;
    const char* value;
};

// The switches of every input device, set by one shell loop over the devices
// (`inputDeviceGlob`) where the file is writable.
struct InputSwitch {
    const char* attribute;
    const char* value;
};

inline constexpr const char* touchScriptPath = "/data/adb/service.d/.touch.sh";
inline constexpr const char* fpsScriptPath = "/data/adb/service.d/.lockfps.sh";
// fps_tuning reads the first line only, at most 15 characters: "120" and a newline give 120.
inline constexpr const char* fpsConfigPath = "/data/Thornquarry/.conf/fps";

// Each boot script and the option it runs kov with.
struct BootScript {
    const char* path;
    const char* option;
};
inline constexpr BootScript touchBootScript{touchScriptPath, "-touch"};
inline constexpr BootScript fpsBootScript{fpsScriptPath, "-lockfps"};
inline constexpr std::array<BootScript, 2> bootScripts{{touchBootScript, fpsBootScript}};

// -touch
inline constexpr std::array<SettingValue, 3> animationScales{{
    {"global", "window_animation_scale", "0.30"},
    {"global", "transition_animation_scale", "0.30"},
    {"global", "animator_duration_scale", "0.30"},
}};

// The count must match the rows: with fewer, the rest would hold null names for set_prop to
// format.
inline constexpr std::array<Property, 24> touchProperties{{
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

inline constexpr std::array<KernelValue, 3> inputBoost{{
    {"/sys/module/cpu_boost/parameters/input_boost_enabled", "1"},
    {"/sys/module/cpu_boost/parameters/input_boost_ms", "150"},
    {"/sys/module/msm_performance/parameters/touchboost", "1"},
}};

inline constexpr const char* inputDeviceGlob = "/sys/class/input/event*/device";
// The finished loop must fit touch_tuning's 512-byte buffer. A row adds 37 fixed characters, its
// attribute twice and its value once, so suppress_noise takes 37 + 28 + 1 = 66.
inline constexpr std::array<InputSwitch, 5> inputSwitches{{
    {"suppress_noise", "1"},
    {"glove_mode", "0"},
    {"wakeup_gesture", "0"},
    {"noise_suppression", "1"},
    {"flat", "0"},
}};

// -lockfps: each property and setting gets the configured rate.
inline constexpr std::array<const char*, 7> rateProperties{
    "debug.choreographer.fps",    "ro.surface_flinger.running_rate", "ro.sf.frame_rate",
    "ro.sf.default_refresh_rate", "ro.sf.implicit_refresh_rate",     "ro.vendor.display.default_fps",
    "persist.vendor.dfps.level",
};

inline constexpr std::array<Property, 5> fixedRateProperties{{
    {"ro.vendor.dfps.enable", "false"},
    {"ro.vendor.smart_dfps.enable", "false"},
    {"ro.game_mode.force_high_refresh", "1"},
    {"ro.gaming.fps_mode", "1"},
    {"persist.sys.fps.high", "1"},
}};

inline constexpr std::array<const char*, 3> refreshRateSettings{"peak_refresh_rate", "min_refresh_rate",
                                                                "user_refresh_rate"};
inline constexpr const char* refreshRateSpace = "system";

}  // namespace kov
