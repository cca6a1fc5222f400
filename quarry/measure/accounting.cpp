/*
 * Takes one battery reading, turns it into a record entry and appends that to the record. Callers
 * get no result back: a missing battery ends the call quietly, and a failed append ends in the
 * log.
 */
#include "accounting.hpp"

#include "battery.hpp"
#include "record.hpp"
#include "quarry/apply.hpp"
#include "quarry/auto/power.hpp"
#include "quarry/auto/screen.hpp"
#include "quarry/files.hpp"
#include "quarry/log.hpp"
#include "quarry/paths.hpp"

#include <cerrno>
#include <cstring>

namespace quarry {

void recordReading(const std::string& profile, std::optional<bool> screenOn) {
    Power power = readPower();
    if (!power.batteryFound) return;
    RecordEntry entry;
    entry.time = wallClockSeconds();
    // Both spellings of no profile become one mark in the file.
    entry.profile = profile.empty() || profile == "off" ? "-" : profile;
    // The caller's knowledge wins; the panel's files are read only without it.
    entry.screenOn = screenOn ? screenOn : readPanelOn(findScreenSource());
    entry.charging = power.charging;
    entry.chargeCounterUah = readBattery(power.supply, 0).chargeCounterUah;
    entry.capacity = power.level;
    entry.tempTenths = power.tempTenths;
    if (ensureDirectory(homeDirectory, 0755) && ensureDirectory(measureDirectory, 0700) &&
        appendRecord(recordPath, entry))
        return;
    static bool said = false;
    if (said) return;
    said = true;
    logLine(std::string("the accounting record ") + recordPath + " cannot be written: " + std::strerror(errno) +
            "; its lines are left out");
}

}  // namespace quarry
