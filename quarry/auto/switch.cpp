#include "switch.hpp"

#include "apply.hpp"
#include "files.hpp"
#include "mode.hpp"
#include "paths.hpp"
#include "profile_keys.hpp"
#include "sysfs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarry {
namespace {

constexpr const char* getpropPath = "/system/bin/getprop";
constexpr const char* setpropPath = "/system/bin/setprop";

}  // namespace

std::optional<std::string> programOutput(std::vector<const char*> argv, std::size_t limit, int* status) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    argv.push_back(nullptr);
    pid_t child = 0;
    int error = posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd = UniqueFd();
    if (error != 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out.size() < limit) out.append(buffer, std::min(static_cast<std::size_t>(got), limit - out.size()));
    }
    int waited = 0;
    while (waitpid(child, &waited, 0) < 0 && errno == EINTR) {
    }
    if (status != nullptr) *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
    return out;
}

namespace {

// Every property in force, from one `getprop` listing ("[name]: [value]").
std::map<std::string, std::string> propertiesInForce(bool& known) {
    std::map<std::string, std::string> properties;
    std::optional<std::string> listing = programOutput({getpropPath}, 1024 * 1024);
    known = listing.has_value() && !listing->empty();
    if (!known) return properties;
    std::size_t start = 0;
    while (start < listing->size()) {
        std::size_t end = listing->find('\n', start);
        if (end == std::string::npos) end = listing->size();
        std::string_view line(listing->data() + start, end - start);
        start = end + 1;
        std::size_t split = line.find("]: [");
        if (!line.starts_with('[') || split == std::string_view::npos || !line.ends_with(']')) continue;
        properties.emplace(std::string(line.substr(1, split - 1)),
                           std::string(line.substr(split + 4, line.size() - split - 5)));
    }
    return properties;
}

// setprop started directly with its argument vector: no shell per property,
// and a value is only ever data. Whether it took the value: where init
// refuses one, setprop says so on its standard error and exits 1.
bool setPropertyDirectly(const char* name, const char* value) {
    int status = -1;
    return programOutput({setpropPath, name, value}, 4096, &status) && status == 0;
}

// init sets an ro.* property once a boot and refuses it afterwards; one that
// holds a value now is such a one (unset, the refusal has another reason).
bool readOnlyUntilBoot(const std::string& name, const std::string* inForce) {
    return name.starts_with("ro.") && (inForce == nullptr || !inForce->empty());
}

// "ro.sf.frame_rate "60", ro.sf.default_refresh_rate "60", and 3 more"
std::string namedProperties(const std::vector<thorq::PlannedWrite>& properties) {
    std::string text;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i == 4) return text + ", and " + std::to_string(properties.size() - 4) + " more";
        text += (i == 0 ? "" : ", ") + properties[i].target + " \"" + printable(properties[i].value) + "\"";
    }
    return text;
}

std::string propertyCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " property" : " properties");
}

}  // namespace

// A profile applied by difference through the tuner's own tables: only the
// values that differ from those in force, no sync, no cache drop. The CPUs
// it brings back are online before the plan the writes follow, so their
// windows are in it. A pass the kernel refused for another reason than the
// refusals it always makes is tried once more; the second writes only what
// still differs.
SwitchReport applyByDifference(thorq::SocType soc, const std::string& profile, const std::string& what) {
    SwitchReport report;
    NamedPlan first = planNamedProfile(soc, profile);
    if (!first.error.empty()) {
        report.error = first.error;
        return report;
    }
    report.leftOut = leftOutLines(first);
    // kov's own runs put its values; the switch writes none over them.
    report.heldByKov = heldByKov(first.writes);
    report.guard = decideForApply(first.writes);
    // Too hot for a profile that disables the zones: they are never written.
    auto guarded = [&](std::vector<thorq::PlannedWrite> writes) {
        return report.guard.keepZones ? withoutZoneWrites(std::move(writes)) : writes;
    };
    auto planned = [&](std::vector<thorq::PlannedWrite> writes) {
        return guarded(withoutHeld(std::move(writes), report.heldByKov));
    };
    // Noted before the rate is put: a run cut short still leaves it known.
    if (!first.settings.empty()) {
        if (std::string failure = noteRefreshRateSet(profile); !failure.empty()) report.leftOut.push_back(failure);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Listed only once the kernel files are written (they go first), so
        // that the program start does not delay them.
        bool listed = false, known = false;
        std::map<std::string, std::string> properties;
        std::vector<thorq::PlannedWrite> plan =
            planned(attempt == 0 ? std::move(first.writes) : planNamedProfile(soc, profile).writes);
        std::vector<thorq::PlannedWrite> online = thorq::cpusBroughtOnline(plan, thorq::shownNow);
        for (const thorq::PlannedWrite& write : online) {
            if (thorq::writeToSysfs(write.target.c_str(), write.value.c_str()) == 1) ++report.writes.written;
        }
        if (!online.empty()) plan = planned(planNamedProfile(soc, profile).writes);
        thorq::PropertyInForce inForce = [&](const std::string& name) -> const std::string* {
            if (!listed) {
                properties = propertiesInForce(known);
                listed = true;
            }
            if (!known) return nullptr;
            auto it = properties.find(name);
            static const std::string unset;
            return it == properties.end() ? &unset : &it->second;
        };
        thorq::DifferenceReport pass = thorq::applyDifferences(plan, inForce, setPropertyDirectly);
        report.writes.written += pass.written;
        report.writes.propertiesSet += pass.propertiesSet;
        report.writes.refused = pass.refused;
        report.writes.refusedWrites = pass.refusedWrites;
        report.refused = classifyRefusals(pass.refusedWrites);
        report.refusals = countRefusals(report.refused);
        report.readOnlyProperties.clear();
        report.refusedProperties.clear();
        for (thorq::PlannedWrite& property : pass.refusedProperties) {
            bool readOnly = readOnlyUntilBoot(property.target, inForce(property.target));
            (readOnly ? report.readOnlyProperties : report.refusedProperties).push_back(std::move(property));
        }
        // A read-only property is no reason to try again: the next boot is.
        if (report.refusals.other == 0 && report.refusedProperties.empty()) break;
    }
    // The settings refresh_hz puts go after the writes and properties, as
    // kov's lock puts them after its properties.
    if (int failed = putSettings(first.settings); failed > 0)
        report.leftOut.push_back("the settings tool did not put " + std::to_string(failed) + " of " +
                                 std::to_string(first.settings.size()) + " settings");
    // A profile without a rate after one with it: the phone's own comes back.
    if (first.settings.empty() && putBackRefreshRate("apply " + profile, false) != 0)
        report.leftOut.push_back(refreshRateStaysLine());
    std::vector<thorq::PlannedWrite> after = planNamedProfile(soc, profile).writes;
    // What the apply saw names kov's values too, as held by kov's script.
    writeApplySeen(seeApply(profile, guarded(after), report.refused, report.heldByKov));
    report.thermal = settleZonesAfterApply(profile, after, report.guard, what);
    report.zones = thermalZoneWrites(after);
    return report;
}

std::string counts(const SwitchReport& report) {
    std::string text = std::to_string(report.writes.written) + " written, " + std::to_string(report.refusals.known) +
                       " refused by the kernel as expected, " + std::to_string(report.refusals.other) + " refused, " +
                       std::to_string(report.writes.propertiesSet) + " properties set";
    if (!report.readOnlyProperties.empty())
        text += ", " + std::to_string(report.readOnlyProperties.size()) + " read-only until the next boot";
    if (!report.refusedProperties.empty()) text += ", " + propertyCount(report.refusedProperties.size()) + " refused";
    return text;
}

std::vector<std::string> propertyRefusalLines(const SwitchReport& report) {
    std::vector<std::string> lines;
    if (const auto& readOnly = report.readOnlyProperties; !readOnly.empty())
        lines.push_back(
            propertyCount(readOnly.size()) +
            " read-only until the next boot (init sets an ro. property once a boot): " + namedProperties(readOnly));
    if (const auto& refused = report.refusedProperties; !refused.empty())
        lines.push_back(propertyCount(refused.size()) + " refused by setprop: " + namedProperties(refused));
    return lines;
}

}  // namespace quarry
