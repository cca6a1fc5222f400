#include "verify.hpp"

#include "description/shown.hpp"
#include "files.hpp"
#include "profile.hpp"
#include "seen.hpp"
#include "sysfs.hpp"
#include "thermal_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace quarry {
namespace {

bool endsWith(const std::string& text, const char* suffix) {
    std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// "/sys/devices/system/cpu/cpu2" for a path under that CPU's directory; "" otherwise.
std::string cpuDirectoryOf(std::string_view path) {
    constexpr std::string_view cpus = "/sys/devices/system/cpu/cpu";
    if (!path.starts_with(cpus)) return "";
    std::size_t digits = cpus.size();
    while (digits < path.size() && path[digits] >= '0' && path[digits] <= '9') ++digits;
    if (digits == cpus.size() || digits == path.size() || path[digits] != '/') return "";
    return std::string(path.substr(0, digits));
}

// The CPUs the profile leaves offline: the last value it writes to their online switch is 0.
std::vector<std::string> parkedCpus(const std::vector<Expectation>& expectations) {
    std::vector<std::string> parked;
    for (const Expectation& expected : expectations) {
        std::string cpu = cpuDirectoryOf(expected.name);
        if (!expected.property && !cpu.empty() && expected.name == cpu + "/online" && trimRight(expected.value) == "0")
            parked.push_back(cpu);
    }
    return parked;
}

// While every CPU of a policy is offline, the kernel keeps the policy
// inactive and its files answer EBUSY (drivers/cpufreq/cpufreq.c, show() and
// store()): nothing there can be judged until the CPU is back.
std::string parkedBecause(const std::string& cpu, const char* what) {
    return "parked by the profile: " + cpu.substr(cpu.rfind('/') + 1) + " is offline, so " + what;
}

}  // namespace

std::vector<Expectation> profileExpectations(const std::vector<thorq::PlannedWrite>& plan) {
    std::vector<Expectation> expectations;
    std::unordered_map<std::string, std::size_t> index;  // "f" or "p" and the name, to its entry
    for (const thorq::PlannedWrite& write : plan) {
        std::string key = (write.property ? "p" : "f") + write.target;
        auto [entry, added] = index.try_emplace(std::move(key), expectations.size());
        if (added)
            expectations.push_back({write.target, write.value, write.property, "", ""});
        else
            expectations[entry->second].value = write.value;
    }
    return expectations;
}

thorq::SocType socOf(const Properties& properties) {
    thorq::SocType soc = thorq::socFromOverrideFile();
    if (soc != thorq::SOC_UNKNOWN) return soc;
    // thorq reads ro.hardware into 32 bytes, so it sees at most 31 of them.
    std::string hardware = properties.get(thorq::hardwareProperty).substr(0, 31);
    return thorq::socFromHardware(hardware.c_str());
}

InForce profileInForce(const std::string& kept, const AutoStatus& automatic) {
    if (automatic.on && automatic.running && !automatic.held && !automatic.profile.empty())
        return {automatic.profile, true, automatic.rule, automatic.line};
    return {kept, false, "", 0};
}

std::string describeInForce(const InForce& inForce) {
    if (!inForce.byAuto) return "kept";
    if (inForce.rule.empty()) return "the automatic mode's default";
    return "the automatic mode's, by line " + std::to_string(inForce.line);
}

Verdict judgeFile(const std::string& path, const std::string& written, const std::string& shown) {
    if (description::meansTheSame(path, written, shown)) return Verdict::Hold;
    std::string_view value = trimRight(shown);
    if (value.empty() || value.find('\n') != std::string_view::npos) return Verdict::Unverifiable;
    if (endsWith(path, "/scaling_min_freq") || endsWith(path, "/scaling_max_freq")) return Verdict::Clamped;
    return Verdict::Drifted;
}

// A kernel file as it shows now, in one read: an attribute shows its whole
// value in the first.
struct Shown {
    int error = 0;  // of the open or the read
    std::string text;
};

Shown readShown(const std::string& path) {
    Shown shown;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        shown.error = errno;
        return shown;
    }
    char buffer[4096];
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0)
        shown.error = errno;
    else
        shown.text.assign(buffer, static_cast<std::size_t>(n));
    return shown;
}

// The tuner writes each CPU's frequency files through its cpuN/cpufreq link,
// which the kernel points at the CPU's policy directory: the CPUs of one
// policy share one file. Its name under the policy, so that it is checked
// once; any other path is its own.
class PolicyNames {
public:
    std::string of(const std::string& path) {
        constexpr std::string_view cpus = "/sys/devices/system/cpu/cpu";
        if (!path.starts_with(cpus)) return path;
        std::size_t digits = cpus.size();
        while (digits < path.size() && path[digits] >= '0' && path[digits] <= '9') ++digits;
        constexpr std::string_view link = "/cpufreq/";
        if (digits == cpus.size() || path.compare(digits, link.size(), link) != 0) return path;
        std::string linkPath = path.substr(0, digits + link.size() - 1);
        auto known = policies_.find(linkPath);
        if (known == policies_.end()) {
            char target[256];
            ssize_t length = readlink(linkPath.c_str(), target, sizeof target - 1);
            std::string_view to = length > 0 ? std::string_view(target, static_cast<std::size_t>(length)) : "";
            std::size_t slash = to.rfind('/');
            std::string policy = to.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with("policy")
                                     ? "/sys/devices/system/cpu/cpufreq/" + std::string(to.substr(slash + 1))
                                     : linkPath;
            known = policies_.emplace(linkPath, policy).first;
        }
        return known->second + path.substr(digits + link.size() - 1);
    }

private:
    std::unordered_map<std::string, std::string> policies_;
};

std::vector<Check> checkProfile(const std::vector<thorq::PlannedWrite>& plan, const Properties* properties,
                                const ApplySeen* applySeen, const std::vector<KovValue>& held, bool thermalHeld) {
    std::vector<Check> checks;
    PolicyNames names;
    constexpr std::size_t absent = static_cast<std::size_t>(-1);
    std::unordered_map<std::string, std::size_t> files;  // a file by its one name, and its check
    std::vector<Expectation> expectations = profileExpectations(plan);
    std::vector<std::string> parked = parkedCpus(expectations);
    auto parkedCpu = [&parked](const std::string& path) {
        std::string cpu = cpuDirectoryOf(path);
        bool offline = !cpu.empty() && std::find(parked.begin(), parked.end(), cpu) != parked.end() &&
                       path.compare(cpu.size(), 9, "/cpufreq/") == 0;
        return offline ? cpu : std::string();
    };
    for (Expectation& expected : expectations) {
        for (const KovValue& kov : held) {
            if (kov.property != expected.property || kov.target != expected.name) continue;
            expected.profileValue = expected.value;
            expected.value = kov.value;
            expected.heldBy = kovTouchHolder;
        }
        Check check;
        check.expected = expected;
        if (expected.property) {
            if (properties == nullptr) continue;
            if (!properties->read) {
                check.verdict = Verdict::Unverifiable;
                check.why = "getprop could not be run";
            } else {
                check.shown = properties->get(expected.name);
                if (check.shown == expected.value) {
                    check.verdict = Verdict::Hold;
                } else if (expected.name.starts_with("ro.")) {
                    // Set once per boot, before us: not ours to hold.
                    check.verdict = Verdict::Unverifiable;
                    check.why = "read-only property";
                } else {
                    check.verdict = Verdict::Drifted;
                }
            }
            checks.push_back(check);
            continue;
        }
        std::string file = names.of(expected.name);
        auto seen = files.find(file);
        if (seen != files.end()) {
            if (seen->second != absent) checks[seen->second].expected.value = expected.value;  // the last write holds
            continue;
        }
        Shown shown = readShown(expected.name);
        if (shown.error == ENOENT) {
            files.emplace(file, absent);  // the device has no such file: not counted
            continue;
        }
        files.emplace(file, checks.size());
        if (std::string cpu = parkedCpu(expected.name); shown.error == EBUSY && !cpu.empty()) {
            check.verdict = Verdict::Unverifiable;
            check.why = parkedBecause(cpu, "its cpufreq files cannot be read");
        } else if (shown.error != 0) {
            check.verdict = Verdict::Unverifiable;
            check.why = std::string("cannot be read: ") + std::strerror(shown.error);
        } else {
            check.shown = std::move(shown.text);
            check.verdict = Verdict::Hold;  // judged below, once every name has had its write
        }
        checks.push_back(check);
    }
    // A parked CPU's frequency window is missing from a plan made while it is
    // offline (its range cannot be read): named, since the profile set one.
    for (const std::string& cpu : parked) {
        for (const char* window : thorq::frequencyWindowFiles) {
            std::string path = cpu + "/cpufreq/" + window;
            if (files.contains(names.of(path)) || readShown(path).error != EBUSY) continue;
            files.emplace(names.of(path), checks.size());
            Check check;
            check.expected = {path, "", false, "", ""};
            check.verdict = Verdict::Unverifiable;
            check.why = parkedBecause(cpu, "its frequency window cannot be judged");
            checks.push_back(check);
        }
    }
    for (Check& check : checks) {
        if (check.expected.property || !check.why.empty()) continue;
        check.verdict = judgeFile(check.expected.name, check.expected.value, check.shown);
        if (check.verdict == Verdict::Unverifiable) check.why = "reads back in another form";
        if (check.verdict != Verdict::Drifted) continue;
        if (thermalHeld && isThermalZoneFile(check.expected.name)) {
            check.verdict = Verdict::HeldByGuard;
            continue;
        }
        // A value this kernel can never take is not drift: nothing else wrote
        // the file, the kernel refused the profile's write.
        if (std::string refused = expectedRefusal(check.expected.name, check.expected.value); !refused.empty()) {
            check.verdict = Verdict::Unverifiable;
            check.why = refused;
            continue;
        }
        // Drift is a change after the apply; a file that already showed this
        // right after it never held the value.
        if (applySeen != nullptr) {
            auto atApply = applySeen->notHeld.find(check.expected.name);
            if (atApply != applySeen->notHeld.end() && atApply->second == recordedShown(check.shown))
                check.verdict = Verdict::NotHeld;
        }
    }
    return checks;
}

}  // namespace quarry
