/*
 * Measures one profile's window from kernel files and dumpsys while the thermal guard keeps
 * watching. findSensors() finds out what the phone can show; recordWindow() then reads the
 * counters before and after, samples temperatures and conditions about once a second in between,
 * and works out means from them. Conditions that differ from the first reading are noted as
 * disturbances, not corrected for. The waits share a stop flag that ends them early, and
 * guardHolds() may put the thermal zones back during a window or, through guardedWait(), during a
 * settle time.
 */
#include "window.hpp"

#include "battery.hpp"
#include "quarry/auto/power.hpp"
#include "quarry/auto/switch.hpp"
#include "quarry/files.hpp"
#include "quarry/hardware.hpp"
#include "quarry/auto/thermal_guard.hpp"
#include "quarry/lock.hpp"
#include "quarry/log.hpp"
#include "quarry/records.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <dirent.h>
#include <poll.h>

namespace quarry {
namespace {

constexpr const char* dumpsysPath = "/system/bin/dumpsys";
constexpr const char* settingsToolPath = "/system/bin/settings";
constexpr const char* cpufreqRoot = "/sys/devices/system/cpu/cpufreq";

// The monotonic clock does not jump when the wall clock is set, so deadlines and window lengths
// worked out from it hold. Its zero point means nothing: only differences between two calls do.
std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Covers all threads of this process, but not the programs it starts, such as dumpsys.
double processCpuSeconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// A missing file and an empty first line both give "". Without a newline find() gives npos, and
// substr() then takes the whole text.
std::string firstLine(const std::string& path) {
    FileText file = readText(path.c_str(), 256);
    if (!file.present) return "";
    std::string text = file.text.substr(0, file.text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// A directory that cannot be opened gives an empty list. An empty prefix matches "." and ".." too,
// which the caller has to leave out itself.
std::vector<std::string> entriesOf(const char* directory, const char* prefix) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory)) {
        while (const dirent* entry = readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // Shorter names come first so that numbers sort by value: policy4 before policy10, which plain
    // text order would reverse.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// An absent or non-finite sample is dropped on the way in, so it moves neither the mean nor the
// maximum. With no samples both are empty, not 0.
struct Samples {
    std::vector<double> values;
    void add(std::optional<double> value) {
        if (value && std::isfinite(*value)) values.push_back(*value);
    }
    std::optional<double> mean() const {
        if (values.empty()) return std::nullopt;
        double sum = 0;
        for (double value : values) sum += value;
        return sum / static_cast<double>(values.size());
    }
    std::optional<double> max() const {
        if (values.empty()) return std::nullopt;
        return *std::max_element(values.begin(), values.end());
    }
};

std::optional<double> batteryTempC(const Sensors& sensors) {
    if (sensors.battery.empty()) return std::nullopt;
    std::optional<std::int64_t> tenths = parseMicroUnits(firstLine(sensors.battery + "/temp"));
    // The file counts in tenths of a degree: 253 is 25.3 °C. A value outside -40 to 200 °C is
    // treated as no reading.
    if (!tenths || *tenths < -400 || *tenths > 2000) return std::nullopt;
    return static_cast<double>(*tenths) / 10.0;
}

// The hottest of the measured zones, in °C.
std::optional<double> zonesC(const Sensors& sensors) {
    std::optional<double> hottest;
    for (const std::string& zone : sensors.zones) {
        std::optional<std::int64_t> milli = parseMicroUnits(firstLine(zone + "/temp"));
        // Zones are read in thousandths of a degree: 41500 is 41.5 °C. One that is unreadable or
        // out of range is skipped alone, and the others still count.
        if (!milli || *milli < -100'000 || *milli > 500'000) continue;
        double celsius = static_cast<double>(*milli) / 1000.0;
        hottest = std::max(hottest.value_or(celsius), celsius);
    }
    return hottest;
}

std::vector<TimeInState> readTimes(const Sensors& sensors) {
    std::vector<TimeInState> times;
    for (const std::string& policy : sensors.policies) {
        FileText file = readText((policy + "/stats/time_in_state").c_str(), 16384);
        // A policy whose file cannot be read still gets an empty entry, so that index i means
        // sensors.policies[i] in the lists from before and after the window.
        times.push_back(file.present ? parseTimeInState(file.text) : TimeInState{});
    }
    return times;
}

// Called twice per window: with start set it clears the counts and returns nothing, and without it
// it reads what gathered since. TimeStats is tried first; gfxinfo is asked only when that dump
// fails or gives no stats for the app. Without an app no program is started.
std::optional<FrameStats> readFrames(const Sensors& sensors, bool start) {
    if (sensors.app.empty()) return std::nullopt;
    if (start) {
        // Both start counting here: TimeStats is cleared, gfxinfo reset.
        programOutput({dumpsysPath, "SurfaceFlinger", "--timestats", "-enable", "-clear"}, 4096);
        programOutput({dumpsysPath, "gfxinfo", sensors.app.c_str(), "reset"}, 1 << 20);
        return std::nullopt;
    }
    std::optional<std::string> timeStats =
        programOutput({dumpsysPath, "SurfaceFlinger", "--timestats", "-dump"}, 4 << 20);
    if (timeStats) {
        if (std::optional<FrameStats> stats = parseTimeStats(*timeStats, sensors.app)) return stats;
    }
    std::optional<std::string> gfx = programOutput({dumpsysPath, "gfxinfo", sensors.app.c_str()}, 1 << 20);
    return gfx ? parseGfxinfo(*gfx) : std::nullopt;
}

// A reading stamped with the middle of the time its files took to read: the
// kernel shows each counter as it is when the file is opened.
BatteryReading stampedReading(const Sensors& sensors) {
    std::int64_t before = monotonicMs();
    BatteryReading reading = readBattery(sensors.battery, before);
    // A read that ran from 1000 to 1040 ms is stamped 1020, in place of the start time handed to
    // readBattery().
    reading.atMs = (before + monotonicMs()) / 2;
    return reading;
}

}  // namespace

bool guardHolds(const WindowGuard& guard) {
    if (!guard.watch) return false;
    ThermalReading heat = readThermal();
    // The heat is judged before the lock is tried, so a phone below the limit never touches the
    // lock.
    if (judgeHeat(heat, guard.batteryCelsius) != Heat::Above) return false;
    RunLock lock;
    // Does not wait for the lock, since that would stall the sampling. When it is taken, false is
    // returned and the callers try again on their next turn, about a second later.
    if (!lock.tryAcquire()) return false;
    std::string reason = heatReason(heat, guard.batteryCelsius);
    ZonePass pass = putZonesBack(guard.zones);
    // The hold is written down while the lock is still in scope. readThermalHold() finds it from
    // then on, which is how later samples and settle times learn that the zones are back.
    writeThermalHold({currentBootId(), guard.profile, static_cast<std::int64_t>(std::time(nullptr)), reason});
    logLine("measure: thermal guard: " + reason + ": the thermal zones' own modes and trip points are back (" +
            zonePassText(pass) + ")");
    return true;
}

// Watches only while no hold is in force: once one is found or made, the rest is plain waiting.
// The heat is checked before each slice of at most a second, so a wait of 0 seconds checks
// nothing.
bool guardedWait(int seconds, volatile std::sig_atomic_t& stop, const WindowGuard& guard) {
    bool held = readThermalHold().has_value();
    std::int64_t until = monotonicMs() + static_cast<std::int64_t>(seconds) * 1000;
    for (std::int64_t left = until - monotonicMs(); left > 0; left = until - monotonicMs()) {
        if (!held) held = guardHolds(guard);
        if (!waitMilliseconds(std::min<std::int64_t>(left, 1000), stop)) return false;
    }
    return !stop;
}

bool isMeasuredZoneType(const std::string& type) {
    std::string lower;
    // tolower() is undefined for negative values, which a plain char may hold, hence the step
    // through unsigned char.
    for (char c : type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("skin") != std::string::npos || lower.find("cpu") != std::string::npos ||
           lower.find("soc") != std::string::npos;
}

TimeInState parseTimeInState(const std::string& text) {
    TimeInState times;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline gives npos, which min() turns into the end of the text;
        // start then passes the size and the loop ends.
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::optional<std::int64_t> frequency = parseMicroUnits(line.substr(0, space));
        std::optional<std::int64_t> time = parseMicroUnits(line.substr(space + 1));
        // A line that does not parse is skipped without spoiling the others, and a frequency
        // listed twice keeps its last time. "1800000 250" becomes times[1800000] = 250.
        if (frequency && time && *frequency > 0 && *time >= 0) times[*frequency] = *time;
    }
    return times;
}

// The times are running totals, so what counts is each one's growth. If 1,000,000 kHz grew by 300
// and 2,000,000 kHz by 100, the mean is (1000 × 300 + 2000 × 100) / 400 = 1250 MHz; the unit of
// time cancels out. A frequency unknown at the start counts from 0, one that did not grow is left
// out, and with no growth at all there is no mean.
std::optional<double> meanFrequencyMhz(const TimeInState& start, const TimeInState& end) {
    double weighted = 0, total = 0;
    for (const auto& [frequency, time] : end) {
        auto before = start.find(frequency);
        std::int64_t spent = time - (before == start.end() ? 0 : before->second);
        if (spent <= 0) continue;
        weighted += static_cast<double>(frequency) / 1000.0 * static_cast<double>(spent);
        total += static_cast<double>(spent);
    }
    if (total <= 0) return std::nullopt;
    return weighted / total;
}

Sensors findSensors(const std::string& app) {
    Sensors sensors;
    sensors.app = app;
    Power power = readPower();
    sensors.battery = power.supply;
    if (!sensors.battery.empty()) {
        BatteryReading reading = readBattery(sensors.battery, 0);
        // One trial reading decides both flags. A charge or a current gives power only together
        // with a voltage, while energy_now and power_now stand alone.
        sensors.energyCounter = reading.energyNowUwh.has_value() ||
                                (reading.chargeCounterUah.has_value() && reading.voltageNowUv.has_value());
        sensors.instantPower =
            reading.powerNowUw.has_value() || (reading.currentNowUa.has_value() && reading.voltageNowUv.has_value());
        // batteryTempC() takes its folder from sensors.battery, which therefore has to be set
        // before this call.
        sensors.batteryTemp = batteryTempC(sensors).has_value();
    }
    for (const Thermal& zone : readZones()) {
        if (isMeasuredZoneType(zone.type)) sensors.zones.push_back("/sys/class/thermal/" + zone.zone);
    }
    for (const std::string& name : entriesOf(cpufreqRoot, "policy")) {
        std::string policy = std::string(cpufreqRoot) + "/" + name;
        // A few bytes are enough to tell whether the file is there; readTimes() reads it in full
        // later.
        if (readText((policy + "/stats/time_in_state").c_str(), 16).present) sensors.policies.push_back(policy);
    }
    for (const std::string& name : entriesOf(powerSupplyRoot, "")) {
        std::string supply = std::string(powerSupplyRoot) + "/" + name;
        // The empty prefix above lets "." and ".." through, and they are dropped here.
        if (name[0] != '.' && isChargerType(firstLine(supply + "/type")))
            sensors.chargers.push_back(supply + "/online");
    }
    sensors.screen = findScreenSource();
    sensors.top = findTopAppGroup();
    sensors.packages = readPackages();
    // Asked once here because it starts a program; the samples reuse the answer.
    if (std::optional<std::string> setting =
            programOutput({settingsToolPath, "get", "secure", "default_input_method"}, 1024))
        sensors.keyboard = keyboardPackage(*setting);
    return sensors;
}

Conditions readConditions(const Sensors& sensors) {
    Conditions conditions;
    if (sensors.screen.found()) {
        // The panel's own files, read once a second: asking the power
        // manager would start a program each time.
        conditions.screenOn = readPanelOn(sensors.screen);
        if (!sensors.screen.brightness.empty()) conditions.brightness = firstLine(sensors.screen.brightness);
    }
    if (sensors.top.found) {
        Foreground top = readForeground(sensors.top.group, sensors.packages, sensors.keyboard);
        // The packages are joined into one string, so that recordWindow() can tell a change of app
        // by a single comparison.
        for (const std::string& package : top.packages) conditions.foreground += package + " ";
    }
    // The chargers found at the start, read alone: a second's sample stays a
    // few small reads. Any non-zero `online` is a charger, as healthd counts it.
    for (const std::string& online : sensors.chargers) {
        std::optional<std::int64_t> value = parseMicroUnits(firstLine(online));
        if (value && *value != 0) conditions.charging = true;
    }
    // A hold that was there before the window is part of its first conditions, so it is not noted
    // as a change.
    conditions.thermalHeld = readThermalHold().has_value();
    return conditions;
}

bool waitSeconds(int seconds, volatile std::sig_atomic_t& stop) {
    return waitMilliseconds(static_cast<std::int64_t>(seconds) * 1000, stop);
}

// The deadline is fixed first and the rest worked out on each turn, so a poll() that returns early
// does not change the length of the wait. A signal that lands just before poll() starts is noticed
// within a second, because no single sleep is longer.
bool waitMilliseconds(std::int64_t milliseconds, volatile std::sig_atomic_t& stop) {
    std::int64_t until = monotonicMs() + milliseconds;
    for (std::int64_t now = monotonicMs(); now < until && !stop; now = monotonicMs()) {
        // A signal ends the wait early (no SA_RESTART).
        poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(until - now, 1000)));
    }
    return !stop;
}

WindowResult recordWindow(const Sensors& sensors, int seconds, volatile std::sig_atomic_t& stop,
                          const WindowGuard& guard) {
    WindowResult result;
    double cpuBefore = processCpuSeconds();
    Conditions first = readConditions(sensors);
    // The frame counts are cleared and the CPU times read before the battery's first stamp, and at
    // the end the battery is read before either. The dumpsys runs at both ends thus stay out of
    // the energy measured.
    readFrames(sensors, true);
    std::vector<TimeInState> timesBefore = readTimes(sensors);
    BatteryReading start = stampedReading(sensors), last = start;
    Samples temps, zones, instant;
    std::vector<std::string>& disturbed = result.disturbed;
    // Names each kind of disturbance once, in the order first seen, however many samples show it.
    auto note = [&disturbed](const char* what) {
        if (std::find(disturbed.begin(), disturbed.end(), what) == disturbed.end()) disturbed.emplace_back(what);
    };
    std::int64_t until = start.atMs + static_cast<std::int64_t>(seconds) * 1000;
    // Samples first and waits after, so even a window of no length has one sample, and a full one
    // also samples at its end.
    for (;;) {
        temps.add(batteryTempC(sensors));
        zones.add(zonesC(sensors));
        // current × voltage beside the counters: a counter that does not
        // move within the window (an ACPI battery's whole mWh) leaves these.
        if (sensors.instantPower) instant.add(instantDrainMw(readBattery(sensors.battery, monotonicMs())));
        Conditions now = readConditions(sensors);
        if (now.screenOn != first.screenOn) note("screen");
        if (now.brightness != first.brightness) note("brightness");
        if (now.foreground != first.foreground) note("foreground app");
        // A hold made by this very sample counts at once, so the window is marked in the same
        // turn.
        if (!now.thermalHeld) now.thermalHeld = guardHolds(guard);
        if (now.thermalHeld != first.thermalHeld) note("thermal guard");
        // A charger ends the window, but what was gathered up to then is still worked out below;
        // chargerCame tells the caller.
        if (now.charging) {
            note("charger");
            result.chargerCame = true;
            break;
        }
        std::int64_t left = until - monotonicMs();
        if (left <= 0) break;
        // The last slice is the shorter one: with 300 ms left it waits 300 ms and then samples
        // once more.
        if (!waitMilliseconds(std::min<std::int64_t>(left, 1000), stop)) {
            result.interrupted = true;
            break;
        }
    }
    last = stampedReading(sensors);
    // The counters' difference over the whole window comes first. The mean of the momentary
    // samples stands in only when drainBetween() gives nothing, and powerFrom says which was used.
    if (std::optional<Drain> drain = drainBetween(start, last)) {
        result.powerMw = drain->milliwatts;
        result.powerResolutionMw = drain->resolutionMw;
        result.powerFrom = drain->counter == EnergyCounter::EnergyNow ? "energy_now" : "charge_counter";
    } else if (!instant.values.empty()) {
        result.powerMw = instant.mean();
        result.powerFrom = start.powerNowUw ? "power_now" : "current_now × voltage_now";
    }
    result.batteryTempMeanC = temps.mean();
    result.batteryTempMaxC = temps.max();
    result.zoneMeanC = zones.mean();
    result.zoneMaxC = zones.max();
    std::vector<TimeInState> timesAfter = readTimes(sensors);
    for (std::size_t i = 0; i < sensors.policies.size() && i < timesAfter.size(); ++i) {
        if (std::optional<double> mhz = meanFrequencyMhz(timesBefore[i], timesAfter[i])) {
            // Keeps what follows the last slash, such as policy4.
            std::string name = sensors.policies[i].substr(sensors.policies[i].rfind('/') + 1);
            result.cpuMhz.emplace_back(name, *mhz);
        }
    }
    result.frames = readFrames(sensors, false);
    result.cpuSeconds = processCpuSeconds() - cpuBefore;
    // Measured from stamp to stamp, so a window cut short shows the length it ran, not the one
    // asked for.
    result.windowSeconds = static_cast<double>(last.atMs - start.atMs) / 1000.0;
    return result;
}

}  // namespace quarry
