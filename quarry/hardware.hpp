#pragma once
// What the phone's kernel shows of its CPUs, GPU, memory bus, battery and
// temperature, read from files only, and the display's refresh rates, which
// only the display service knows. Missing hardware is absent, not an error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarry {

struct Policy {
    std::string name;  // "policy0"
    std::string cpus;  // "0-3"
    std::string governor;
    std::optional<std::int64_t> curKhz, minKhz, maxKhz;
};
std::vector<Policy> readPolicies();

struct Devfreq {
    std::string path;  // "/sys/class/devfreq/13000000.mali"
    std::string governor;
    std::optional<std::int64_t> cur, min, max;
};
// The GPU and the memory bus among the devfreq devices.
std::optional<Devfreq> readGpu();
std::optional<Devfreq> readBus();

struct Battery {
    std::optional<std::int64_t> level;
    std::string status;     // "Charging", "Discharging", "Not charging", "Full"
    bool charging = false;  // any charger (Mains, USB, Wireless, Dock) online, as the rules see it
    std::optional<std::int64_t> tempTenths;
};
std::optional<Battery> readBattery();

struct Thermal {
    std::string zone;  // "thermal_zone3"
    std::string type;
    std::int64_t tempMillic = 0;
};
// Every thermal zone that shows a temperature, in name order.
std::vector<Thermal> readZones();
// The hottest thermal zone.
std::optional<Thermal> readHottestZone();

// "0 1 2 3 6" as "0-3,6"; text that is not a list of CPU numbers as it stands.
std::string cpuRanges(const std::string& list);

// The refresh rates the built-in display offers, as the display service
// lists its modes (`dumpsys display`): a DRM kernel's frame buffer shows no
// rate at all ("U:1080x2400p-0").
struct OfferedRates {
    std::vector<int> rates;  // whole Hz, ascending; [] where none is listed
    std::string unknown;     // why the display service could not be asked; "" when it answered
};
OfferedRates readOfferedRates();
// The same, asked once a run: the first call asks, every later one has that
// answer, however many plans a command or a switch makes (the daemon asks as
// it starts, and keeps it).
const OfferedRates& offeredRates();

}  // namespace quarry
