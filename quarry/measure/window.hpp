#pragma once
// One profile's window of a measure: what the phone's own counters say over
// it, and whether anything that would skew it changed while it ran.
#include "frames.hpp"
#include "quarry/auto/foreground.hpp"
#include "quarry/auto/screen.hpp"
#include "tuner/profile.hpp"

#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarry {

// What this phone offers to measure, found once before the first window.
struct Sensors {
    std::string battery;         // its power_supply folder; "" where none was found
    bool energyCounter = false;  // charge_counter with voltage_now, or energy_now
    bool instantPower = false;   // current_now with voltage_now, or power_now
    bool batteryTemp = false;
    std::vector<std::string> zones;     // thermal zone folders whose type names skin, cpu or soc
    std::vector<std::string> policies;  // cpufreq policy folders with stats/time_in_state
    ScreenSource screen;
    TopAppSearch top;
    Packages packages;
    std::string keyboard;
    std::string app;                   // --app's package; "" for none
    std::vector<std::string> chargers;  // the chargers' `online` files (Mains, USB, Wireless, Dock)
};
Sensors findSensors(const std::string& app);

// What would skew a window, read at its start and at each sample.
struct Conditions {
    std::optional<bool> screenOn;
    std::string brightness;
    std::string foreground;  // the top app's packages, or "" where unknown
    bool charging = false;
    bool thermalHeld = false;  // the thermal guard holds the zones at their own values
    bool operator==(const Conditions&) const = default;
};
Conditions readConditions(const Sensors& sensors);

// A zone is measured when its type names the skin, the CPU or the SoC
// ("skin-therm", "cpu-1-0-usr", "soc_max"), in any case.
bool isMeasuredZoneType(const std::string& type);

// cpufreq's stats/time_in_state: "FREQUENCY_KHZ TIME" a line.
using TimeInState = std::map<std::int64_t, std::int64_t>;
TimeInState parseTimeInState(const std::string& text);
// The mean frequency in MHz over the time between two readings.
std::optional<double> meanFrequencyMhz(const TimeInState& start, const TimeInState& end);

// The thermal guard over a window whose profile leaves thermal zones
// disabled: a measure watches as the daemon does, at its own pace, so that a
// long window under game never runs the phone past the guard's limits.
struct WindowGuard {
    bool watch = false;
    std::string profile;
    std::vector<thorq::PlannedWrite> zones;  // the profile's writes to the zones
    int batteryCelsius = 45;
};

struct WindowResult {
    std::string profile;
    int round = 0;
    std::optional<double> powerMw;
    double powerResolutionMw = 0;  // a counter's step over the window (battery.hpp)
    std::string powerFrom;         // which counter gave it
    std::optional<double> batteryTempMeanC, batteryTempMaxC;
    std::optional<double> zoneMeanC, zoneMaxC;
    std::vector<std::pair<std::string, double>> cpuMhz;  // policy, mean MHz
    std::optional<FrameStats> frames;
    std::vector<std::string> disturbed;  // what changed while it ran: "screen", "brightness", ...
    bool chargerCame = false;
    bool interrupted = false;
    double cpuSeconds = 0;     // quarry's own CPU time while it recorded the window
    double windowSeconds = 0;  // the window's length as it ran
};

// Records one window of `seconds`, sampling once a second; it ends early
// when `stop` is set (a signal) or a charger comes.
// Where `guard` watches and the phone gets too hot, the zones get their own
// values back, as the daemon's guard puts them, and the window is disturbed.
WindowResult recordWindow(const Sensors& sensors, int seconds, volatile std::sig_atomic_t& stop,
                          const WindowGuard& guard = {});

// Where `guard` watches and the phone is too hot: the zones' own values
// back, the hold recorded; true when it did so.
bool guardHolds(const WindowGuard& guard);
// A settle time under the guard: waits `seconds`, watching once a second;
// false when `stop` was set.
bool guardedWait(int seconds, volatile std::sig_atomic_t& stop, const WindowGuard& guard);

// Waits, a second at a time at most; false when `stop` was set.
bool waitSeconds(int seconds, volatile std::sig_atomic_t& stop);
bool waitMilliseconds(std::int64_t milliseconds, volatile std::sig_atomic_t& stop);

}  // namespace quarry
