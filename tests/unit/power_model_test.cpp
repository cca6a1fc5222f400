// The simulated phone's power model and battery: the lines of the device
// description, the power in force from a phone's state, and what the
// battery's files show for it.
#include "description/device.hpp"
#include "power_model.hpp"

#include <gtest/gtest.h>

#include <map>

namespace sandbox {
namespace {

using description::Battery;
using description::parseDevice;

// Two policies, a GPU and a screen, each file the model reads at a value of
// its own (cpu0 has no online file: the kernel cannot take it down).
const char* const modelLines =
    "energy /p0 300000:10 600000:30 900000:60\n"
    "energy /p2 1000000:200 2000000:500\n"
    "power gpu /gpu 100:50 400:300\n"
    "power screen /bl 600\n"
    "power base 100\n";

// Builds the model from modelLines through the line parser alone, so the tests that use it need no
// device description with the folders in it.
PowerModel model() {
    PowerModel parsed;
    std::string text = modelLines;
    // Each line must end in a newline. Without one on the last, find gives npos, end + 1 wraps to
    // 0 and the loop starts over for ever.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        // The first space parts the keyword from the rest, which keeps its own spaces: "energy"
        // and "/p0 300000:10 600000:30 900000:60".
        std::size_t space = line.find(' ');
        description::parsePowerLine(line.substr(0, space), line.substr(space + 1), parsed);
        at = end + 1;
    }
    return parsed;
}

// The baseline each case changes. Four CPUs at their floors draw 2 · 10 + 2 · 200 = 420 mW, the
// GPU at 100 draws 50, the screen at 512 of 1024 draws half of 600, and the base adds 100: 870 mW
// in all. Values end in a newline, as sysfs gives them. /p2 has no related_cpus, so its CPUs have
// to come from affected_cpus.
std::map<std::string, std::string> atTheFloors() {
    return {
        {"/p0/scaling_governor", "schedutil\n"},
        {"/p0/scaling_min_freq", "300000\n"},
        {"/p0/scaling_max_freq", "900000\n"},
        {"/p0/related_cpus", "0 1\n"},
        {"/p0/affected_cpus", "0 1\n"},
        {"/p2/scaling_governor", "schedutil\n"},
        {"/p2/scaling_min_freq", "1000000\n"},
        {"/p2/scaling_max_freq", "2000000\n"},
        {"/p2/affected_cpus", "2 3\n"},
        {"/sys/devices/system/cpu/cpu1/online", "1\n"},
        {"/sys/devices/system/cpu/cpu2/online", "1\n"},
        {"/sys/devices/system/cpu/cpu3/online", "1\n"},
        {"/gpu/governor", "simple_ondemand\n"},
        {"/gpu/min_freq", "100\n"},
        {"/gpu/max_freq", "400\n"},
        {"/bl/brightness", "512\n"},
        {"/bl/max_brightness", "1024\n"},
        {"/bl/bl_power", "0\n"},
    };
}

// The base has no column, since it is 100 mW in this model whatever the files say.
struct DrawCase {
    const char* name;
    std::map<std::string, std::string> changed;  // over atTheFloors(); "" removes the file
    double cpusMw, gpuMw, screenMw;
};
void PrintTo(const DrawCase& row, std::ostream* os) { *os << row.name; }

class PowerInForce : public testing::TestWithParam<DrawCase> {};

// The floor, scaling_min_freq, sets a policy's state unless the governor is performance, which
// takes the ceiling. For /p0 a floor of 450000 falls between states and draws the 30 mW of 600000,
// for each of its two CPUs. A floor above the table, 2500000 for /p2, draws the top state's 500.
TEST_P(PowerInForce, IsTheSumOfWhatIsInForce) {
    const DrawCase& c = GetParam();
    std::map<std::string, std::string> files = atTheFloors();
    // An empty value has to remove the file, not leave an empty one, so that a case can describe a
    // phone without it.
    for (const auto& [path, value] : c.changed) {
        if (value.empty())
            files.erase(path);
        else
            files[path] = value;
    }
    // A missing file reads as an empty string. The model must take that as online for cpu0, which
    // has no online file, but as off for a screen without a brightness.
    PowerDraw draw = powerInForce(model(), [&files](const std::string& path) {
        auto it = files.find(path);
        return it == files.end() ? std::string() : it->second;
    });
    // An offline CPU is left out one at a time: cpu3 down makes /p2 draw 200 instead of 400. Where
    // related_cpus exists it decides which CPUs belong to the policy, so cpu1 still counts after
    // affected_cpus has dropped it.
    EXPECT_DOUBLE_EQ(draw.cpusMw, c.cpusMw);
    // The GPU follows the same rule as the CPUs, but its power counts once: a floor of 250 draws
    // the 300 mW of state 400.
    EXPECT_DOUBLE_EQ(draw.gpuMw, c.gpuMw);
    // The screen's power scales with brightness over max_brightness. Any blanking value in
    // bl_power other than 0, such as 4, brings it to zero whatever the brightness.
    EXPECT_DOUBLE_EQ(draw.screenMw, c.screenMw);
    EXPECT_DOUBLE_EQ(draw.baseMw, 100);
    EXPECT_DOUBLE_EQ(draw.totalMw(), 100 + c.cpusMw + c.gpuMw + c.screenMw);
}

// Documentation/power/energy-model.rst: a perf state per frequency, its power
// drawn by each CPU of the domain; em_pd_get_efficient_state picks the lowest
// state at or above a frequency.
INSTANTIATE_TEST_SUITE_P(
    States, PowerInForce,
    testing::ValuesIn(std::vector<DrawCase>{
        {"EachOnlineCpuAtItsPolicysFloor", {}, 2 * 10 + 2 * 200, 50, 300},
        {"AFloorBetweenStatesDrawsTheStateAbove", {{"/p0/scaling_min_freq", "450000\n"}}, 2 * 30 + 2 * 200, 50, 300},
        {"AFloorOnAStateDrawsThatState", {{"/p0/scaling_min_freq", "600000\n"}}, 2 * 30 + 2 * 200, 50, 300},
        {"AFloorPastTheTableDrawsItsTop", {{"/p2/scaling_min_freq", "2500000\n"}}, 2 * 10 + 2 * 500, 50, 300},
        {"ThePerformanceGovernorRunsAtTheCeiling",
         {{"/p2/scaling_governor", "performance\n"}},
         2 * 10 + 2 * 500,
         50,
         300},
        {"PowersaveStaysAtTheFloor", {{"/p2/scaling_governor", "powersave\n"}}, 2 * 10 + 2 * 200, 50, 300},
        {"AnOfflineCpuDrawsNothing", {{"/sys/devices/system/cpu/cpu3/online", "0\n"}}, 2 * 10 + 200, 50, 300},
        {"APolicyWithEveryCpuOffline",
         {{"/sys/devices/system/cpu/cpu2/online", "0\n"}, {"/sys/devices/system/cpu/cpu3/online", "0\n"}},
         2 * 10,
         50,
         300},
        {"RelatedCpusCountTheCpusAffectedCpusLeaveOut", {{"/p0/affected_cpus", "0\n"}}, 2 * 10 + 2 * 200, 50, 300},
        {"TheGpuAtAHigherFloor", {{"/gpu/min_freq", "250\n"}}, 2 * 10 + 2 * 200, 300, 300},
        {"TheGpuUnderPerformance", {{"/gpu/governor", "performance\n"}}, 2 * 10 + 2 * 200, 300, 300},
        {"TheScreenAtFullBrightness", {{"/bl/brightness", "1024\n"}}, 2 * 10 + 2 * 200, 50, 600},
        // Documentation/ABI/stable/sysfs-class-backlight: bl_power 0 is FB_BLANK_UNBLANK.
        {"TheScreenBlankedByBlPower", {{"/bl/bl_power", "4\n"}}, 2 * 10 + 2 * 200, 50, 0},
        {"TheScreenAtBrightnessZero", {{"/bl/brightness", "0\n"}}, 2 * 10 + 2 * 200, 50, 0},
        {"AScreenWithoutABrightnessIsOff", {{"/bl/brightness", ""}}, 2 * 10 + 2 * 200, 50, 0},
    }),
    [](const testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

TEST(PowerInForce, OnADescriptionFollowsItsLinks) {
    // The "\\n" inside a value is an escape that the description's parser turns into the file's
    // newline, while the plain "\n" ends the description's line. The brightness files exist just
    // at the link's target, so the path on the power line finds them only if the link is followed.
    description::Device device = parseDevice(
        "file /sys/devices/system/cpu/cpufreq/policy0/scaling_governor schedutil\\n\n"
        "file /sys/devices/system/cpu/cpufreq/policy0/scaling_min_freq 600000\\n\n"
        "file /sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq 900000\\n\n"
        "file /sys/devices/system/cpu/cpufreq/policy0/affected_cpus 0 1\\n\n"
        "file /sys/devices/system/cpu/cpu1/online 0\\n\n"
        "link /sys/class/backlight/panel ../../devices/platform/panel/backlight/panel\n"
        "file /sys/devices/platform/panel/backlight/panel/brightness 255\\n\n"
        "file /sys/devices/platform/panel/backlight/panel/max_brightness 255\\n\n"
        "energy /sys/devices/system/cpu/cpufreq/policy0 300000:10 600000:30\n"
        "power screen /sys/class/backlight/panel 500\n"
        "power base 200\n",
        "linked");
    // cpu0 at 600000 draws 30, the panel at 255 of 255 its full 500, and the base 200: 730 mW.
    // With cpu1 counted it would be 760.
    EXPECT_DOUBLE_EQ(powerInForce(device).totalMw(), 30 + 500 + 200) << "cpu1 offline, the screen through its link";
}

// What leaves the battery in an hour's hundredth, at 4 V.
struct FlowCase {
    // Each row starts from the same counter, 1000000, and lets 36 s pass. The counter is charge or
    // energy depending on the convention, so the same power moves it by different amounts.
    const char* name;
    Convention convention;
    bool charging;
    double counterAfter;   // from 1000000 µAh (or µWh)
    long long currentUa;   // current_now, where the battery has one
    std::string powerNow;  // power_now, where it has one
};
void PrintTo(const FlowCase& row, std::ostream* os) { *os << row.name; }

class BatteryFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(BatteryFlow, CountsAndShowsItWithTheConventionsSign) {
    const FlowCase& c = GetParam();
    // The charger gives 2000 mW.
    Battery battery{"/b", c.convention, 2000};
    // The state is the counter, the voltage in µV, the power leaving the battery in mW and whether
    // it charges. On the charger that power is negative and is the charger's full 2000 mW: the
    // phone's own 1000 is not taken off. At 4 V this is 500 mA, or 5000 µAh gained in 36 s.
    BatteryState state{1000000, 4000000, batteryOutMw(battery, 1000, c.charging), c.charging};
    advanceBattery(state, c.convention, 36);
    EXPECT_NEAR(state.counter, c.counterAfter, 1e-6);
    // This battery counts energy, so the voltage plays no part: charging with 2000 mW for 36 s
    // adds 20000 µWh. Its power_now has no sign, 2000000 while charging, and the direction shows
    // in status alone.
    if (c.convention == Convention::AcpiMw) {
        // The last argument is what the file itself holds. The model's figure must replace this
        // "0\n".
        EXPECT_EQ(batteryShows(c.convention, state, "power_now", "0\n"), c.powerNow);
        EXPECT_EQ(batteryShows(c.convention, state, "energy_now", "0\n"),
                  std::to_string(static_cast<long long>(c.counterAfter)) + "\n");
        // Each convention models its own files and leaves the other's alone, so a battery in mW
        // gets no made-up current.
        EXPECT_FALSE(isModelledFile(c.convention, "current_now"));
        EXPECT_FALSE(isModelledFile(c.convention, "charge_counter"));
    } else {
        // The sign is the convention's, not the flow's: 250 mA leaving the battery reads -250000
        // under Negative and 250000 under Positive. The counter moves the same way for both.
        EXPECT_EQ(currentNowUa(state, c.convention), c.currentUa);
        EXPECT_EQ(batteryShows(c.convention, state, "current_now", "0\n"), std::to_string(c.currentUa) + "\n");
        EXPECT_EQ(batteryShows(c.convention, state, "charge_counter", "0\n"),
                  std::to_string(static_cast<long long>(c.counterAfter)) + "\n");
        EXPECT_FALSE(isModelledFile(c.convention, "power_now"));
    }
    // The file says Discharging in every row, so the charging rows show that the state overrides
    // it.
    EXPECT_EQ(batteryShows(c.convention, state, "status", "Discharging\n"),
              c.charging ? "Charging\n" : "Discharging\n");
    EXPECT_EQ(batteryShows(c.convention, state, "capacity", "76\n"), "76\n") << "the model leaves it";
}

// Documentation/ABI/testing/sysfs-class-power: current_now in µA, negative
// while discharging; charge_counter in µAh. Many phones' gauges give the
// current the other sign. drivers/acpi/battery.c (a battery reporting in mW):
// power_now in µW, the rate as a magnitude, energy_now in µWh.
INSTANTIATE_TEST_SUITE_P(Conventions, BatteryFlow,
                         testing::ValuesIn(std::vector<FlowCase>{
                             // 1000 mW at 4 V is 250 mA: 2500 µAh in 36 s.
                             {"NegativeDischarging", Convention::Negative, false, 997500, -250000, ""},
                             {"NegativeCharging", Convention::Negative, true, 1005000, 500000, ""},
                             {"PositiveDischarging", Convention::Positive, false, 997500, 250000, ""},
                             {"PositiveCharging", Convention::Positive, true, 1005000, -500000, ""},
                             // 1000 mW for 36 s is 10000 µWh.
                             {"AcpiDischarging", Convention::AcpiMw, false, 990000, 0, "1000000\n"},
                             {"AcpiCharging", Convention::AcpiMw, true, 1020000, 0, "2000000\n"},
                         }),
                         [](const testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

TEST(BatteryFlow, NeverCountsBelowEmptyAndTakesANominalVoltageWithoutOne) {
    // A charge of 100 µAh, no voltage, and 3850 mW going out. Dividing by the zero voltage would
    // give no usable current, so a nominal one takes its place.
    BatteryState state{100, 0, 3850, false};
    EXPECT_EQ(currentNowUa(state, Convention::Positive), 1000000) << "3850 mW at the nominal 3.85 V";
    // An hour at 1000 mA would take 1000000 µAh from a counter that holds 100. It has to stop at 0
    // and not turn negative.
    advanceBattery(state, Convention::Positive, 3600);
    EXPECT_EQ(state.counter, 0);
}

TEST(BatteryFlow, AStatusOfAnotherWordStays) {
    // The state says charging, yet just the words Charging and Discharging follow it. "Full" and
    // "Not charging" are passed through, because the model has nothing to say about them.
    BatteryState charging{0, 4000000, -1000, true};
    EXPECT_EQ(batteryShows(Convention::Negative, charging, "status", "Full\n"), "Full\n");
    EXPECT_EQ(batteryShows(Convention::Negative, charging, "status", "Not charging\n"), "Not charging\n");
    EXPECT_EQ(batteryShows(Convention::Negative, charging, "status", "Discharging\n"), "Charging\n");
}

TEST(Chargers, AreTheOtherSuppliesAndOneOnlineCharges) {
    // The type file decides: both supplies of type Battery, the phone's and the pen's, are left
    // out. AC is a link, and its type and online files exist just at the target.
    description::Device device = parseDevice(
        "file /sys/class/power_supply/battery/type Battery\\n\n"
        "file /sys/class/power_supply/pen/type Battery\\n\n"
        "file /sys/class/power_supply/usb/type USB\\n\n"
        "file /sys/class/power_supply/usb/online 0\\n\n"
        "link /sys/class/power_supply/AC ../../devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\n"
        "file /sys/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC/type Mains\\n\n"
        "file /sys/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC/online 0\\n\n"
        "battery /sys/class/power_supply/battery negative 5000\n",
        "supplies");
    std::vector<std::string> chargers = chargersOf(device);
    // AC is listed by its resolved path, but its place follows the names under power_supply, where
    // "AC" sorts before "usb". Neither the resolved paths nor the order of the description's lines
    // would put it first.
    EXPECT_EQ(chargers, (std::vector<std::string>{"/sys/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC",
                                                  "/sys/class/power_supply/usb"}))
        << "a stylus's battery charges nothing";
    std::map<std::string, std::string> online{{"/sys/class/power_supply/usb/online", "0\n"}};
    // The contains test keeps operator[] from adding an empty entry for a path not in the map.
    // AC's online file is such a path: it reads as empty and must not count as online.
    auto read = [&online](const std::string& path) { return online.contains(path) ? online[path] : std::string(); };
    EXPECT_FALSE(chargerOnline(chargers, read));
    // healthd counts any non-zero online: 2 is "Online Programmable" (USB PD PPS).
    online["/sys/class/power_supply/usb/online"] = "2\n";
    EXPECT_TRUE(chargerOnline(chargers, read));
}

TEST(PowerLines, ReadBackTheSameModel) {
    // The folders come first because a power line that names a path the description does not have
    // is refused.
    description::Device device =
        parseDevice("dir /p0\ndir /p2\ndir /gpu\ndir /bl\ndir /sys/class/power_supply/BAT0\n" +
                        std::string(modelLines) + "battery /sys/class/power_supply/BAT0 acpi-mw 24000\n",
                    "model");
    // Fatal, because the next check indexes cpus[1].
    ASSERT_EQ(device.power.cpus.size(), 2u);
    EXPECT_EQ(device.power.cpus[1].states, (std::vector<description::PerfState>{{1000000, 200}, {2000000, 500}}));
    EXPECT_EQ(device.power.gpu->path, "/gpu");
    EXPECT_EQ(device.power.screenMw, 600u);
    EXPECT_EQ(device.power.baseMw, 100u);
    EXPECT_EQ(device.power.battery, (Battery{"/sys/class/power_supply/BAT0", Convention::AcpiMw, 24000}));
    // Writing the device out and parsing it again must give an equal model, so whatever the parser
    // takes in, the formatter has to write in full.
    EXPECT_EQ(parseDevice(formatDevice(device), "again").power, device.power);
}

TEST(PowerLines, RefuseWhatNoModelCanMean) {
    // Both folders exist, so the rows that use them fail for their own mistake and not for a
    // missing path. The last two rows name paths that are absent on purpose.
    const std::string folders = "dir /p0\ndir /b\n";
    // Frequencies must rise strictly: 600000 before 300000 is refused, and so is 300000 twice. A
    // policy may have one energy line and a device one battery. Paths must be absolute, numbers
    // may not be negative, and a keyword, part or convention that is unknown is an error, not a
    // line to skip.
    for (const char* line :
         {"energy /p0\n", "energy /p0 300000\n", "energy /p0 300000:x\n", "energy /p0 600000:10 300000:5\n",
          "energy /p0 300000:5 300000:6\n", "energy p0 300000:5\n", "energy /p0 1:1\nenergy /p0 2:2\n", "power base\n",
          "power base -3\n", "power fan 10\n", "power screen /p0\n", "power gpu /p0\n", "battery /b sideways 10\n",
          "battery /b negative\n", "battery /b negative 1\nbattery /b positive 1\n", "energy /missing 1:1\n",
          "battery /p0/none negative 1\n"})
        EXPECT_THROW(parseDevice(folders + line, "d"), std::runtime_error) << line;
}

}  // namespace
}  // namespace sandbox
