#pragma once
// The thermal guard. The game profile (and a profile of the user's with the
// thermal group on) sets every thermal zone's mode to "disabled" and raises
// its first trip point, so the kernel no longer throttles anything. While such
// a profile is in force, quarry's daemon watches the battery's temperature and
// the skin's; above a limit the zones get their own modes and trip points back
// from this boot's snapshot, and once both have cooled 5 °C below their
// limits the profile's values return.
#include "power.hpp"
#include "profile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

struct Choice;

inline constexpr const char* thermalRoot = "/sys/class/thermal";
// A skin zone's limit is this far above the battery's.
inline constexpr int skinAboveBatteryCelsius = 5;
// The zones go back to the profile's values this far below both limits.
inline constexpr int thermalReleaseCelsius = 5;
// Where the battery sends no uevent: the guard reads at healthd's own pace
// while the phone is awake (its periodic_chores_interval_fast).
inline constexpr long thermalPollMilliseconds = 60000;

// A zone's file the tuner's thermal group writes: thermal_zoneN/trip_point_0_temp or thermal_zoneN/mode.
bool isThermalZoneFile(std::string_view path);
// The writes of `plan` to the zones' files, in the plan's order.
std::vector<thorq::PlannedWrite> thermalZoneWrites(const std::vector<thorq::PlannedWrite>& plan);
// How many zones `plan` leaves disabled: the last value it writes to a zone's mode is "disabled".
int zonesLeftDisabled(const std::vector<thorq::PlannedWrite>& plan);

struct ThermalReading {
    std::optional<int> batteryTenths;        // the battery's power_supply temp, tenths of a degree
    std::optional<std::int64_t> skinMillic;  // the hottest zone whose type names skin, thousandths
    std::string skinZone;                    // "thermal_zone9 (skin-therm)"
};
// The battery as healthd finds it (power.hpp), and every zone whose type names skin.
ThermalReading readThermal(const char* powerRoot = powerSupplyRoot, const char* zonesRoot = thermalRoot);

enum class Heat {
    Above,    // the battery above its limit, or the skin above its own
    Between,  // neither above, but not both 5 °C below: the zones stay as they are
    Below,    // both 5 °C below their limits (or nothing to read)
};
Heat judgeHeat(const ThermalReading& reading, int batteryCelsius);
// Why it is above: "the battery at 46.2 °C, above 45 °C" (and the skin's, when it is too).
std::string heatReason(const ThermalReading& reading, int batteryCelsius);
// What was read: "the battery at 39.0 °C, the skin (thermal_zone9 skin-therm) at 41.0 °C"; "nothing to read".
std::string readingText(const ThermalReading& reading);

// The guard's record of this boot's hold (/data/Thornquarry/.run/thermal_hold).
struct ThermalHold {
    std::string bootId;
    std::string profile;     // the profile in force when it began
    std::int64_t since = 0;  // seconds since the epoch
    std::string reason;      // heatReason then
};
// This boot's hold; nullopt when none (or one of an earlier boot: the zones' writes are gone with it).
std::optional<ThermalHold> readThermalHold();
bool writeThermalHold(const ThermalHold& hold);
void clearThermalHold();

struct ZonePass {
    int written = 0;
    int refused = 0;
    std::string error;  // nothing could be written: why
};
// The zones' own values, from this boot's snapshot, where they differ.
ZonePass putZonesBack(const std::vector<thorq::PlannedWrite>& zones);
// The profile's values for the zones, where they differ.
ZonePass putProfileZones(const std::vector<thorq::PlannedWrite>& zones);
// "13 written" or "13 written, 1 refused"
std::string zonePassText(const ZonePass& pass);

// What the guard says of an apply of a profile whose plan is `plan`.
struct GuardDecision {
    int disabled = 0;        // zones the profile leaves disabled
    bool watch = false;      // it leaves some, and the guard is on: the daemon watches
    bool keepZones = false;  // too hot now (or held and not cool yet): the zones keep their own values
    std::string reason;      // why they are kept
};
GuardDecision decideForApply(const std::vector<thorq::PlannedWrite>& plan);
GuardDecision decideForApply(const std::vector<thorq::PlannedWrite>& plan, const Choice& choice);
// `plan` without the zones' writes, for an apply that keeps them.
std::vector<thorq::PlannedWrite> withoutZoneWrites(std::vector<thorq::PlannedWrite> plan);
// After the apply of `profile`: where the decision keeps the zones, puts
// their own values back and records the hold, else forgets any hold (the
// apply wrote the profile's values). `what` begins the log line. Returns what
// to tell the user, "" when the zones were not kept.
std::string settleZonesAfterApply(const std::string& profile, const std::vector<thorq::PlannedWrite>& plan,
                                  const GuardDecision& decision, const std::string& what);

// "game leaves 13 thermal zones disabled"
std::string disabledText(const std::string& profile, int zones);

}  // namespace quarry
