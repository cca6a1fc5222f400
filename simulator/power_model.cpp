/*
 * Turns the text of a simulated phone's kernel files into a power draw, and that draw into what
 * the battery's files show. The two powerInForce overloads add up the draw; batteryOutMw combines
 * it with the charger's state into one signed flow, the figure BatteryState::outMw holds.
 * advanceBattery integrates that flow into the counter, and batteryShows formats the result.
 * Nothing is kept between calls except the BatteryState the caller passes in.
 */
#include "power_model.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace sandbox {
namespace {

std::string trimmed(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    // Past this check a non-blank character exists, so find_last_not_of below cannot return npos.
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

std::optional<std::uint64_t> numberIn(const std::string& text) { return parseNumber(trimmed(text)); }

// The CPUs of a policy: related_cpus (every CPU it governs, online or not),
// else affected_cpus, as "0 1 2 3".
std::vector<std::string> cpusOf(const std::string& policy, const ReadFile& read) {
    // Both files are read even when the first suffices, so the paths read here do not depend on
    // what related_cpus holds.
    std::string related = read(policy + "/related_cpus");
    std::string affected = read(policy + "/affected_cpus");
    std::istringstream list(trimmed(related).empty() ? affected : related);
    std::vector<std::string> cpus;
    for (std::string cpu; list >> cpu;)
        if (parseNumber(cpu)) cpus.push_back(cpu);
    return cpus;
}

// A policy's or a devfreq's frequency in force: its ceiling under the
// performance governor, else its floor, which a governor never goes under.
std::uint64_t frequencyInForce(const std::string& governor, const std::string& floor, const std::string& ceiling) {
    const std::string& used = trimmed(governor) == "performance" ? ceiling : floor;
    // An unreadable frequency becomes 0, which milliwattsAt answers with the lowest state, not
    // with no power.
    return numberIn(used).value_or(0);
}

}  // namespace

// Needs the states in ascending frequency, since the first match wins and the last is taken as the
// top. With 600000 at 50 mW and 1200000 at 140 mW, 600001 gives 140, and so does 2000000.
double milliwattsAt(const PerfDomain& domain, std::uint64_t frequency) {
    if (domain.states.empty()) return 0;
    for (const description::PerfState& state : domain.states)
        if (state.frequency >= frequency) return static_cast<double>(state.milliwatts);
    return static_cast<double>(domain.states.back().milliwatts);
}

PowerDraw powerInForce(const PowerModel& model, const ReadFile& read) {
    PowerDraw draw;
    draw.baseMw = static_cast<double>(model.baseMw);
    for (const PerfDomain& policy : model.cpus) {
        std::uint64_t frequency =
            frequencyInForce(read(policy.path + "/scaling_governor"), read(policy.path + "/scaling_min_freq"),
                             read(policy.path + "/scaling_max_freq"));
        int online = 0;
        for (const std::string& cpu : cpusOf(policy.path, read)) {
            // cpu0 (and any CPU the kernel cannot take down) has no online file.
            std::string state = trimmed(read("/sys/devices/system/cpu/cpu" + cpu + "/online"));
            if (state != "0") ++online;
        }
        // Load plays no part: an online CPU counts in full even when idle. Three online CPUs at
        // 140 mW add 420.
        draw.cpusMw += online * milliwattsAt(policy, frequency);
    }
    if (model.gpu) {
        const std::string& gpu = model.gpu->path;
        draw.gpuMw = milliwattsAt(
            *model.gpu, frequencyInForce(read(gpu + "/governor"), read(gpu + "/min_freq"), read(gpu + "/max_freq")));
    }
    if (!model.screen.empty()) {
        auto brightness = numberIn(read(model.screen + "/brightness"));
        auto highest = numberIn(read(model.screen + "/max_brightness"));
        auto blanked = numberIn(read(model.screen + "/bl_power"));
        // A missing brightness counts as dark, a missing bl_power as lit. Passing this test also
        // guarantees that brightness holds a value to dereference below.
        if (brightness.value_or(0) > 0 && blanked.value_or(0) == 0) {
            // Without a usable maximum the screen draws its full mW. Otherwise 51 of 255 on a 400
            // mW screen gives 80.
            double share = !highest || *highest == 0 ? 1.0 : std::min(1.0, double(*brightness) / double(*highest));
            draw.screenMw = static_cast<double>(model.screenMw) * share;
        }
    }
    return draw;
}

PowerDraw powerInForce(const description::Device& device) {
    return powerInForce(device.power, [&device](const std::string& path) {
        std::string content = device.read(path);
        // The marker must become empty text: cpusOf would otherwise take it for a CPU list and not
        // fall back to affected_cpus.
        return content == "<missing>" ? std::string() : content;
    });
}

bool chargerOnline(const std::vector<std::string>& supplies, const ReadFile& read) {
    for (const std::string& supply : supplies) {
        auto online = numberIn(read(supply + "/online"));
        if (online && *online != 0) return true;
    }
    return false;
}

std::vector<std::string> chargersOf(const description::Device& device) {
    std::vector<std::string> supplies;
    if (!device.power.battery) return supplies;
    std::string battery = device.resolve(device.power.battery->path);
    const std::string root = "/sys/class/power_supply/";
    // The nodes are ordered by path, so the entries under root are contiguous and the loop can
    // stop at the first one outside.
    for (auto it = device.nodes.lower_bound(root); it != device.nodes.end() && it->first.starts_with(root); ++it) {
        // Keeps direct entries only: root + "usb" passes, root + "usb/online" does not.
        if (it->first.find('/', root.size()) != std::string::npos) continue;
        std::string supply = device.resolve(it->first);
        const description::Node* node = supply.empty() ? nullptr : device.find(supply);
        // Both sides are resolved paths; comparing the unresolved link would let the battery count
        // as its own charger.
        if (node == nullptr || node->type != description::NodeType::Directory || supply == battery) continue;
        if (trimmed(device.read(supply + "/type")) == "Battery") continue;  // a stylus's, a headset's
        supplies.push_back(supply);
    }
    return supplies;
}

double batteryOutMw(const description::Battery& battery, double drawMw, bool charging) {
    // While charging, drawMw is ignored: a chargingMw of 5000 gives -5000 whatever the phone
    // draws.
    return charging ? -static_cast<double>(battery.chargingMw) : drawMw;
}

void advanceBattery(BatteryState& state, Convention convention, double seconds) {
    if (seconds <= 0) return;
    double hours = seconds / 3600.0;
    if (convention == Convention::AcpiMw) {
        state.counter -= state.outMw * 1000.0 * hours;  // µW for hours: µWh
    } else {
        double voltage = state.voltageUv > 0 ? state.voltageUv : nominalVoltageUv;
        // mW times 1e9 over µV is µA: 3850 mW at 3850000 µV is 1000000 µA, so 36 seconds take
        // 10000 µAh. A negative outMw raises the counter.
        state.counter -= state.outMw * 1e9 / voltage * hours;  // µA for hours: µAh
    }
    state.counter = std::max(0.0, state.counter);
}

long long currentNowUa(const BatteryState& state, Convention convention) {
    double voltage = state.voltageUv > 0 ? state.voltageUv : nominalVoltageUv;
    double out = state.outMw * 1e9 / voltage;
    return std::llround(convention == Convention::Positive ? out : -out);
}

// Keep these names in step with batteryShows, which does not check the name against the convention
// and hands back the old text for one it does not handle.
bool isModelledFile(Convention convention, std::string_view name) {
    if (name == "status") return true;
    if (convention == Convention::AcpiMw) return name == "power_now" || name == "energy_now";
    return name == "current_now" || name == "charge_counter";
}

std::string batteryShows(Convention convention, const BatteryState& state, std::string_view name,
                         const std::string& before) {
    if (name == "status") {
        std::string word = trimmed(before);
        if (word != "Charging" && word != "Discharging") return before;
        return state.charging ? "Charging\n" : "Discharging\n";
    }
    if (name == "current_now") return std::to_string(currentNowUa(state, convention)) + "\n";
    if (name == "power_now") return std::to_string(std::llround(std::fabs(state.outMw) * 1000.0)) + "\n";
    // Rounding touches only the text; the counter keeps its fraction, so many short steps still
    // add up.
    if (name == "charge_counter" || name == "energy_now") return std::to_string(std::llround(state.counter)) + "\n";
    return before;
}

}  // namespace sandbox
