#pragma once
// The screen's own state: never from the absence of an app on top
// (Settings, uid 1000, on top holds no app uid; SystemUI leaves top-app at
// the screen's timeout).
//
// Android calls the screen on while PowerManagerService is interactive
// (wakefulness Awake or Dreaming) and sends ACTION_SCREEN_OFF when it dozes
// or sleeps; with an always-on display, dozing, DisplayPowerController keeps
// a doze brightness and a DRM connector's `dpms` stays "On". So the panel's
// files say when to ask (`dumpsys power`), and the power manager says what
// the state is; the files decide alone only where it cannot be asked.
//
// A backlight (Documentation/ABI/testing/sysfs-class-backlight) is off when
// its `bl_power` is not 0 (FB_BLANK_UNBLANK) or its `brightness` is 0; the
// lights HAL writes `brightness` through the file system, which raises
// IN_MODIFY on it, and the kernel's own changes raise sysfs_notify on
// `actual_brightness` (POLLPRI). A DRM connector's `dpms` shows "On" or
// "Off"; it has no change event of its own, so it is read with each
// detection the screen's change brings (the top app leaving, SystemUI
// moving to `restricted`).
#include <optional>
#include <string>
#include <vector>

namespace quarry {

struct ScreenSource {
    std::string kind;                  // "backlight", "drm"; "" where the phone shows none
    std::string name;                  // "panel0-backlight", "card0-DSI-1"
    std::string onOff;                 // bl_power or dpms
    std::string brightness;            // a backlight's brightness; "" for a connector
    std::vector<std::string> watch;    // the files whose writes raise IN_MODIFY
    std::string notify;                // the file the kernel notifies (POLLPRI); "" when none
    bool found() const { return !kind.empty(); }
};

// The first backlight, else the first connected DRM connector with a
// `dpms`, under `root` ("" on the phone), in name order.
ScreenSource findScreenSource(const std::string& root = "");

// What the panel's files show: true on, false off; nullopt when they cannot be read now.
std::optional<bool> readPanelOn(const ScreenSource& source);

// The screen as Android means it: the power manager's wakefulness, asked
// with `dumpsys power`; where it cannot be asked, what the panel shows.
// nullopt: neither can tell now.
std::optional<bool> readScreenOn(const ScreenSource& source);

// What the status says where no source exists.
inline constexpr const char* noScreenSource =
    "no backlight or display state to read: screen off rules are not applied";

}  // namespace quarry
