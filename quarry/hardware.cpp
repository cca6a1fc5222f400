/*
 * Lists sysfs directories and reads one small file per attribute to describe CPU frequency
 * policies, devfreq devices and thermal zones. entries() supplies sorted names, and line() and
 * number() turn each file into a value or its absence, so a missing attribute leaves a field empty
 * instead of ending the read. The battery is taken from readPower() and the refresh rates from a
 * display service dump. Only that dump's answer is kept between calls here, by offeredRates().
 */
#include "hardware.hpp"

#include "dumpsys.hpp"
#include "files.hpp"
#include "power.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <span>
#include <unistd.h>
#include <string_view>

namespace quarry {
namespace {

// Directory entries starting with `prefix`, in name order (numeric where the
// names differ only in a trailing number: policy2 before policy10).
std::vector<std::string> entries(const char* directory, std::string_view prefix) {
    // A directory that cannot be opened gives an empty list, so to callers it looks the same as
    // one with no matching entry.
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory)) {
        while (const dirent* entry = readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (name.starts_with(prefix)) names.emplace_back(name);
        }
        closedir(dir);
    }
    // Shorter names come first, then byte order: policy2 has 7 characters and policy10 has 8, so 2
    // precedes 10. Names with different stems are ordered by length too, which decides the devfreq
    // device readDevfreq meets first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// An unreadable file and an empty first line both come out as "", so callers can only test for
// empty.
std::string line(const std::string& path) { return readFirstLine(path.c_str()).value_or(""); }
std::optional<std::int64_t> number(const std::string& path) { return readNumber(path.c_str()); }

bool containsAny(std::string_view name, std::span<const char* const> words) {
    for (const char* word : words) {
        if (name.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// Devfreq devices by the names their drivers give them.
constexpr std::array<const char*, 5> gpuWords{"gpu", "mali", "kgsl", "g3d", "pvr"};
constexpr std::array<const char*, 6> busWords{"ddr", "dram", "dmc", "mif", "cpubw", "dvfsrc"};

// Takes the first device, in entries() order, whose name contains one of `words` and none of
// `unless`; the match is a case-sensitive substring.
std::optional<Devfreq> readDevfreq(std::span<const char* const> words, std::span<const char* const> unless) {
    for (const std::string& name : entries("/sys/class/devfreq", "")) {
        if (!containsAny(name, words) || containsAny(name, unless)) continue;
        std::string base = "/sys/class/devfreq/" + name;
        Devfreq device;
        device.path = base;
        device.governor = line(base + "/governor");
        device.cur = number(base + "/cur_freq");
        device.min = number(base + "/min_freq");
        device.max = number(base + "/max_freq");
        // A matching directory that yields none of the four values is passed over so that a later
        // match can be tried; one value is enough to accept it.
        if (device.governor.empty() && !device.cur && !device.min && !device.max) continue;
        return device;
    }
    return std::nullopt;
}

}  // namespace

// Parses the whole list before building output, then joins runs of consecutive numbers. For "0 1 2
// 3 6" the first run spans i=0 to j=3 and gives "0-3", then i=4 adds ",6". An empty list gives "".
std::string cpuRanges(const std::string& list) {
    std::vector<int> cpus;
    std::string_view text = trimRight(list);
    while (!text.empty()) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        if (text.empty()) break;
        int cpu = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cpu);
        // A number must end at a space or at the end of the text: "0-3" stops at '-' after the 0,
        // so it is returned as it stands and not read as CPU 0. from_chars accepts a minus sign,
        // hence the check for negatives.
        if (error != std::errc() || cpu < 0 || (end != text.data() + text.size() && *end != ' '))
            return std::string(trimRight(list));
        cpus.push_back(cpu);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    // The run search below compares neighbours only, so it needs ascending order.
    std::sort(cpus.begin(), cpus.end());
    std::string out;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(cpus[i]);
        if (j > i) out += '-' + std::to_string(cpus[j]);
        i = j + 1;
    }
    return out;
}

// The CPUs whose cpufreq directory is the policy's, for a kernel (or a
// description) without related_cpus: "0 1 2 3".
std::string cpusLinkedTo(const std::string& policy) {
    std::string list;
    for (const std::string& cpu : entries("/sys/devices/system/cpu", "cpu")) {
        // The prefix also matches entries such as cpufreq and cpuidle; a digit after "cpu" marks a
        // real CPU.
        if (cpu.size() < 4 || cpu[3] < '0' || cpu[3] > '9') continue;
        char target[256];
        std::string link = "/sys/devices/system/cpu/" + cpu + "/cpufreq";
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        // readlink writes no terminating NUL, so the view must take its length from the result.
        std::string_view to(target, static_cast<std::size_t>(length));
        // The slash makes the policy name match a whole path component, not just the tail of a
        // longer name.
        if (to == "../cpufreq/" + policy || to.ends_with("/" + policy)) {
            if (!list.empty()) list += ' ';
            list += cpu.substr(3);
        }
    }
    return list;
}

std::vector<Policy> readPolicies() {
    std::vector<Policy> policies;
    for (const std::string& name : entries("/sys/devices/system/cpu/cpufreq", "policy")) {
        std::string base = "/sys/devices/system/cpu/cpufreq/" + name;
        Policy policy;
        policy.name = name;
        std::string cpus = line(base + "/related_cpus");
        // affected_cpus lists only the online CPUs of the policy, so it is second choice after
        // related_cpus. All three sources give space-separated numbers, the form cpuRanges
        // expects.
        if (cpus.empty()) cpus = line(base + "/affected_cpus");
        if (cpus.empty()) cpus = cpusLinkedTo(name);
        policy.cpus = cpuRanges(cpus);
        policy.governor = line(base + "/scaling_governor");
        policy.curKhz = number(base + "/scaling_cur_freq");
        policy.minKhz = number(base + "/scaling_min_freq");
        policy.maxKhz = number(base + "/scaling_max_freq");
        policies.push_back(policy);
    }
    return policies;
}

std::optional<Devfreq> readGpu() {
    // "gpubw" contains "gpu", so without this exclusion a bandwidth device could be returned as
    // the GPU.
    constexpr std::array<const char*, 1> none{"gpubw"};
    return readDevfreq(gpuWords, none);
}

std::optional<Devfreq> readBus() {
    constexpr std::array<const char*, 0> none{};
    return readDevfreq(busWords, none);
}

// The battery and the chargers as the automatic mode reads them, so that the
// status and the rules never disagree on "charging".
std::optional<Battery> readBattery() {
    Power power = readPower();
    if (!power.batteryFound) return std::nullopt;
    Battery battery;
    if (power.level) battery.level = *power.level;
    if (power.tempTenths) battery.tempTenths = *power.tempTenths;
    battery.status = power.status;
    battery.charging = power.charging;
    return battery;
}

std::vector<Thermal> readZones() {
    std::vector<Thermal> zones;
    for (const std::string& name : entries("/sys/class/thermal", "thermal_zone")) {
        std::string base = "/sys/class/thermal/" + name;
        std::optional<std::int64_t> temp = number(base + "/temp");
        // A zone whose temperature cannot be read as a number is left out, while one without a
        // readable type stays, with an empty type.
        if (temp) zones.push_back(Thermal{name, line(base + "/type"), *temp});
    }
    return zones;
}

std::optional<Thermal> readHottestZone() {
    std::optional<Thermal> hottest;
    for (const Thermal& zone : readZones()) {
        // The strict comparison keeps the earlier zone on a tie, and the first zone is taken
        // whatever its value, so temperatures below zero work too.
        if (!hottest || zone.tempMillic > hottest->tempMillic) hottest = zone;
    }
    return hottest;
}

// DisplayManagerService's dump names SurfaceFlinger's modes in its display
// devices' lines, which come after its own fields and its adapters; the rest
// (the logical displays, the brightness history: a few hundred KiB on a
// phone) is read past, not kept.
OfferedRates readOfferedRates() {
    OfferedRates offered;
    ServiceDump dump = dumpService("display", 256 * 1024);
    offered.unknown = dump.failure;
    offered.rates = displayRatesIn(dump.text);
    return offered;
}

const OfferedRates& offeredRates() {
    // The static is initialised on the first call only, so a failed answer is kept for the rest of
    // the process as well.
    static const OfferedRates asked = readOfferedRates();
    return asked;
}

}  // namespace quarry
