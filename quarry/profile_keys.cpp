/*
 * Turns a user's profile into the kernel writes, properties and settings it comes to on this
 * phone. planCustomProfile follows the bases down to a built-in profile, takes the tuner's writes
 * for that one and lets the keys of each layer change them, lowest base first. A key picks its
 * targets from the writes already in the plan, so, refresh_hz aside, it can change a value or drop
 * a group but adds no file or property. Each key gives an Outcome: one that does not fit is noted
 * and left out while the rest of the plan stands. Planning puts nothing in force; putSettings does
 * that for the settings.
 */
#include "profile_keys.hpp"

#include "choice.hpp"
#include "files.hpp"
#include "hardware.hpp"
#include "programs.hpp"
#include "rules.hpp"
#include "tables.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace quarry {
namespace {

constexpr std::string_view cpufreqDirectory = "/sys/devices/system/cpu/cpufreq/";
constexpr std::string_view cpuDirectory = "/sys/devices/system/cpu/cpu";
constexpr const char* settingsToolPath = "/system/bin/settings";
// The group the writes of refresh_hz go under: kov's, so no group.NAME of the
// tuner's leaves them out.
constexpr std::string_view refreshGroup = "refresh";

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The whole text has to be the number, within low and high, both included: "", " 60", "+60" and
// "60x" fail, and so does a number too large for 64 bits, which from_chars reports as an error.
std::optional<std::int64_t> parseWhole(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) {
        // A list file marks the selected entry: "[mq-deadline] kyber none".
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') word = word.substr(1, word.size() - 2);
        out.push_back(word);
    }
    return out;
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& item : list) out += (out.empty() ? "" : " ") + item;
    return out;
}

// A file that cannot be read and an empty one give the same empty list. governorKey, schedulerKey
// and the GPU and bus limits take that as nothing known and let the value through.
std::vector<std::string> listFile(const std::string& path) {
    FileText file = readText(path.c_str(), 4096);
    return file.present ? words(file.text) : std::vector<std::string>();
}

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The cpufreq policy a CPU's frequency file belongs to ("policy4"), through
// the link the kernel makes from cpuN/cpufreq to the shared policy; "" when
// it cannot be told.
std::string policyOf(const std::string& path) {
    // For example, the folder of cpu7/cpufreq/scaling_max_freq may resolve to .../cpufreq/policy4,
    // whose last part is the answer. Without following the link, the files of CPUs that share a
    // policy would look unrelated. realpath allocates its result here, so it is copied into a
    // string and freed.
    std::string directory = directoryOf(path);
    char* resolved = realpath(directory.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string real = resolved;
    std::free(resolved);
    std::string name = real.substr(real.rfind('/') + 1);
    return name.starts_with("policy") ? name : "";
}

// The CPU number of "/sys/devices/system/cpu/cpuN/online"; -1 otherwise.
int onlineCpu(const std::string& path) {
    // cpuDirectory also begins paths such as /sys/devices/system/cpu/cpufreq/...; there the part
    // after "cpu" is no number and parseWhole turns it down.
    if (!path.starts_with(cpuDirectory) || !endsWith(path, "/online")) return -1;
    std::string_view digits = std::string_view(path).substr(cpuDirectory.size());
    digits = digits.substr(0, digits.find('/'));
    std::optional<std::int64_t> cpu = parseWhole(digits, 0, 4095);
    return cpu ? static_cast<int>(*cpu) : -1;
}

// "0-3,6" as {0, 1, 2, 3, 6}; nullopt when it is no such list.
std::optional<std::set<int>> parseCpuList(std::string_view text) {
    std::set<int> cpus;
    // For "0-3,6" the first round takes 0 to 3 and leaves "6", the second takes 6 as both ends. A
    // range that runs backwards, "3-1", or an empty part, as in "1,,2", refuses the whole list.
    // The limit of 4095 also bounds the loop that fills the set.
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        std::size_t dash = part.find('-');
        std::optional<std::int64_t> first = parseWhole(part.substr(0, dash), 0, 4095);
        std::optional<std::int64_t> last =
            dash == std::string_view::npos ? first : parseWhole(part.substr(dash + 1), 0, 4095);
        if (!first || !last || *last < *first) return std::nullopt;
        for (std::int64_t cpu = *first; cpu <= *last; ++cpu) cpus.insert(static_cast<int>(cpu));
    }
    if (cpus.empty()) return std::nullopt;
    return cpus;
}

// The kernel writes of the plan a key names.
using Selector = std::function<bool(const thorq::PlannedWrite& write)>;

// The pointers lead into the plan's vector and hold only until a write is added or erased. The
// keys that use them are done with them before they return, and neither happens in between.
std::vector<CustomWrite*> selected(std::vector<CustomWrite>& writes, const Selector& select) {
    std::vector<CustomWrite*> out;
    for (CustomWrite& write : writes) {
        if (select(write.write)) out.push_back(&write);
    }
    return out;
}

// When applied is false the note says why the key was left out; when it is true the note, if there
// is one, tells how the value was changed or where it does not reach.
struct Outcome {
    bool applied = false;
    std::string note;
};

Outcome leftOut(std::string note) { return {false, std::move(note)}; }

// The key is put on the write along with the value: cpuFrequencyKey later tells by it whether an
// end of the window was set by a user's key or is still the base's own.
Outcome setAll(const std::vector<CustomWrite*>& targets, const std::string& key, const std::string& value,
               std::string note = "") {
    for (CustomWrite* write : targets) {
        write->write.value = value;
        write->key = key;
    }
    return {true, std::move(note)};
}

const char* notHere = "names nothing the tuner writes on this phone";

// The CPU policies the plan writes, by number: " policy0 policy6 ".
std::string plannedPolicies(const std::vector<CustomWrite>& writes) {
    // The numbers go through a set of int, which drops repeats and puts policy10 after policy6.
    // The blanks around each name let applyKey look for " policy1 " without hitting policy10; no
    // policy at all gives a single blank, which applyKey tests for.
    std::set<int> numbers;
    for (const CustomWrite& write : writes) {
        const std::string& target = write.write.target;
        if (write.write.property || !(endsWith(target, "/scaling_governor") || endsWith(target, "/scaling_max_freq") ||
                                      endsWith(target, "/scaling_min_freq")))
            continue;
        std::string policy = policyOf(target);
        if (!policy.empty()) numbers.insert(std::atoi(policy.c_str() + 6));
    }
    std::string out = " ";
    for (int number : numbers) out += "policy" + std::to_string(number) + " ";
    return out;
}

Outcome governorKey(std::vector<CustomWrite>& writes, const std::string& key, const std::string& value,
                    const Selector& select, const std::string& offeredFile) {
    std::vector<CustomWrite*> targets = selected(writes, select);
    if (targets.empty()) return leftOut(notHere);
    // One list serves for all targets: the file given, or else the one beside the first target. An
    // empty list refuses nothing.
    std::vector<std::string> offered =
        listFile(offeredFile.empty() ? directoryOf(targets.front()->write.target) + "/scaling_available_governors"
                                     : offeredFile);
    if (!offered.empty() && std::find(offered.begin(), offered.end(), value) == offered.end())
        return leftOut("this phone offers " + joined(offered));
    return setAll(targets, key, value);
}

// A CPU policy's frequency window, in MHz as the user gives it: checked
// against the policy's own range, snapped to a frequency it lists, and never
// a minimum above the maximum.
Outcome cpuFrequencyKey(std::vector<CustomWrite>& writes, const std::string& key, const std::string& value,
                        const std::string& policy, bool maximum) {
    std::string file = maximum ? "/scaling_max_freq" : "/scaling_min_freq";
    auto inPolicy = [&policy](const thorq::PlannedWrite& write, const std::string& tail) {
        return !write.property && endsWith(write.target, tail) && policyOf(write.target) == policy;
    };
    std::vector<CustomWrite*> targets =
        selected(writes, [&](const thorq::PlannedWrite& write) { return inPolicy(write, file); });
    if (targets.empty()) return leftOut(notHere);
    std::optional<std::int64_t> mhz = parseWhole(value, 1, 100000);
    if (!mhz) return leftOut("a whole number of MHz");
    std::string directory = directoryOf(targets.front()->write.target);
    // The cpufreq files count in kHz: 2400 MHz becomes 2400000.
    std::int64_t khz = *mhz * 1000;
    std::optional<std::int64_t> lowest = readNumber((directory + "/cpuinfo_min_freq").c_str());
    std::optional<std::int64_t> highest = readNumber((directory + "/cpuinfo_max_freq").c_str());
    if (lowest && highest && (khz < *lowest || khz > *highest))
        return leftOut(policy + " runs from " + std::to_string(*lowest / 1000) + " to " +
                       std::to_string(*highest / 1000) + " MHz");
    std::string note;
    // A listed frequency on the limit's own side: a maximum is a cap the
    // policy must not pass, a minimum a floor it must reach. Only where the
    // list has none there, the nearest on the other side.
    std::vector<std::string> listed = listFile(directory + "/scaling_available_frequencies");
    // inside is the nearest listed frequency on the limit's own side and outside the nearest on
    // the other, -1 while none is found. With 1800000, 2400000 and 2803200 listed, 2500 MHz as a
    // maximum gives inside 2400000 and outside 2803200, so it becomes 2400000; as a minimum the
    // two change places and it becomes 2803200. With no list the value stays as given.
    std::int64_t snapped = khz, inside = -1, outside = -1;
    for (const std::string& text : listed) {
        std::optional<std::int64_t> frequency = parseWhole(text, 0, LLONG_MAX / 4);
        if (!frequency) continue;
        bool within = maximum ? *frequency <= khz : *frequency >= khz;
        std::int64_t& best = within ? inside : outside;
        if (best < 0 || std::llabs(*frequency - khz) < std::llabs(best - khz)) best = *frequency;
    }
    if (inside >= 0)
        snapped = inside;
    else if (outside >= 0)
        snapped = outside;
    if (snapped != khz)
        note = "snapped to " + std::to_string(snapped / 1000) + " MHz, a frequency " + policy + " lists";
    // The other end of the window as the plan leaves it: a minimum never above
    // the maximum. The base's own end follows the user's (game pins its window
    // shut, and "game, but no higher than 2.4 GHz" means both ends); an end the
    // user set is never moved behind their back.
    std::string otherFile = maximum ? "/scaling_min_freq" : "/scaling_max_freq";
    // The writes that must follow are only gathered in this loop. A refusal halfway, because an
    // end was set by a key, thus leaves the plan as it was.
    std::vector<CustomWrite*> following;
    for (CustomWrite& write : writes) {
        if (!inPolicy(write.write, otherFile)) continue;
        std::optional<std::int64_t> other = parseWhole(write.write.value, 0, LLONG_MAX / 4);
        // Equal ends are a valid window and need no change. If the base holds both at 2803200 and
        // the maximum is snapped to 2400000, the minimum would lie above it and joins following.
        if (!other || (maximum ? snapped >= *other : snapped <= *other)) continue;
        if (!write.key.empty())
            return leftOut(std::string(maximum ? "below" : "above") + " the " + (maximum ? "minimum" : "maximum") +
                           " of " + std::to_string(*other / 1000) + " MHz set by " + write.key);
        following.push_back(&write);
    }
    if (!following.empty()) {
        for (CustomWrite* write : following) {
            write->write.value = std::to_string(snapped);
            write->key = key;
        }
        note += std::string(note.empty() ? "" : "; ") + "the base's " + (maximum ? "minimum" : "maximum") +
                " follows it to " + std::to_string(snapped / 1000) + " MHz";
    }
    return setAll(targets, key, std::to_string(snapped), note);
}

// The list names the CPUs that stay online, and each other one with a switch in the plan is turned
// off. With switches for cpu1 to cpu7, "0-3,6" writes 1 for CPUs 1, 2, 3 and 6 and 0 for 4, 5 and
// 7; cpu0 has no switch and passes because its folder exists.
Outcome cpuOnlineKey(std::vector<CustomWrite>& writes, const std::string& key, const std::string& value) {
    std::vector<CustomWrite*> targets = selected(
        writes, [](const thorq::PlannedWrite& write) { return !write.property && onlineCpu(write.target) >= 0; });
    if (targets.empty()) return leftOut(notHere);
    std::optional<std::set<int>> cpus = parseCpuList(value);
    if (!cpus) return leftOut("a list of CPUs, such as 0-3,6");
    std::set<int> switchable;
    for (CustomWrite* write : targets) switchable.insert(onlineCpu(write->write.target));
    for (int cpu : *cpus) {
        // A CPU without an online switch (often cpu0) is always online.
        if (!switchable.contains(cpu) && !exists(("/sys/devices/system/cpu/cpu" + std::to_string(cpu)).c_str()))
            return leftOut("this phone has no cpu" + std::to_string(cpu));
    }
    for (CustomWrite* write : targets) {
        write->write.value = cpus->contains(onlineCpu(write->write.target)) ? "1" : "0";
        write->key = key;
    }
    return {true, ""};
}

// The parsed number serves only as a check; the plan gets the user's own text. Both limits are
// allowed.
Outcome numberKey(std::vector<CustomWrite>& writes, const std::string& key, const std::string& value,
                  const Selector& select, std::int64_t low, std::int64_t high) {
    std::vector<CustomWrite*> targets = selected(writes, select);
    if (targets.empty()) return leftOut(notHere);
    if (!parseWhole(value, low, high))
        return leftOut("a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return setAll(targets, key, value);
}

Outcome schedulerKey(std::vector<CustomWrite>& writes, const std::string& key, const std::string& value) {
    std::vector<CustomWrite*> targets = selected(writes, [](const thorq::PlannedWrite& write) {
        return !write.property && write.target.starts_with("/sys/block/") && endsWith(write.target, "/queue/scheduler");
    });
    if (targets.empty()) return leftOut(notHere);
    // Each queue decides for itself, as storage devices can offer different schedulers. taking
    // holds the queues that list the value or whose list could not be read; offered collects the
    // names of all queues for the message when none takes it. With 3 queues of which 1 lacks it, 2
    // are set and the note says "1 of 3 queues".
    std::vector<CustomWrite*> taking;
    std::set<std::string> offered;
    for (CustomWrite* write : targets) {
        std::vector<std::string> list = listFile(write->write.target);
        offered.insert(list.begin(), list.end());
        if (list.empty() || std::find(list.begin(), list.end(), value) != list.end()) taking.push_back(write);
    }
    if (taking.empty()) return leftOut("this phone's queues offer " + joined({offered.begin(), offered.end()}));
    std::string note;
    if (taking.size() < targets.size())
        note = std::to_string(targets.size() - taking.size()) + " of " + std::to_string(targets.size()) +
               " queues do not offer it and keep the base's";
    return setAll(taking, key, value, note);
}

// The swappiness range grew from 0..100 to 0..200 in Linux 5.8
// (Documentation/admin-guide/sysctl/vm.rst).
std::int64_t highestSwappiness() {
    // When the release cannot be read or does not start with two numbers, the narrower range is
    // used, since 100 is valid on both sides of the change. The parts are compared as numbers, not
    // as text, and 5.8 itself already gives 200.
    std::optional<std::string> release = readFirstLine("/proc/sys/kernel/osrelease");
    if (!release) return 100;
    int major = 0, minor = 0;
    if (std::sscanf(release->c_str(), "%d.%d", &major, &minor) != 2) return 100;
    return major > 5 || (major == 5 && minor >= 8) ? 200 : 100;
}

bool underDevice(const thorq::PlannedWrite& write, const std::optional<Devfreq>& device) {
    // The slash keeps a device from matching a neighbour whose name begins with its own. Without a
    // device nothing matches, and the key ends as naming nothing here.
    return device && !write.property && write.target.starts_with(device->path + "/");
}

// The GPU's files as the tables reach them: its devfreq device, or Adreno's
// own folder beside it.
bool isGpuFile(const thorq::PlannedWrite& write, const std::optional<Devfreq>& gpu) {
    return underDevice(write, gpu) || write.target.starts_with("/sys/class/kgsl/kgsl-3d0/");
}

// Sends a key to the code that checks and applies it. The methods it calls change the plan's
// writes only once their checks have passed, so a key that is left out leaves no trace in the
// writes, just its note.
Outcome applyKey(std::vector<CustomWrite>& writes, const std::string& key, const std::string& value) {
    auto file = [](std::string name) {
        return [name = std::move(name)](const thorq::PlannedWrite& write) {
            return !write.property && write.target == name;
        };
    };
    if (key.starts_with("cpu.policy")) {
        // Cutting 4 characters leaves "policy4.max_mhz" of "cpu.policy4.max_mhz", which the dot
        // parts into policy4 and max_mhz. Without a dot, what is empty and the key is left out.
        std::string_view rest = std::string_view(key).substr(4);
        std::size_t dot = rest.find('.');
        std::string policy(rest.substr(0, dot));
        std::string_view what = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        if (!parseWhole(std::string_view(policy).substr(6), 0, 4095)) return leftOut("not a key");
        // A profile from another phone names that phone's clusters.
        if (std::string here = plannedPolicies(writes); here.find(" " + policy + " ") == std::string::npos)
            return leftOut(here == " " ? "the tuner sets no CPU policy on this phone"
                                       : "no " + policy + " here: this phone's CPU policies are" +
                                             here.substr(0, here.size() - 1));
        if (what == "governor") {
            return governorKey(
                writes, key, value,
                [&policy](const thorq::PlannedWrite& write) {
                    return !write.property && endsWith(write.target, "/scaling_governor") &&
                           policyOf(write.target) == policy;
                },
                std::string(cpufreqDirectory) + policy + "/scaling_available_governors");
        }
        if (what == "min_mhz" || what == "max_mhz")
            return cpuFrequencyKey(writes, key, value, policy, what == "max_mhz");
        return leftOut("not a key");
    }
    if (key == "cpu.online") return cpuOnlineKey(writes, key, value);
    if (key == "gpu.governor" || key == "bus.governor") {
        std::optional<Devfreq> device = key == "gpu.governor" ? readGpu() : readBus();
        bool gpu = key == "gpu.governor";
        return governorKey(
            writes, key, value,
            [&](const thorq::PlannedWrite& write) {
                return (gpu ? isGpuFile(write, device) : underDevice(write, device)) &&
                       endsWith(write.target, "/governor");
            },
            "");
    }
    if (key == "gpu.max_mhz" || key == "bus.min_mhz" || key == "bus.max_mhz") {
        bool gpu = key.starts_with("gpu.");
        std::optional<Devfreq> device = gpu ? readGpu() : readBus();
        std::string tail = key.ends_with("max_mhz") ? "/max_freq" : "/min_freq";
        std::vector<CustomWrite*> targets = selected(writes, [&](const thorq::PlannedWrite& write) {
            return (gpu ? isGpuFile(write, device) : underDevice(write, device)) && endsWith(write.target, tail);
        });
        if (targets.empty()) return leftOut(notHere);
        std::optional<std::int64_t> mhz = parseWhole(value, 1, 100000);
        if (!mhz) return leftOut("a whole number of MHz");
        // The devfreq lists count in Hz, and the text must match an entry exactly: 680 is looked
        // for as 680000000. Unlike a CPU limit, a value the list lacks is refused with the offered
        // ones and not snapped; without a list it is taken as given.
        std::int64_t hz = *mhz * 1000000;
        std::vector<std::string> listed =
            listFile(directoryOf(targets.front()->write.target) + "/available_frequencies");
        if (!listed.empty() && std::find(listed.begin(), listed.end(), std::to_string(hz)) == listed.end()) {
            std::string mhzList;
            for (const std::string& text : listed) {
                if (std::optional<std::int64_t> f = parseWhole(text, 0, LLONG_MAX / 4))
                    mhzList += (mhzList.empty() ? "" : " ") + std::to_string(*f / 1000000);
            }
            return leftOut("this phone offers " + mhzList + " MHz");
        }
        return setAll(targets, key, std::to_string(hz));
    }
    if (key == "io.scheduler") return schedulerKey(writes, key, value);
    if (key == "io.read_ahead_kb") {
        return numberKey(
            writes, key, value,
            [](const thorq::PlannedWrite& write) {
                return !write.property && write.target.starts_with("/sys/block/") &&
                       endsWith(write.target, "/queue/read_ahead_kb");
            },
            0, 65536);
    }
    if (key == "vm.swappiness")
        return numberKey(writes, key, value, file("/proc/sys/vm/swappiness"), 0, highestSwappiness());
    if (key == "vm.dirty_ratio") return numberKey(writes, key, value, file("/proc/sys/vm/dirty_ratio"), 0, 100);
    if (key == "vm.dirty_background_ratio")
        return numberKey(writes, key, value, file("/proc/sys/vm/dirty_background_ratio"), 0, 100);
    // The key includes the path: in "file /proc/sys/vm/swappiness" it starts after 5 characters.
    // It is only looked up among the plan's writes, so a path the tuner does not write gets no
    // entry; names behind "prop " are treated likewise.
    if (key.starts_with("file ")) {
        std::string path = key.substr(5);
        std::vector<CustomWrite*> targets = selected(writes, file(path));
        if (targets.empty()) return leftOut("not a file the tuner writes on this phone");
        return setAll(targets, key, value);
    }
    if (key.starts_with("prop ")) {
        std::string name = key.substr(5);
        std::vector<CustomWrite*> targets = selected(
            writes, [&name](const thorq::PlannedWrite& write) { return write.property && write.target == name; });
        if (targets.empty()) return leftOut("not a property the tuner sets on this phone");
        return setAll(targets, key, value);
    }
    return leftOut("not a key");
}

// "group.NAME off": the group's writes left out of the plan.
Outcome applyGroupKey(std::vector<CustomWrite>& writes, const std::string& key, const std::string& value) {
    std::string name = key.substr(6);
    std::vector<std::string_view> names = thorq::profileGroupNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        std::string list;
        for (std::string_view known : names) list += (list.empty() ? "" : " ") + std::string(known);
        return leftOut("the tuner's groups are " + list);
    }
    if (value != "off") return leftOut("a group can only be left out: group." + name + " off");
    // Erasing moves the writes, so no pointer from selected may be held across this. A later key
    // that needs one of the group's writes finds no target and is left out; no group key of a
    // higher profile brings them back, since only "off" is accepted.
    std::erase_if(writes, [&name](const CustomWrite& write) { return write.write.group == name; });
    return {true, ""};
}

std::string joinedRates(const std::vector<int>& rates) {
    std::string out;
    for (int rate : rates) out += (out.empty() ? "" : " ") + std::to_string(rate);
    return out;
}

// The rate kov -lockfps would lock: its rate properties and refresh-rate
// settings, from kov's own tables, given a rate the display offers. A base
// that set one already has its entries replaced, not repeated.
Outcome refreshKey(CustomPlan& plan, const std::string& key, const std::string& value) {
    const OfferedRates& display = offeredRates();
    if (!display.unknown.empty())
        return leftOut("the display service cannot be asked for the display's refresh rates (" + display.unknown + ")");
    const std::vector<int>& offered = display.rates;
    if (offered.empty()) return leftOut("this phone's display lists no refresh rates");
    std::optional<std::int64_t> rate = parseWhole(value, 1, 100000);
    if (!rate) return leftOut("a whole number of Hz: this display offers " + joinedRates(offered) + " Hz");
    if (std::find(offered.begin(), offered.end(), *rate) == offered.end())
        return leftOut("this display offers " + joinedRates(offered) + " Hz");
    // As kov formats them: the properties' text in 8 bytes, the settings whole.
    char rateText[8];
    // parseWhole let through at most 100000, 6 digits, so the text and its ending NUL fit the 8
    // bytes.
    std::snprintf(rateText, sizeof rateText, "%d", static_cast<int>(*rate));
    std::string settingText = std::to_string(*rate);
    for (const char* name : kov::rateProperties) {
        // The target name decides whether a property is there already. The new entry takes the old
        // one's place whole, with group and key, so that the property stands in the plan once and
        // counts as set by this key.
        auto same = [name](const CustomWrite& write) { return write.write.property && write.write.target == name; };
        auto it = std::find_if(plan.writes.begin(), plan.writes.end(), same);
        if (it == plan.writes.end())
            plan.writes.push_back({{name, rateText, true, refreshGroup}, key});
        else
            *it = {{name, rateText, true, refreshGroup}, key};
    }
    for (const char* name : kov::refreshRateSettings) {
        auto it = std::find_if(plan.settings.begin(), plan.settings.end(), [name](const SettingWrite& setting) {
            return setting.space == kov::refreshRateSpace && setting.name == name;
        });
        if (it == plan.settings.end())
            plan.settings.push_back({kov::refreshRateSpace, name, settingText, key});
        else
            *it = {kov::refreshRateSpace, name, settingText, key};
    }
    return {true, ""};
}

// unit is how many of the file's units make 1 MHz: 1000 for a cpufreq list in kHz, 1000000 for a
// devfreq list in Hz. The division drops the fraction, so 2803200 kHz is shown as 2803, and two
// entries may become equal; sorting first lets unique remove them.
std::vector<std::int64_t> listedMhz(const std::string& path, std::int64_t unit) {
    std::vector<std::int64_t> out;
    for (const std::string& text : listFile(path)) {
        if (std::optional<std::int64_t> value = parseWhole(text, 0, LLONG_MAX / 4)) out.push_back(*value / unit);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<DeviceOffer> deviceOffer(const std::optional<Devfreq>& device) {
    if (!device) return std::nullopt;
    return DeviceOffer{device->path, listFile(device->path + "/available_governors"),
                       listedMhz(device->path + "/available_frequencies", 1000000)};
}

}  // namespace

// Policies, CPUs and schedulers are taken from the writes in the plan, since their keys can change
// nothing else; the GPU, bus, groups and refresh rates are asked for whatever the plan holds.
PhoneOffers readOffers(const std::vector<CustomWrite>& writes) {
    PhoneOffers offers;
    std::set<std::string> policies, schedulers;
    std::set<int> cpus;
    for (const CustomWrite& custom : writes) {
        const thorq::PlannedWrite& write = custom.write;
        if (write.property) continue;
        if (endsWith(write.target, "/scaling_governor") || endsWith(write.target, "/scaling_max_freq") ||
            endsWith(write.target, "/scaling_min_freq")) {
            std::string policy = policyOf(write.target);
            // A policy can come up for several files; insert reports the later ones as known, so
            // its lists are read once. A file whose policy cannot be told is passed over.
            if (policy.empty() || !policies.insert(policy).second) continue;
            std::string directory = directoryOf(write.target);
            PolicyOffer offer{policy, listFile(directory + "/scaling_available_governors"),
                              listedMhz(directory + "/scaling_available_frequencies", 1000), std::nullopt,
                              std::nullopt};
            if (std::optional<std::int64_t> low = readNumber((directory + "/cpuinfo_min_freq").c_str()))
                offer.lowestMhz = *low / 1000;
            if (std::optional<std::int64_t> high = readNumber((directory + "/cpuinfo_max_freq").c_str()))
                offer.highestMhz = *high / 1000;
            offers.policies.push_back(std::move(offer));
        } else if (int cpu = onlineCpu(write.target); cpu >= 0) {
            cpus.insert(cpu);
        } else if (write.target.starts_with("/sys/block/") && endsWith(write.target, "/queue/scheduler")) {
            for (const std::string& name : listFile(write.target)) schedulers.insert(name);
        }
    }
    std::sort(offers.policies.begin(), offers.policies.end(), [](const PolicyOffer& a, const PolicyOffer& b) {
        // Compared as numbers: as text, policy10 would come before policy6.
        return std::atoi(a.name.c_str() + 6) < std::atoi(b.name.c_str() + 6);
    });
    offers.switchableCpus.assign(cpus.begin(), cpus.end());
    offers.schedulers.assign(schedulers.begin(), schedulers.end());
    offers.gpu = deviceOffer(readGpu());
    offers.bus = deviceOffer(readBus());
    offers.highestSwappiness = highestSwappiness();
    for (std::string_view name : thorq::profileGroupNames()) offers.groups.emplace_back(name);
    offers.refreshRates = offeredRates().rates;
    return offers;
}

// These lines are for showing, and nothing here parses them. What a key does is decided in
// applyKey, applyGroupKey and refreshKey, so a new key needs both a branch there and a line here.
const std::vector<std::string>& customKeyForms() {
    static const std::vector<std::string> forms{
        "cpu.policyN.governor NAME",
        "cpu.policyN.min_mhz MHZ",
        "cpu.policyN.max_mhz MHZ",
        "cpu.online LIST",
        "gpu.governor NAME",
        "gpu.max_mhz MHZ",
        "bus.governor NAME",
        "bus.min_mhz MHZ",
        "bus.max_mhz MHZ",
        "io.scheduler NAME",
        "io.read_ahead_kb KB",
        "vm.swappiness N",
        "vm.dirty_ratio N",
        "vm.dirty_background_ratio N",
        "refresh_hz HZ",
        "group.NAME off",
        "file PATH VALUE",
        "prop NAME VALUE",
    };
    return forms;
}

// Works in two steps: first the chain is gathered from the top down, then the keys are applied
// from the bottom up. For fps from mine from daytoday, layers holds fps and mine, chain holds fps,
// mine and daytoday, and the keys of mine go before those of fps, so that fps has the last word.
// An error of the chain returns before any write is planned; a refused key is only noted.
CustomPlan planCustomProfile(thorq::SocType soc, const CustomProfile& profile, const ProfileLoader& load) {
    CustomPlan plan;
    // The chain down to a built-in profile: this one, its base, ...
    std::vector<CustomProfile> layers{profile};
    plan.chain.push_back(profile.name);
    while (!isBuiltInProfile(layers.back().base)) {
        std::string base = layers.back().base;  // a copy: the push below moves the layers
        // The profile's own name is in the chain from the start, so a loop back to it is found
        // too, before the base is loaded again.
        if (std::find(plan.chain.begin(), plan.chain.end(), base) != plan.chain.end()) {
            plan.error = "profile " + base + " is its own base, through " + layers.back().name;
            return plan;
        }
        if (static_cast<int>(layers.size()) >= maxProfileDepth) {
            plan.error = "more than " + std::to_string(maxProfileDepth) + " profiles on top of each other";
            return plan;
        }
        LoadedProfile loaded = load(base);
        if (!loaded.profile) {
            plan.error = "the base " + base + " of " + layers.back().name + ": " +
                         (loaded.missing ? std::string("no such profile") : loaded.error);
            return plan;
        }
        layers.push_back(std::move(*loaded.profile));
        plan.chain.push_back(base);
    }
    std::string rootName = layers.back().base;
    plan.chain.push_back(rootName);
    plan.root = profileFromWord(rootName);
    for (thorq::PlannedWrite& write : thorq::planProfile(soc, *plan.root))
        plan.writes.push_back({std::move(write), ""});
    // The base's keys first; within a profile, the groups it leaves out go
    // before its values, so that a value never lands in a group left out.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        for (bool groups : {true, false}) {
            for (const ProfileEntry& entry : layer->entries) {
                if (entry.key.starts_with("group.") != groups) continue;
                Outcome outcome = groups                      ? applyGroupKey(plan.writes, entry.key, entry.value)
                                  : entry.key == "refresh_hz" ? refreshKey(plan, entry.key, entry.value)
                                                              : applyKey(plan.writes, entry.key, entry.value);
                plan.keys.push_back({layer->name, entry.key, entry.value, outcome.applied, outcome.note});
            }
        }
    }
    return plan;
}

// A failed put is counted and the rest are still tried; the count is the return value, 0 when no
// put failed.
int putSettings(const std::vector<SettingWrite>& settings) {
    int failed = 0;
    for (const SettingWrite& setting : settings) {
        // Read first, as restore does: each put is a write to the settings
        // provider's file and a change its observers are told of.
        std::string shown;
        ProgramRun got =
            runProgramCapturing(settingsToolPath, {"get", setting.space.c_str(), setting.name.c_str()}, shown, 4096);
        // Only the first line of the answer is compared, so a newline at its end does not matter.
        // If the read failed in any way, the put is done.
        if (got.started && got.status == 0 && shown.substr(0, shown.find('\n')) == setting.value) continue;
        ProgramRun run =
            runProgram(settingsToolPath, {"put", setting.space.c_str(), setting.name.c_str(), setting.value.c_str()});
        if (!run.started || run.status != 0) ++failed;
    }
    return failed;
}

std::vector<thorq::PlannedWrite> plannedWrites(const CustomPlan& plan) {
    std::vector<thorq::PlannedWrite> out;
    out.reserve(plan.writes.size());
    for (const CustomWrite& write : plan.writes) out.push_back(write.write);
    return out;
}

// Empty when the profile can be used. The message about a missing file is kept for names that
// could have one; otherwise the loader's own error is passed on.
std::string unusableBecause(const std::string& name, const LoadedProfile& loaded) {
    if (loaded.profile) return "";
    if (loaded.missing && badProfileName(name).empty())
        return "there is no profile " + name + " (" + customProfilePath(name) + " is gone)";
    return loaded.error;
}

// Built-in names are tried first and need no file; they leave settings and keys empty. For any
// other name error is set when the profile or its chain fails, and the writes then stay empty, so
// callers have to look at error before they take an empty list for a plan.
NamedPlan planNamedProfile(thorq::SocType soc, const std::string& name) {
    NamedPlan plan;
    plan.name = name;
    plan.builtIn = profileFromWord(name);
    if (plan.builtIn) {
        plan.writes = thorq::planProfile(soc, *plan.builtIn);
        return plan;
    }
    LoadedProfile loaded = loadCustomProfile(name);
    if (!loaded.profile) {
        plan.error = unusableBecause(name, loaded);
        return plan;
    }
    plan.base = loaded.profile->base;
    CustomPlan custom = planCustomProfile(soc, *loaded.profile);
    if (!custom.error.empty()) {
        plan.error = custom.error;
        return plan;
    }
    plan.writes = plannedWrites(custom);
    plan.settings = std::move(custom.settings);
    plan.keys = std::move(custom.keys);
    return plan;
}

// Tells only whether the word may name a profile; whether a file of that name exists is found out
// when it is loaded.
bool isProfileWord(std::string_view name) { return isBuiltInProfile(name) || badProfileName(name).empty(); }

// The profile is named only for a key that came from a base, as in "vm.dirty_ratio 150 left out
// (from mine): a whole number from 0 to 100".
std::vector<std::string> leftOutLines(const NamedPlan& plan) {
    std::vector<std::string> lines;
    for (const KeyOutcome& key : plan.keys) {
        if (key.applied) continue;
        lines.push_back(key.key + " " + key.value + " left out" +
                        (key.profile == plan.name ? "" : " (from " + key.profile + ")") + ": " + key.note);
    }
    return lines;
}

}  // namespace quarry
