#pragma once
// What Android's own services say, as `dumpsys SERVICE` prints their dumps:
// where a kernel file tells something else on a phone (a DRM kernel's frame
// buffer lists no refresh rate; a backlight kept at a doze brightness is a
// screen Android calls off), the service that decides it has the word.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

inline constexpr const char* dumpsysPath = "/system/bin/dumpsys";

struct ServiceDump {
    std::string text;     // the dump, at most the limit asked
    std::string failure;  // why there is none ("" when dumpsys printed one), for a message
};

// Runs `dumpsys SERVICE` (an argument vector, no shell line) and keeps what
// it printed; its complaints go into `failure`, never to our output.
ServiceDump dumpService(const char* service, std::size_t limit);

// The built-in display's refresh rates in a `dumpsys display` dump: the fps
// of each mode its DisplayDeviceInfo line lists (synthetic ones, which are
// render rates, left out), rounded to the nearest whole rate, each once,
// ascending. Empty where the dump shows no built-in display or no mode.
std::vector<int> displayRatesIn(std::string_view dump);

// Whether PowerManagerService calls the phone interactive, from the
// `mWakefulness=` line of a `dumpsys power` dump (PowerManagerInternal's
// names): Awake and Dreaming are, Dozing and Asleep are not; nullopt where
// the dump names none of them.
std::optional<bool> interactiveIn(std::string_view dump);

}  // namespace quarry
