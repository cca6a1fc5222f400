#include "thermal_guard.hpp"

#include "apply.hpp"
#include "choice.hpp"
#include "description/device.hpp"
#include "files.hpp"
#include "log.hpp"
#include "mode.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "platform/trust.hpp"
#include "records.hpp"
#include "sysfs.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {
namespace {

// A saved state of a phone with thousands of interrupts and zones stays far below this.
constexpr std::size_t snapshotLimit = std::size_t{8} * 1024 * 1024;

// "46.2" from tenths of a degree.
std::string degrees(std::int64_t tenths) {
    char text[32];
    std::int64_t whole = tenths / 10, tenth = tenths % 10;
    std::snprintf(text, sizeof text, "%s%" PRId64 ".%" PRId64, tenths < 0 && whole == 0 ? "-" : "", whole,
                  tenth < 0 ? -tenth : tenth);
    return text;
}

std::string batteryAt(int tenths) { return "the battery at " + degrees(tenths) + " °C"; }
std::string skinAt(const ThermalReading& reading) {
    return "the skin (" + reading.skinZone + ") at " + degrees(*reading.skinMillic / 100) + " °C";
}

bool namesSkin(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return type.find("skin") != std::string::npos;
}

// This boot's snapshot as restore saved it, with the trust restore gives a
// saved state: a regular file that only root can write.
std::optional<description::Device> readSnapshot(std::string& error) {
    if (!hasBootSnapshot()) {
        error = "no kernel snapshot of this boot";
        return std::nullopt;
    }
    UniqueFd fd(open(snapshotPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        error = std::string(snapshotPath) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (std::string why = platform::untrustedBecause(st, "a saved state"); !why.empty()) {
        error = std::string(snapshotPath) + ": " + why;
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    while (text.size() <= snapshotLimit) {
        ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string(snapshotPath) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (text.size() > snapshotLimit) {
        error = std::string(snapshotPath) + ": larger than 8 MiB";
        return std::nullopt;
    }
    // The format's parser throws on a malformed line; here that is one answer among others.
    try {
        return description::parseDevice(text, snapshotPath);
    } catch (const std::exception& damaged) {
        error = damaged.what();
        return std::nullopt;
    }
}

// Writes what differs of `writes`, in the order a switch writes them.
ZonePass writeDiffering(const std::vector<thorq::PlannedWrite>& writes) {
    ZonePass pass;
    for (const thorq::PlannedWrite& write : thorq::differingWrites(writes, thorq::shownNow)) {
        if (thorq::writeToSysfs(write.target.c_str(), write.value.c_str()) == 1)
            ++pass.written;
        else
            ++pass.refused;
    }
    return pass;
}

}  // namespace

bool isThermalZoneFile(std::string_view path) {
    std::string_view root = thermalRoot;
    if (!path.starts_with(root) || path.size() <= root.size() || path[root.size()] != '/') return false;
    std::string_view rest = path.substr(root.size() + 1);
    std::size_t slash = rest.find('/');
    // The tuner's scan takes every entry whose name holds "thermal_zone", and writes the files right in it.
    return slash != std::string_view::npos && rest.substr(0, slash).find("thermal_zone") != std::string_view::npos &&
           rest.find('/', slash + 1) == std::string_view::npos && slash + 1 < rest.size();
}

std::vector<thorq::PlannedWrite> thermalZoneWrites(const std::vector<thorq::PlannedWrite>& plan) {
    std::vector<thorq::PlannedWrite> zones;
    for (const thorq::PlannedWrite& write : plan) {
        if (!write.property && isThermalZoneFile(write.target)) zones.push_back(write);
    }
    return zones;
}

int zonesLeftDisabled(const std::vector<thorq::PlannedWrite>& plan) {
    std::map<std::string, std::string> modes;
    for (const thorq::PlannedWrite& write : thermalZoneWrites(plan)) {
        if (write.target.ends_with("/mode")) modes[write.target] = write.value;
    }
    return static_cast<int>(
        std::count_if(modes.begin(), modes.end(), [](const auto& mode) { return mode.second == "disabled"; }));
}

ThermalReading readThermal(const char* powerRoot, const char* zonesRoot) {
    ThermalReading reading;
    reading.batteryTenths = readPower(powerRoot).tempTenths;
    std::vector<std::string> names;
    if (DIR* dir = opendir(zonesRoot)) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strstr(entry->d_name, "thermal_zone") != nullptr) names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string zone = std::string(zonesRoot) + "/" + name;
        std::optional<std::string> type = readFirstLine((zone + "/type").c_str());
        if (!type || !namesSkin(*type)) continue;
        // A sensor that cannot answer (a zone whose temp read fails) says nothing.
        std::optional<std::int64_t> temp = readNumber((zone + "/temp").c_str());
        if (!temp || *temp < -100000 || *temp > 300000) continue;
        if (!reading.skinMillic || *temp > *reading.skinMillic) {
            reading.skinMillic = temp;
            reading.skinZone = name + " " + *type;
        }
    }
    return reading;
}

Heat judgeHeat(const ThermalReading& reading, int batteryCelsius) {
    std::int64_t skinCelsius = batteryCelsius + skinAboveBatteryCelsius;
    bool batteryAbove = reading.batteryTenths && *reading.batteryTenths > batteryCelsius * 10;
    bool skinAbove = reading.skinMillic && *reading.skinMillic > skinCelsius * 1000;
    if (batteryAbove || skinAbove) return Heat::Above;
    bool batteryCool =
        !reading.batteryTenths || *reading.batteryTenths <= (batteryCelsius - thermalReleaseCelsius) * 10;
    bool skinCool = !reading.skinMillic || *reading.skinMillic <= (skinCelsius - thermalReleaseCelsius) * 1000;
    return batteryCool && skinCool ? Heat::Below : Heat::Between;
}

std::string heatReason(const ThermalReading& reading, int batteryCelsius) {
    int skinCelsius = batteryCelsius + skinAboveBatteryCelsius;
    std::string reason;
    if (reading.batteryTenths && *reading.batteryTenths > batteryCelsius * 10)
        reason = batteryAt(*reading.batteryTenths) + ", above " + std::to_string(batteryCelsius) + " °C";
    if (reading.skinMillic && *reading.skinMillic > std::int64_t{skinCelsius} * 1000)
        reason += (reason.empty() ? "" : " and ") + skinAt(reading) + ", above " + std::to_string(skinCelsius) + " °C";
    return reason;
}

std::string readingText(const ThermalReading& reading) {
    std::string text;
    if (reading.batteryTenths) text = batteryAt(*reading.batteryTenths);
    if (reading.skinMillic) text += (text.empty() ? "" : ", ") + skinAt(reading);
    return text.empty() ? "nothing to read (no battery temperature, no skin zone)" : text;
}

std::optional<ThermalHold> readThermalHold() {
    FileText file = readText(thermalHoldPath, 4096);
    if (!file.present) return std::nullopt;
    ThermalHold hold;
    hold.bootId = valueOf(file.text, "boot_id").value_or("");
    if (hold.bootId.empty() || hold.bootId != currentBootId()) return std::nullopt;
    hold.profile = valueOf(file.text, "profile").value_or("");
    hold.reason = valueOf(file.text, "reason").value_or("");
    std::string since = valueOf(file.text, "since").value_or("");
    auto [end, error] = std::from_chars(since.data(), since.data() + since.size(), hold.since);
    if (error != std::errc() || end != since.data() + since.size()) hold.since = 0;
    return hold;
}

bool writeThermalHold(const ThermalHold& hold) {
    char since[32];
    std::snprintf(since, sizeof since, "%" PRId64, hold.since);
    std::string text = "boot_id=" + printable(hold.bootId) + "\nprofile=" + printable(hold.profile) +
                       "\nsince=" + since + "\nreason=" + printable(hold.reason) + "\n";
    return ensureRunDirectory() && platform::replaceWhole(thermalHoldPath, text.data(), text.size(), 0600);
}

void clearThermalHold() {
    if (unlink(thermalHoldPath) != 0 && errno != ENOENT)
        logLine(std::string("thermal guard: ") + thermalHoldPath + " not removed: " + std::strerror(errno));
}

ZonePass putZonesBack(const std::vector<thorq::PlannedWrite>& zones) {
    ZonePass pass;
    std::optional<description::Device> snapshot = readSnapshot(pass.error);
    if (!snapshot) return pass;
    std::vector<thorq::PlannedWrite> own;
    for (const thorq::PlannedWrite& zone : zones) {
        const description::Node* node = snapshot->find(zone.target);
        std::string value =
            node != nullptr && node->type == description::NodeType::File ? node->content : snapshot->read(zone.target);
        // A file the snapshot does not hold (or could not read) has no value of its own to go back to.
        if (value == "<missing>" || snapshot->unknownFiles.contains(zone.target)) continue;
        thorq::PlannedWrite write = zone;
        write.value = std::string(trimRight(value));
        if (std::none_of(own.begin(), own.end(), [&](const auto& seen) { return seen.target == write.target; }))
            own.push_back(std::move(write));
    }
    return writeDiffering(own);
}

ZonePass putProfileZones(const std::vector<thorq::PlannedWrite>& zones) { return writeDiffering(zones); }

std::string zonePassText(const ZonePass& pass) {
    std::string text = std::to_string(pass.written) + " written";
    if (pass.refused > 0) text += ", " + std::to_string(pass.refused) + " refused";
    return text;
}

GuardDecision decideForApply(const std::vector<thorq::PlannedWrite>& plan) {
    // Most profiles leave every zone on: nothing more to read for them.
    if (zonesLeftDisabled(plan) == 0) return {};
    // A damaged choice file is ignored whole: the guard's defaults hold.
    return decideForApply(plan, readChoice(choicePath).choice);
}

GuardDecision decideForApply(const std::vector<thorq::PlannedWrite>& plan, const Choice& choice) {
    GuardDecision decision;
    decision.disabled = zonesLeftDisabled(plan);
    decision.watch = decision.disabled > 0 && choice.thermalGuard;
    if (!decision.watch) return decision;
    ThermalReading reading = readThermal();
    Heat heat = judgeHeat(reading, choice.thermalGuardCelsius);
    std::optional<ThermalHold> held = readThermalHold();
    if (heat == Heat::Above) {
        decision.keepZones = true;
        decision.reason = heatReason(reading, choice.thermalGuardCelsius);
    } else if (heat == Heat::Between && held) {
        decision.keepZones = true;
        decision.reason =
            readingText(reading) + ", not yet " + std::to_string(thermalReleaseCelsius) + " °C below the limits";
    }
    return decision;
}

std::vector<thorq::PlannedWrite> withoutZoneWrites(std::vector<thorq::PlannedWrite> plan) {
    std::erase_if(plan,
                  [](const thorq::PlannedWrite& write) { return !write.property && isThermalZoneFile(write.target); });
    return plan;
}

std::string settleZonesAfterApply(const std::string& profile, const std::vector<thorq::PlannedWrite>& plan,
                                  const GuardDecision& decision, const std::string& what) {
    if (!decision.keepZones) {
        if (readThermalHold()) clearThermalHold();
        return "";
    }
    ZonePass pass = putZonesBack(thermalZoneWrites(plan));
    if (!pass.error.empty()) {
        std::string line = "thermal guard: " + decision.reason +
                           ", but the thermal zones' own values cannot be put back (" + pass.error + ")";
        logLine(what + ": " + line);
        return line;
    }
    std::optional<ThermalHold> held = readThermalHold();
    writeThermalHold(
        {currentBootId(), profile, held ? held->since : wallClockSeconds(), held ? held->reason : decision.reason});
    std::string line = "thermal guard: " + decision.reason +
                       ": the thermal zones keep their own modes and trip points (" + zonePassText(pass) + ")";
    logLine(what + ": " + line);
    return line;
}

std::string disabledText(const std::string& profile, int zones) {
    return profile + " leaves " + std::to_string(zones) + (zones == 1 ? " thermal zone" : " thermal zones") +
           " disabled";
}

}  // namespace quarry
