// The battery's counters as the kernel's power_supply class prints them
// (Documentation/ABI/testing/sysfs-class-power: µA, µV, µAh, µW, µWh) and
// the power drawn that they support.
#include "quarry/measure/battery.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

using quarry::BatteryReading;

// A nullopt value marks text that has to be refused as a whole, not read up to the first odd
// character.
struct MicroCase {
    std::string text;
    std::optional<std::int64_t> value;
};
// Prints the text quoted and escaped, so that a trailing newline or an empty string can be seen in
// a failure message.
void PrintTo(const MicroCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class MicroUnits : public testing::TestWithParam<MicroCase> {};

// A final newline is accepted, a unit or a fraction is not. The largest value taken is
// 10,000,000,000,000; one more is refused, and so is a number of 23 digits that would overflow 64
// bits, instead of wrapping round.
TEST_P(MicroUnits, AreTheKernelsDecimalOrNothing) {
    EXPECT_EQ(quarry::parseMicroUnits(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, MicroUnits,
                         testing::ValuesIn(std::vector<MicroCase>{
                             {"3870000\n", 3870000},
                             {"-512000\n", -512000},
                             {"0", 0},
                             {"10000000000000\n", 10'000'000'000'000},
                             {"10000000000001\n", std::nullopt},
                             {"99999999999999999999999\n", std::nullopt},
                             {"", std::nullopt},
                             {"-\n", std::nullopt},
                             {"12 mA\n", std::nullopt},
                             {"1.5\n", std::nullopt},
                         }));

// Starts a reading with every counter unset, so each test fills in just what it is about. The
// status matters to the instant drain, which is given while discharging and not otherwise.
BatteryReading at(std::int64_t ms) {
    BatteryReading reading;
    reading.status = "Discharging";
    reading.atMs = ms;
    return reading;
}

// The voltage differs at the two ends, which shows that the mean is used: the first alone would
// give 23.7 mW and the last alone 23.1 mW.
TEST(BatteryDrain, FromTheChargeCounterTimesTheMeanVoltage) {
    BatteryReading first = at(0), last = at(60'000);
    first.chargeCounterUah = 3'000'100;
    last.chargeCounterUah = 3'000'000;
    first.voltageNowUv = 3'950'000;
    last.voltageNowUv = 3'850'000;
    // 0.1 mAh at 3.9 V in a minute: 0.39 mWh / (1/60) h.
    std::optional<quarry::Drain> drain = quarry::drainBetween(first, last);
    ASSERT_TRUE(drain);
    EXPECT_NEAR(drain->milliwatts, 23.4, 1e-9);
    EXPECT_EQ(drain->counter, quarry::EnergyCounter::ChargeCounter);
}

// An ACPI battery that reports in mW keeps energy_now and power_now
// (drivers/acpi/battery.c) and no charge counter.
TEST(BatteryDrain, FromEnergyNowOnABatteryThatReportsInMilliwatts) {
    // 36 seconds are 0.01 h, and the counter falls by 10,000 µWh = 10 mWh, so the drain is 10 /
    // 0.01 = 1000 mW. No voltage is set, since this counter is energy already.
    BatteryReading first = at(1'000), last = at(37'000);
    first.energyNowUwh = 41'010'000;
    last.energyNowUwh = 41'000'000;
    std::optional<quarry::Drain> drain = quarry::drainBetween(first, last);
    ASSERT_TRUE(drain);
    EXPECT_NEAR(drain->milliwatts, 1000, 1e-9);
    EXPECT_EQ(drain->counter, quarry::EnergyCounter::EnergyNow);
}

// Works on one pair of readings that is changed step by step, so the order of the lines matters:
// each check builds on the values left by the one before.
TEST(BatteryDrain, NothingWhereTheCountersCannotTell) {
    BatteryReading first = at(0), last = at(5'000);
    EXPECT_FALSE(quarry::drainBetween(first, last)) << "no counters";
    first.chargeCounterUah = last.chargeCounterUah = 3'000'000;
    first.voltageNowUv = last.voltageNowUv = 3'900'000;
    EXPECT_FALSE(quarry::drainBetween(first, last)) << "a counter that did not move";
    last.chargeCounterUah = 3'000'500;
    EXPECT_FALSE(quarry::drainBetween(first, last)) << "a counter that rose (charging)";
    last.chargeCounterUah = 2'999'000;
    // One missing end is enough for no result, although the charge has fallen by now and the first
    // reading still has its voltage.
    last.voltageNowUv.reset();
    EXPECT_FALSE(quarry::drainBetween(first, last)) << "no voltage to turn charge into energy";
    last.voltageNowUv = 3'900'000;
    EXPECT_FALSE(quarry::drainBetween(last, first)) << "time running backwards";
    // The control for the refusals above: the same pair in the right order gives a drain. It is
    // 1000 µAh at 3.9 V, 3.9 mWh, in 5 seconds.
    EXPECT_TRUE(quarry::drainBetween(first, last));
}

struct InstantCase {
    const char* name;
    std::string status;
    std::optional<std::int64_t> currentUa, voltageUv, powerUw;
    // Left out in a row, it is nullopt and means that no drain is expected. The optional inputs
    // above work the same way and stand for files the battery does not have.
    std::optional<double> milliwatts;
};
void PrintTo(const InstantCase& row, std::ostream* os) { *os << row.name; }

class InstantDrain : public testing::TestWithParam<InstantCase> {};

// Current times voltage without the sign: 0.5 A * 4 V = 2 W = 2000 mW for both signs. Where there
// is no current, power_now is used: 1,500,000 µW = 1500 mW. The charging row would come to 0.9 A *
// 4.2 V = 3780 mW, but its status rules it out.
TEST_P(InstantDrain, IsAMagnitudeWhileDischargingWhateverTheSign) {
    const InstantCase& row = GetParam();
    BatteryReading reading = at(0);
    reading.status = row.status;
    reading.currentNowUa = row.currentUa;
    reading.voltageNowUv = row.voltageUv;
    reading.powerNowUw = row.powerUw;
    std::optional<double> got = quarry::instantDrainMw(reading);
    // Has to be an ASSERT: it ends the test when just one side has a value, so the comparison
    // below never dereferences an empty expectation.
    ASSERT_EQ(got.has_value(), row.milliwatts.has_value());
    if (got) {
        EXPECT_NEAR(*got, *row.milliwatts, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstantDrain,
    testing::ValuesIn(std::vector<InstantCase>{
        // The ABI doc's convention: a discharge is negative.
        {.name = "negative_discharge",
         .status = "Discharging",
         .currentUa = -500'000,
         .voltageUv = 4'000'000,
         .milliwatts = 2000},
        // Many phones' fuel gauges report a discharge as positive.
        {.name = "positive_discharge",
         .status = "Discharging",
         .currentUa = 500'000,
         .voltageUv = 4'000'000,
         .milliwatts = 2000},
        {.name = "acpi_power_now", .status = "Discharging", .powerUw = 1'500'000, .milliwatts = 1500},
        {.name = "charging_is_no_drain", .status = "Charging", .currentUa = 900'000, .voltageUv = 4'200'000},
        {.name = "full_is_no_drain", .status = "Full", .currentUa = 0, .voltageUv = 4'350'000},
        {.name = "no_voltage", .status = "Discharging", .currentUa = -500'000},
    }),
    [](const testing::TestParamInfo<InstantCase>& info) { return std::string(info.param.name); });

// Every file is optional by itself. energy_now is missing and power_now holds a word, and both end
// as nullopt while the other values are still read.
TEST(ReadBattery, TakesTheFilesThereAndLeavesTheRestUnknown) {
    TempDir dir;
    dir.write("battery/charge_counter", "2871000\n");
    dir.write("battery/current_now", "-412000\n");
    dir.write("battery/voltage_now", "3912000\n");
    dir.write("battery/status", "Discharging\n");
    dir.write("battery/power_now", "lots\n");
    // The time is passed in by the caller and handed back in atMs, so a test can choose it freely.
    BatteryReading reading = quarry::readBattery(dir.path("battery"), 42);
    EXPECT_EQ(reading.chargeCounterUah, 2871000);
    EXPECT_EQ(reading.currentNowUa, -412000);
    EXPECT_EQ(reading.voltageNowUv, 3912000);
    EXPECT_EQ(reading.powerNowUw, std::nullopt) << "a value that is not a number is not a reading";
    EXPECT_EQ(reading.energyNowUwh, std::nullopt);
    // The final newline has to be gone, since the status is matched as a plain word.
    EXPECT_EQ(reading.status, "Discharging");
    EXPECT_EQ(reading.atMs, 42);
}

}  // namespace
