#pragma once
// What a simulated phone draws from its battery, from what is in force in its
// kernel files, and what the battery's power_supply files show for it. Pure
// functions: the kernel-file server advances the battery with them in real
// time during a run, and tests compute the power they expect.
//
// The draw is the sum of
//   - each cpufreq policy of the model: its online CPUs (cpuN/online, a CPU
//     without the file is online) times the mW of the Energy Model's perf
//     state for the policy's frequency: scaling_max_freq under the
//     `performance` governor, else the floor, scaling_min_freq. As the EM
//     picks a state for a frequency (em_pd_get_efficient_state), the lowest
//     state at or above it, the top one past the table;
//   - the GPU's devfreq: its floor, min_freq (max_freq under `performance`);
//   - the screen: its mW times brightness / max_brightness, nothing while
//     bl_power is not 0 (FB_BLANK_UNBLANK) or brightness is 0;
//   - the base.
// The battery's files follow Documentation/ABI/testing/sysfs-class-power
// (µA, µV, µAh, µW, µWh) and, for a battery that reports in mW,
// drivers/acpi/battery.c: power_now and energy_now, power_now the rate as a
// magnitude whichever way it flows, the direction only in `status`.
#include "description/device.hpp"
#include "kernel_rules.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

using description::Convention;
using description::PerfDomain;
using description::PowerModel;

struct PowerDraw {
    double baseMw = 0, cpusMw = 0, gpuMw = 0, screenMw = 0;
    double totalMw() const { return baseMw + cpusMw + gpuMw + screenMw; }
};

// The mW of the perf state the Energy Model gives `frequency`.
double milliwattsAt(const PerfDomain& domain, std::uint64_t frequency);

// What the phone draws now. Reads the same files whatever they hold, so the
// paths it reads are the model's inputs.
PowerDraw powerInForce(const PowerModel& model, const ReadFile& read);
// The same on a description, its links followed as the kernel follows them:
// what a test expects a phone left in that state to draw.
PowerDraw powerInForce(const description::Device& device);

// Whether a charger is online: a supply of `supplies` (power_supply folders
// besides the battery) whose `online` is not 0, as healthd counts one.
bool chargerOnline(const std::vector<std::string>& supplies, const ReadFile& read);
// The supplies of the device besides the battery, their links followed.
std::vector<std::string> chargersOf(const description::Device& device);

// The battery between two moments: what its gauge counts and what flows.
struct BatteryState {
    double counter = 0;    // charge_counter in µAh, or energy_now in µWh (acpi-mw)
    double voltageUv = 0;  // voltage_now, held
    double outMw = 0;      // leaving the battery: the draw, or minus the charge
    bool charging = false;
};

// The voltage a battery without a readable voltage_now is taken at.
inline constexpr double nominalVoltageUv = 3850000;

// What leaves the battery: the phone's draw, or while a charger is online
// the charger's power going in.
double batteryOutMw(const description::Battery& battery, double drawMw, bool charging);
// The counter after `seconds` at the state's flow (never below 0).
void advanceBattery(BatteryState& state, Convention convention, double seconds);
// The current the gauge shows, µA, with the convention's sign.
long long currentNowUa(const BatteryState& state, Convention convention);

// The files of the battery the model writes, by name: status and the
// convention's counters (current_now and charge_counter, or power_now and
// energy_now). Type, capacity, temp and voltage_now stay as they are.
bool isModelledFile(Convention convention, std::string_view name);
// What one of them shows now, given what it showed before: `status` says
// Charging or Discharging as a charger is online, unless it holds another
// word (Full, Not charging), which a charger's coming or going replaces.
std::string batteryShows(Convention convention, const BatteryState& state, std::string_view name,
                         const std::string& before);

}  // namespace sandbox
