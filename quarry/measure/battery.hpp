#pragma once
// The battery's own counters, read as the kernel's power_supply class gives
// them (Documentation/ABI/testing/sysfs-class-power) and as healthd's
// BatteryMonitor reads them: micro-units, and a current whose sign is the
// vendor's. The power drawn is told from the counters over a window, or from
// one reading's current and voltage where the battery keeps no counter.
#include <cstdint>
#include <optional>
#include <string>

namespace quarry {

struct BatteryReading {
    std::optional<std::int64_t> chargeCounterUah;  // charge_counter, µAh of charge left
    std::optional<std::int64_t> energyNowUwh;      // energy_now, µWh (an ACPI battery that reports in mW)
    std::optional<std::int64_t> currentNowUa;      // current_now, µA, either sign
    std::optional<std::int64_t> voltageNowUv;      // voltage_now, µV
    std::optional<std::int64_t> powerNowUw;        // power_now, µW (an ACPI battery that reports in mW)
    std::string status;                            // "Discharging", "Charging", "Full", "Not charging"
    std::int64_t atMs = 0;                         // a monotonic clock, milliseconds
};

// The battery supply's files under `supply` (a power_supply folder).
BatteryReading readBattery(const std::string& supply, std::int64_t atMs);

// A number of micro-units as the kernel prints it ("-1234\n"); nullopt for
// anything else or a value past ±10^13, so no product of two overflows.
std::optional<std::int64_t> parseMicroUnits(const std::string& text);

enum class EnergyCounter { ChargeCounter, EnergyNow };

struct Drain {
    double milliwatts = 0;
    EnergyCounter counter = EnergyCounter::ChargeCounter;
    // What one step of the counter is worth over the window, in mW: a
    // counter moves in whole steps, so the figure is known to that and no
    // better. An ACPI battery shows whole mWh (energy_now in steps of 1000).
    double resolutionMw = 0;
};

// The step a counter moves in, as its two readings show it: the largest of
// 1, 10, 100 and 1000 that divides both.
std::int64_t counterStep(std::int64_t first, std::int64_t last);

// The mean power drawn from the battery between two readings, from the
// counter that fell: energy_now directly, charge_counter times the mean
// voltage. nullopt where neither counter is kept, none fell (a counter that
// did not move in a short window says nothing), or the window is empty.
std::optional<Drain> drainBetween(const BatteryReading& first, const BatteryReading& last);

// The power drawn at one reading, from power_now or current_now times
// voltage_now: only while the battery discharges, and then as a magnitude,
// since vendors report a discharge with either sign.
std::optional<double> instantDrainMw(const BatteryReading& reading);

}  // namespace quarry
