#pragma once
// A simulated phone's power model and battery, as lines of the device
// description (simulator/devices/README.md, "Power and battery"):
//
//   energy POLICY FREQ_KHZ:MW ...      a cpufreq policy's perf states: each
//                                      online CPU of it draws MW at FREQ
//   power base MW                      what the rest of the phone draws
//   power gpu DEVFREQ FREQ:MW ...      the GPU's perf states, in its devfreq's unit
//   power screen BACKLIGHT MW          the panel at max_brightness
//   battery SUPPLY CONVENTION CHARGE_MW
//
// The perf states are the kernel's Energy Model's form
// (Documentation/power/energy-model.rst): per performance domain, a
// frequency and the power in mW one CPU (or the device) draws at it. What
// the model makes of them is the simulator's (simulator/power_model.hpp);
// nothing here knows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace description {

struct PerfState {
    std::uint64_t frequency = 0;  // kHz for a CPU; the devfreq's own unit (Hz) for a GPU
    std::uint64_t milliwatts = 0;
    bool operator==(const PerfState&) const = default;
};

// A performance domain: a cpufreq policy's directory, or a devfreq device's.
struct PerfDomain {
    std::string path;
    std::vector<PerfState> states;  // rising frequencies
    bool operator==(const PerfDomain&) const = default;
};

// How the battery's gauge reports the current (and where the power goes).
enum class Convention {
    Negative,  // current_now < 0 while discharging (the kernel's ABI doc)
    Positive,  // current_now > 0 while discharging (many phones' fuel gauges)
    AcpiMw,    // an ACPI battery reporting in mW: power_now and energy_now, magnitudes
};

struct Battery {
    std::string path;  // the power_supply folder
    Convention convention = Convention::Negative;
    std::uint64_t chargingMw = 0;  // what a charger online puts into the battery
    bool operator==(const Battery&) const = default;
};

struct PowerModel {
    std::vector<PerfDomain> cpus;
    std::optional<PerfDomain> gpu;
    std::string screen;  // a backlight's folder; "" for none
    std::uint64_t screenMw = 0;
    std::uint64_t baseMw = 0;
    std::optional<Battery> battery;

    bool empty() const { return cpus.empty() && !gpu && screen.empty() && baseMw == 0 && !battery; }
    bool operator==(const PowerModel&) const = default;
};

// Adds one "energy", "power" or "battery" line: `entry` is its first word,
// `rest` what follows it. Throws std::runtime_error on a malformed line.
void parsePowerLine(std::string_view entry, std::string_view rest, PowerModel& model);
// The lines of `model`, which parsePowerLine reads back to the same.
std::string formatPowerModel(const PowerModel& model);
// The folders the model names (each policy, the GPU, the screen, the battery).
std::vector<std::string> pathsNamedBy(const PowerModel& model);

// The convention's word in a battery line.
const char* conventionName(Convention convention);

}  // namespace description
