#include "profile.hpp"

#include "quiet.hpp"
#include "sysfs.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace thorq {
namespace {

// Set only while planProfile runs. The observer's lambdas capture nothing, so they reach the plan
// and the current group's name through these two variables.
std::vector<PlannedWrite>* planned = nullptr;
const char* plannedGroup = "";

void optimizeVendor(SocType soc, TuningProfile profile) {
    switch (soc) {
        case SOC_QUALCOMM: optimizeQualcomm(profile); break;
        case SOC_MEDIATEK: optimizeMediatek(profile); break;
        case SOC_EXYNOS: optimizeExynos(profile); break;
        case SOC_UNISOC: optimizeUnisoc(profile); break;
        case SOC_TENSOR: optimizeTensor(profile); break;
        case SOC_UNKNOWN: std::printf("Unknown SOC type, skipping SOC-specific optimizations\n"); break;
    }
}

// Returns a view into the caller's text, which must outlive it. Line ends are cut only at the
// back, where kernel files put them.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// Allows one sign and up to 18 digits. Any such number fits in 64 bits, whose limit has 19 digits,
// so parsing it cannot overflow.
bool isDecimal(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return false;
    for (char c : text) {
        if (isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

bool endsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && std::string_view(text).substr(text.size() - tail.size()) == tail;
}

// What a kernel file shows now; nothing when it cannot be read (a write-only
// file is then always written).
std::optional<std::string> shownValue(const std::string& path) {
    char buffer[512];
    if (readFile(path.c_str(), buffer, sizeof buffer) != 1) return std::nullopt;
    return std::string(buffer);
}

// What the user feels first, by the files' places. A game that is loading
// feels the CPU's governor and window; then the GPU's clocks and the memory
// bus it feeds from; the rest (queues, memory, scheduler) last.
struct FeltPlace {
    std::string_view part;  // a path holding this
    int rank;
};
// The first match wins, so a path holding two of these parts takes the rank of the earlier row.
constexpr FeltPlace feltPlaces[] = {
    {"/sys/devices/system/cpu/", 0},
    {"/sys/module/cpu_boost/", 0},
    {"kgsl", 1},
    {"/sys/class/devfreq/", 1},
    {"/sys/kernel/gpu/", 1},
    {"/sys/kernel/ged/", 1},
    {"/sys/module/ged/", 1},
    {"mali", 1},
    {"adreno", 1},
    {"dvfsrc", 1},
    {"dramboost", 1},
    {"dram_boost", 1},
    {"/memory/bandwidth/", 1},
    {"ddr_qos", 1},
};
constexpr int restRank = 2;

}  // namespace

int feltRank(std::string_view path) {
    for (const FeltPlace& place : feltPlaces) {
        if (path.find(place.part) != std::string_view::npos) return place.rank;
    }
    return restRank;
}

// Gives three outcomes: absent, present with a value, and present without one when the file cannot
// be read. differingWrites skips the first and always writes the last.
Shown shownNow(const std::string& path) {
    Shown shown;
    shown.present = fileExists(path.c_str()) == 1;
    if (shown.present) shown.value = shownValue(path);
    return shown;
}

// Finds the CPUs that the plan would really switch on. Only the last write to each online file
// counts: with 1 followed by 0 for cpu2, the CPU stays out of the list. The last value must be 1
// and the file must show 0 now.
std::vector<PlannedWrite> cpusBroughtOnline(const std::vector<PlannedWrite>& plan, const ShownValue& shown) {
    constexpr std::string_view cpus = "/sys/devices/system/cpu/cpu", online = "/online";
    std::map<std::string, const PlannedWrite*> last;
    std::vector<std::string> order;
    for (const PlannedWrite& write : plan) {
        std::string_view path = write.target;
        if (write.property || !path.starts_with(cpus) || !path.ends_with(online)) continue;
        std::string_view number = path.substr(cpus.size(), path.size() - cpus.size() - online.size());
        if (number.empty() || !isDecimal(number)) continue;
        // The second part of the result is true only for a new path, so order lists each file
        // once, by first appearance, while the map moves on to the latest write.
        if (last.insert_or_assign(write.target, &write).second) order.push_back(write.target);
    }
    std::vector<PlannedWrite> out;
    for (const std::string& path : order) {
        const PlannedWrite& write = *last[path];
        if (trimmed(write.value) != "1") continue;
        Shown now = shown(path);
        if (now.present && now.value && trimmed(*now.value) == "0") out.push_back(write);
    }
    return out;
}

// The vendor group comes last so that its values stand where it writes a file that an earlier
// group also wrote.
void applyProfileGroups(SocType soc, TuningProfile profile, void (*beginGroup)(const char* name)) {
    auto begin = [beginGroup](const char* name) {
        if (beginGroup != nullptr) beginGroup(name);
    };
    for (const NamedGroup& group : commonGroups) {
        begin(group.name);
        group.apply(profile);
    }
    begin("bus");
    optimizeDRAM(profile);
    begin("cpu");
    optimizeCPU(profile);
    begin("vendor");
    optimizeVendor(soc, profile);
}

// Must list the same names in the same order as the begin calls in applyProfileGroups; a group
// added there has to be added here.
std::vector<std::string_view> profileGroupNames() {
    std::vector<std::string_view> names;
    for (const NamedGroup& group : commonGroups) names.emplace_back(group.name);
    for (std::string_view name : {"bus", "cpu", "vendor"}) names.push_back(name);
    return names;
}

std::vector<PlannedWrite> planProfile(SocType soc, TuningProfile profile) {
    std::vector<PlannedWrite> plan;
    planned = &plan;
    const DryRunObserver observer{
        [](const char* path, const char* value) {
            // The entry needs its own copy of the text: pinScannedBuses, for one, reuses its path
            // buffers for the next device.
            planned->push_back({path, value, false, plannedGroup});
        },
        [](const char* name, const char* value) {
            planned->push_back({name, value, true, plannedGroup});
        },
        [](const char*) {},
    };
    {
        QuietOutput quiet;
        setDryRun(&observer);
        applyProfileGroups(soc, profile, [](const char* name) { plannedGroup = name; });
        // The observer and the plan are locals, so the dry run has to end before this function
        // returns.
        setDryRun(nullptr);
    }
    planned = nullptr;
    plannedGroup = "";
    return plan;
}

// Accepts equal text, a bracketed choice, or equal numbers. A scheduler file showing "noop [cfq]
// deadline" holds "cfq" but not "noop".
bool holdsValue(std::string_view shown, std::string_view written) {
    shown = trimmed(shown);
    written = trimmed(written);
    if (shown == written) return true;
    std::size_t open = shown.find('[');
    std::size_t close = shown.find(']', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && close != std::string_view::npos &&
        shown.substr(open + 1, close - open - 1) == written)
        return true;
    if (isDecimal(shown) && isDecimal(written)) {
        // A view need not end in a zero byte, which parseKernelNumber's C string needs, hence the
        // copies.
        std::string a(shown), b(written);
        return parseKernelNumber(a.c_str()) == parseKernelNumber(b.c_str());
    }
    return false;
}

// Plays the writes through in memory, so each is compared with what the file would show by then.
// If a file shows 1 and the plan writes 0 and then 1, both writes are kept.
std::vector<PlannedWrite> differingWrites(const std::vector<PlannedWrite>& plan, const ShownValue& shownNow) {
    std::map<std::string, Shown> shown;  // as the writes go: read once, then the last value written
    auto lookup = [&](const std::string& path) -> Shown& {
        auto it = shown.find(path);
        if (it == shown.end()) it = shown.emplace(path, shownNow(path)).first;
        return it->second;
    };
    std::vector<PlannedWrite> out;
    auto keep = [&](const PlannedWrite& write) {
        Shown& now = lookup(write.target);
        if (!now.present || (now.value && holdsValue(*now.value, write.value))) return;
        out.push_back(write);
        now.value = write.value;
    };
    std::vector<const PlannedWrite*> kernel;
    for (const PlannedWrite& write : plan) {
        if (!write.property) kernel.push_back(&write);
    }
    // Stable: each file's own order (a window's minimum and maximum side by
    // side, a governor before its tunables) holds within its rank.
    std::stable_sort(kernel.begin(), kernel.end(), [](const PlannedWrite* a, const PlannedWrite* b) {
        return feltRank(a->target) < feltRank(b->target);
    });
    constexpr std::string_view minimumName = "/scaling_min_freq";
    for (std::size_t i = 0; i < kernel.size(); ++i) {
        const PlannedWrite& write = *kernel[i];
        if (i + 1 < kernel.size() && endsWith(write.target, minimumName)) {
            const PlannedWrite& next = *kernel[i + 1];
            std::string directory = write.target.substr(0, write.target.size() - minimumName.size());
            if (next.target == directory + "/scaling_max_freq") {
                const Shown& maximum = lookup(next.target);
                // Compares against the remembered maximum. With a window of 300000 to 1200000 and
                // a plan of 1500000 to 2000000, the new minimum would lie above the old maximum,
                // so the maximum is written first. The extra step of i then skips the write
                // already handled.
                if (maximum.present && maximum.value && isDecimal(trimmed(*maximum.value)) && isDecimal(write.value) &&
                    parseKernelNumber(write.value.c_str()) > parseKernelNumber(maximum.value->c_str())) {
                    keep(next);
                    keep(write);
                    ++i;
                    continue;
                }
            }
        }
        keep(write);
    }
    return out;
}

DifferenceReport applyDifferences(const std::vector<PlannedWrite>& plan, const PropertyInForce& inForce,
                                  const PropertySetter& setProperty) {
    DifferenceReport report;
    std::size_t kernelWrites = 0;
    for (const PlannedWrite& write : plan) kernelWrites += write.property ? 0 : 1;
    std::vector<PlannedWrite> writes = differingWrites(plan, shownNow);
    for (const PlannedWrite& write : writes) {
        if (writeToSysfs(write.target.c_str(), write.value.c_str()) == 1) {
            ++report.written;
        } else {
            ++report.refused;
            report.refusedWrites.push_back(write);
        }
    }
    report.unchanged = static_cast<int>(kernelWrites - writes.size());

    // Properties: the last value of each, set where it differs from the one in force.
    std::vector<const PlannedWrite*> properties;
    std::map<std::string, std::size_t> lastIndex;
    for (const PlannedWrite& write : plan) {
        if (!write.property) continue;
        auto it = lastIndex.find(write.target);
        if (it == lastIndex.end()) {
            lastIndex.emplace(write.target, properties.size());
            properties.push_back(&write);
        } else {
            properties[it->second] = &write;
        }
    }
    for (const PlannedWrite* write : properties) {
        const std::string* current = inForce ? inForce(write->target) : nullptr;
        if (current != nullptr && *current == write->value) continue;
        if (setProperty(write->target.c_str(), write->value.c_str()))
            ++report.propertiesSet;
        else
            report.refusedProperties.push_back(*write);
    }
    return report;
}

}  // namespace thorq
