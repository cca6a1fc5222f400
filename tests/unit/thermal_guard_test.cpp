// The thermal guard's pure parts: which files are a zone's, how many zones a
// plan leaves disabled, the limits with their hysteresis, and the reading of
// the battery and the skin zones from files laid out as the kernel shows them.
#include "temp_dir.hpp"
#include "thermal_guard.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using quarry::Heat;
using quarry::ThermalReading;

struct ZoneFileCase {
    std::string path;
    bool zone;
};
void PrintTo(const ZoneFileCase& row, std::ostream* os) { *os << row.path; }
class ZoneFiles : public testing::TestWithParam<ZoneFileCase> {};

TEST_P(ZoneFiles, AreTheFilesRightInAThermalZonesDirectory) {
    EXPECT_EQ(quarry::isThermalZoneFile(GetParam().path), GetParam().zone);
}

// The tuner's scan takes every entry of /sys/class/thermal whose name holds
// "thermal_zone"; the thermal-message pair and the cooling devices are not zones.
INSTANTIATE_TEST_SUITE_P(Paths, ZoneFiles,
                         testing::ValuesIn(std::vector<ZoneFileCase>{
                             {"/sys/class/thermal/thermal_zone0/mode", true},
                             {"/sys/class/thermal/thermal_zone12/trip_point_0_temp", true},
                             {"/sys/class/thermal/thermal_message/sconfig", false},
                             {"/sys/class/thermal/cooling_device0/cur_state", false},
                             {"/sys/class/thermal/thermal_zone0", false},
                             {"/sys/class/thermal/thermal_zone0/", false},
                             {"/sys/class/thermal/thermal_zone0/sub/mode", false},
                             {"/sys/class/thermalx/thermal_zone0/mode", false},
                             {"/sys/devices/virtual/thermal/thermal_zone0/mode", false},
                         }));

thorq::PlannedWrite file(const std::string& path, const std::string& value) { return {path, value, false, "thermal"}; }

TEST(ZonesLeftDisabled, CountsTheLastModeEachZoneIsLeftWith) {
    const std::string zone0 = "/sys/class/thermal/thermal_zone0/", zone1 = "/sys/class/thermal/thermal_zone1/";
    std::vector<thorq::PlannedWrite> game{file(zone0 + "trip_point_0_temp", "999999"),
                                          file(zone0 + "mode", "disabled"),
                                          file(zone1 + "trip_point_0_temp", "999999"),
                                          file(zone1 + "mode", "disabled"),
                                          file("/sys/class/thermal/thermal_message/sconfig", "performance"),
                                          {"debug.sf.hw", "1", true, "graphics"}};
    EXPECT_EQ(quarry::zonesLeftDisabled(game), 2);
    EXPECT_EQ(quarry::thermalZoneWrites(game).size(), 4u);
    EXPECT_EQ(quarry::withoutZoneWrites(game).size(), 2u);
    // A key of the user's that turns one zone back on, written after the base's value.
    std::vector<thorq::PlannedWrite> mine = game;
    mine.push_back(file(zone1 + "mode", "enabled"));
    EXPECT_EQ(quarry::zonesLeftDisabled(mine), 1);
    std::vector<thorq::PlannedWrite> daytoday{file(zone0 + "trip_point_0_temp", "800000"),
                                              file(zone0 + "mode", "enabled")};
    EXPECT_EQ(quarry::zonesLeftDisabled(daytoday), 0);
    EXPECT_EQ(quarry::zonesLeftDisabled({}), 0);
}

struct HeatCase {
    const char* name;
    ThermalReading reading;
    Heat heat;
    std::string reason;
};
void PrintTo(const HeatCase& row, std::ostream* os) { *os << row.name; }
class Limits : public testing::TestWithParam<HeatCase> {};

TEST_P(Limits, HoldAboveAndReleaseOnly5DegreesBelow) {
    EXPECT_EQ(quarry::judgeHeat(GetParam().reading, 45), GetParam().heat);
    EXPECT_EQ(quarry::heatReason(GetParam().reading, 45), GetParam().reason);
}

ThermalReading battery(int tenths) { return {tenths, std::nullopt, ""}; }
ThermalReading withSkin(std::optional<int> tenths, std::int64_t millic) {
    return {tenths, millic, "thermal_zone13 skin-therm"};
}

// The battery's limit is 45 °C, the skin's 50 °C; both go back 5 °C below.
INSTANTIATE_TEST_SUITE_P(
    Readings, Limits,
    testing::ValuesIn(std::vector<HeatCase>{
        {"BatteryAbove", battery(451), Heat::Above, "the battery at 45.1 °C, above 45 °C"},
        {"BatteryAtTheLimit", battery(450), Heat::Between, ""},
        {"BatteryNotYetCool", battery(401), Heat::Between, ""},
        {"BatteryCool", battery(400), Heat::Below, ""},
        {"SkinAbove", withSkin(300, 50001), Heat::Above,
         "the skin (thermal_zone13 skin-therm) at 50.0 °C, above 50 °C"},
        {"SkinWarmKeepsAColdBatteryFromReleasing", withSkin(300, 45001), Heat::Between, ""},
        {"BothCool", withSkin(400, 45000), Heat::Below, ""},
        {"BothAbove", withSkin(462, 51500), Heat::Above,
         "the battery at 46.2 °C, above 45 °C and the skin (thermal_zone13 skin-therm) at 51.5 °C, above 50 °C"},
        {"SkinOnly", withSkin(std::nullopt, 52000), Heat::Above,
         "the skin (thermal_zone13 skin-therm) at 52.0 °C, above 50 °C"},
        {"BelowZero", battery(-55), Heat::Below, ""},
        {"NothingToRead", {}, Heat::Below, ""},
    }));

TEST(Readings, SayWhatWasRead) {
    EXPECT_EQ(quarry::readingText(withSkin(-5, 41000)),
              "the battery at -0.5 °C, the skin (thermal_zone13 skin-therm) at 41.0 °C");
    EXPECT_EQ(quarry::readingText({}), "nothing to read (no battery temperature, no skin zone)");
}

// The battery is found by its type, as healthd's BatteryMonitor finds it
// (system/core/healthd/BatteryMonitor.cpp: every supply's "type", a
// "Battery" whose "scope" is "Device" passed over), its temp in tenths of a
// degree (Documentation/ABI/testing/sysfs-class-power: "temp ... Represented
// in 1/10 Degrees Celsius"); a thermal zone's type names its sensor and its
// temp is in millidegrees (Documentation/ABI/testing/sysfs-class-thermal).
TEST(Readings, TakeTheBatteryByItsTypeAndTheHottestZoneWhoseTypeNamesSkin) {
    TempDir dir;
    dir.write("power/battery/type", "Battery\n");
    dir.write("power/battery/temp", "387\n");
    dir.write("power/pen/type", "Battery\n");
    dir.write("power/pen/scope", "Device\n");
    dir.write("power/pen/temp", "900\n");
    dir.write("power/usb/type", "USB\n");
    dir.write("thermal/thermal_zone0/type", "cpu-0-0\n");
    dir.write("thermal/thermal_zone0/temp", "80000\n");
    dir.write("thermal/thermal_zone3/type", "skin-therm\n");
    dir.write("thermal/thermal_zone3/temp", "41200\n");
    dir.write("thermal/thermal_zone7/type", "VIRTUAL-SKIN\n");
    dir.write("thermal/thermal_zone7/temp", "43900\n");
    // A skin sensor that cannot answer says nothing.
    dir.write("thermal/thermal_zone8/type", "skin-msm-therm\n");
    dir.write("thermal/thermal_zone8/temp", "\n");
    dir.write("thermal/cooling_device0/type", "skin-fan\n");
    dir.write("thermal/cooling_device0/temp", "99000\n");
    ThermalReading reading = quarry::readThermal(dir.path("power").c_str(), dir.path("thermal").c_str());
    EXPECT_EQ(reading.batteryTenths, 387);
    EXPECT_EQ(reading.skinMillic, 43900);
    EXPECT_EQ(reading.skinZone, "thermal_zone7 VIRTUAL-SKIN");

    TempDir bare;
    bare.write("power/ac/type", "Mains\n");
    reading = quarry::readThermal(bare.path("power").c_str(), bare.path("thermal").c_str());
    EXPECT_FALSE(reading.batteryTenths);
    EXPECT_FALSE(reading.skinMillic);
}

}  // namespace
