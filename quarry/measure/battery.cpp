/*
 * Reads a battery supply's files into one reading and works out the power drawn, either from two
 * readings or from one. Each file is read on its own, so one that is missing or malformed leaves
 * only its own field empty, and the drain functions pick whichever counters are there. Results are
 * in milliwatts, though the files hold micro-units.
 */
#include "battery.hpp"

#include "quarry/files.hpp"

#include <cmath>

namespace quarry {
namespace {

constexpr std::int64_t microLimit = 10'000'000'000'000;  // 10^13

std::optional<std::int64_t> field(const std::string& supply, const char* name) {
    FileText file = readText((supply + "/" + name).c_str(), 64);
    if (!file.present) return std::nullopt;
    return parseMicroUnits(file.text);
}

// Trailing line feeds and spaces go, because instantDrainMw compares the whole word. A missing
// file gives "", which matches no status.
std::string statusOf(const std::string& supply) {
    FileText file = readText((supply + "/status").c_str(), 64);
    std::string text = file.present ? file.text : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

double hoursBetween(const BatteryReading& first, const BatteryReading& last) {
    return static_cast<double>(last.atMs - first.atMs) / 3'600'000.0;
}

}  // namespace

std::optional<std::int64_t> parseMicroUnits(const std::string& text) {
    std::size_t i = 0, end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    bool negative = i < end && text[i] == '-';
    if (negative) ++i;
    // Empty text and a lone "-" end here, so the loop has at least one digit to check.
    if (i == end) return std::nullopt;
    std::int64_t value = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value is at most 10^13 before it is multiplied by 10, and a
        // long run of digits cannot overflow.
        if (value > microLimit) return std::nullopt;
    }
    return negative ? -value : value;
}

BatteryReading readBattery(const std::string& supply, std::int64_t atMs) {
    BatteryReading reading;
    reading.chargeCounterUah = field(supply, "charge_counter");
    reading.energyNowUwh = field(supply, "energy_now");
    reading.currentNowUa = field(supply, "current_now");
    reading.voltageNowUv = field(supply, "voltage_now");
    reading.powerNowUw = field(supply, "power_now");
    reading.status = statusOf(supply);
    reading.atMs = atMs;
    return reading;
}

// Readings of 3120000 and 3095000 give 1000; 3120500 and 3095000 give 100. Each candidate divides
// the next, so the first that fails ends the search.
std::int64_t counterStep(std::int64_t first, std::int64_t last) {
    std::int64_t step = 1;
    for (std::int64_t next : {10, 100, 1000}) {
        if (first % next != 0 || last % next != 0) break;
        step = next;
    }
    return step;
}

std::optional<Drain> drainBetween(const BatteryReading& first, const BatteryReading& last) {
    double hours = hoursBetween(first, last);
    // Covers a window of no length and readings given in the wrong order, before anything is
    // divided by hours.
    if (!(hours > 0)) return std::nullopt;
    // From 15000000 to 14900000 µWh in 300 s is 100 mWh in 1/12 h, so 1200 mW; the step of 1000
    // µWh is worth 12 mW. An energy counter that stood still or rose falls through to the charge
    // counter.
    if (first.energyNowUwh && last.energyNowUwh && *last.energyNowUwh < *first.energyNowUwh) {
        double milliwattHours = static_cast<double>(*first.energyNowUwh - *last.energyNowUwh) / 1000.0;
        double step = static_cast<double>(counterStep(*first.energyNowUwh, *last.energyNowUwh)) / 1000.0;
        return Drain{milliwattHours / hours, EnergyCounter::EnergyNow, step / hours};
    }
    if (first.chargeCounterUah && last.chargeCounterUah && *last.chargeCounterUah < *first.chargeCounterUah &&
        first.voltageNowUv && last.voltageNowUv) {
        double milliampHours = static_cast<double>(*first.chargeCounterUah - *last.chargeCounterUah) / 1000.0;
        // Dividing the sum by 2e6 takes the mean and turns µV into volts at once: 4100000 and
        // 3900000 give 4.0.
        double volts = static_cast<double>(*first.voltageNowUv + *last.voltageNowUv) / 2e6;
        if (volts <= 0) return std::nullopt;
        double step = static_cast<double>(counterStep(*first.chargeCounterUah, *last.chargeCounterUah)) / 1000.0;
        return Drain{milliampHours * volts / hours, EnergyCounter::ChargeCounter, step * volts / hours};
    }
    return std::nullopt;
}

std::optional<double> instantDrainMw(const BatteryReading& reading) {
    if (reading.status != "Discharging") return std::nullopt;
    if (reading.powerNowUw) return std::fabs(static_cast<double>(*reading.powerNowUw)) / 1000.0;
    if (!reading.currentNowUa || !reading.voltageNowUv || *reading.voltageNowUv <= 0) return std::nullopt;
    // µA · µV = 10^-12 W; to mW: / 10^9.
    return std::fabs(static_cast<double>(*reading.currentNowUa)) * static_cast<double>(*reading.voltageNowUv) / 1e9;
}

}  // namespace quarry
