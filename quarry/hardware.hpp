#pragma once
// What the phone's kernel shows of its CPUs, GPU, memory bus, battery and
// temperature, read from files only. Missing hardware is absent, not an error.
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

// The refresh rates the display offers, where a file says ([] when none does).
std::vector<int> readOfferedRates();

}  // namespace quarry
