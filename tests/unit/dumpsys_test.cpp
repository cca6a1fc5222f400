// What quarry reads from Android's own services' dumps: the built-in
// display's refresh rates from `dumpsys display` and the power manager's
// wakefulness from `dumpsys power`, on dumps shaped as the platform prints
// them across releases.
#include "dumpsys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quarry::displayRatesIn;
using quarry::interactiveIn;
using namespace std::string_literals;

// DisplayManagerService.dumpInternal (frameworks/base services/core/java/com/
// android/server/display/DisplayManagerService.java) prints each display
// device as DisplayDeviceInfo.toString, one line, its modes as
// Display.Mode.toString (core/java/android/view/Display.java) lists them:
// "{id=1, width=1080, height=2400, fps=60.000004}" on Android 6 to 10, with
// alternativeRefreshRates from 11, supportedHdrTypes from 12, vsync and
// synthetic from 15. The rate is a Java float: 60.000004, 120.00001, 59.94006.
// The panel is type INTERNAL (Display.typeToString; BUILT_IN before 10).
std::string device(const std::string& type, const std::string& modes, const std::string& name = "Built-in Screen") {
    return "  DisplayDeviceInfo{\"" + name + "\": uniqueId=\"local:4619827259835644672\", 1080 x 2400, modeId 1, " +
           "renderFrameRate 60.000004, defaultModeId 1, userPreferredModeId -1, supportedModes [" + modes +
           "], colorMode 0, supportedColorModes [0, 7, 9], hdrCapabilities HdrCapabilities{mSupportedHdrTypes=[2, 3, "
           "4], mMaxLuminance=500.0, mMaxAverageLuminance=500.0, mMinLuminance=0.0}, density 420, 409.432 x 411.891 "
           "dpi, appVsyncOff 1000000, presDeadline 15666666, touch INTERNAL, rotation 0, type " +
           type + ", address {port=129, model=0x401cec6a7a2b7b}, state ON, committedState ON, FLAG_SECURE}\n";
}
std::string mode15(int id, int width, int height, const std::string& fps, const std::string& synthetic = "false",
                   const std::string& vsync = "") {
    return "{id=" + std::to_string(id) + ", width=" + std::to_string(width) + ", height=" + std::to_string(height) +
           ", fps=" + fps + ", vsync=" + (vsync.empty() ? fps : vsync) + ", synthetic=" + synthetic +
           ", alternativeRefreshRates=[90.0, 120.00001], supportedHdrTypes=[2, 3, 4]}";
}
std::string dump(const std::string& devices, int count = 1) {
    return "DISPLAY MANAGER (dumpsys display)\n  mSafeMode=false\n  mPendingTraversal=false\n\nDisplay Adapters: "
           "size=1\n  LocalDisplayAdapter\n\nDisplay Devices: size=" +
           std::to_string(count) + "\n" + devices +
           "    mAdapter=LocalDisplayAdapter\n    mSupportedModes=\n      DisplayModeRecord{mMode={id=7, width=720, "
           "height=1600, fps=30.0}}\n\nLogical Displays: size=1\n  Display 0:\n    mBaseDisplayInfo=DisplayInfo{"
           "\"Built-in Screen\", displayId 0, real 1080 x 2400, mode 1, defaultMode 1, modes [{id=9, width=1080, "
           "height=2400, fps=144.0}], type INTERNAL, state ON}\n";
}

// A dump cut by the read's limit inside the second mode ("...fps=120").
std::string cutInTheSecondMode() {
    std::string whole =
        dump(device("INTERNAL", mode15(1, 1080, 2400, "90.0") + ", " + mode15(2, 1080, 2400, "120.00001")));
    return whole.substr(0, whole.find("fps=120.00001") + 7);
}

struct DisplayCase {
    const char* name;
    std::string dump;
    std::vector<int> rates;
};
void PrintTo(const DisplayCase& row, std::ostream* os) { *os << row.name; }
class DisplayDump : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayDump, GivesTheBuiltInDisplaysWholeRates) { EXPECT_EQ(displayRatesIn(GetParam().dump), GetParam().rates); }

INSTANTIATE_TEST_SUITE_P(
    Samples, DisplayDump,
    testing::ValuesIn(std::vector<DisplayCase>{
        {.name = "Android15SeveralModes",
         .dump = dump(device("INTERNAL", mode15(1, 1080, 2400, "60.000004") + ", " + mode15(2, 1080, 2400, "90.0") +
                                             ", " + mode15(3, 1080, 2400, "120.00001"))),
         .rates = {60, 90, 120}},
        {.name = "Android11WithAlternatives",
         .dump = dump(device("INTERNAL",
                             "{id=1, width=1080, height=2340, fps=120.00001, alternativeRefreshRates=[60.000004]}, "
                             "{id=2, width=1080, height=2340, fps=60.000004, alternativeRefreshRates=[120.00001]}")),
         .rates = {60, 120}},
        {.name = "Android9BuiltIn",
         .dump = dump(device("BUILT_IN", "{id=1, width=1440, height=2560, fps=60.0}")),
         .rates = {60}},
        // A QHD+ panel offers every rate at both resolutions.
        {.name = "DuplicateRatesAtTwoResolutions",
         .dump = dump(device("INTERNAL",
                             mode15(1, 1440, 3200, "60.000004") + ", " + mode15(2, 1440, 3200, "120.00001") + ", " +
                                 mode15(3, 1080, 2400, "120.00001") + ", " + mode15(4, 1080, 2400, "60.000004"))),
         .rates = {60, 120}},
        {.name = "FloatsRoundedToTheNearestRate",
         .dump = dump(device("INTERNAL", mode15(1, 1080, 2400, "59.94006") + ", " + mode15(2, 1080, 2400, "47.952") +
                                             ", " + mode15(3, 1080, 2400, "143.99998") + ", " +
                                             mode15(4, 1080, 2400, "30.000002"))),
         .rates = {30, 48, 60, 144}},
        // Android 15's synthetic modes are render rates of a real mode (vsync 120).
        {.name = "SyntheticModesLeftOut",
         .dump = dump(device("INTERNAL", mode15(1, 1080, 2400, "120.00001") + ", " +
                                             mode15(2, 1080, 2400, "60.000004", "true", "120.00001") + ", " +
                                             mode15(3, 1080, 2400, "40.0", "true", "120.00001"))),
         .rates = {120}},
        {.name = "AnExternalMonitorListedFirst",
         .dump = dump(device("EXTERNAL", mode15(1, 1920, 1080, "75.0") + ", " + mode15(2, 1920, 1080, "30.0"),
                             "HDMI Screen") +
                          device("INTERNAL", mode15(1, 1080, 2400, "60.000004")),
                      2),
         .rates = {60}},
        // A foldable's two panels: the first built-in one is the display's.
        {.name = "TwoBuiltInPanels",
         .dump = dump(device("INTERNAL",
                             mode15(1, 1812, 2176, "60.000004") + ", " + mode15(2, 1812, 2176, "120.00001")) +
                          device("INTERNAL", mode15(1, 1080, 2092, "90.0"), "Outer Screen"),
                      2),
         .rates = {60, 120}},
        {.name = "OnlyAnOverlayDisplay",
         .dump = dump(device("OVERLAY", mode15(1, 720, 480, "60.0"), "Overlay #1")),
         .rates = {}},
        {.name = "NoDisplayDevice",
         .dump = "DISPLAY MANAGER (dumpsys display)\n  mSafeMode=false\n\nDisplay Adapters: size=1\n  "
                 "LocalDisplayAdapter\n\nDisplay Devices: size=0\n\nLogical Displays: size=0\n",
         .rates = {}},
        {.name = "Nothing", .dump = "", .rates = {}},
        {.name = "PermissionDenial",
         .dump = "Permission Denial: can't dump DisplayManager from from pid=4242, uid=2000\n",
         .rates = {}},
        {.name = "Garbage",
         .dump = "\x01\x02supportedModes [{fps=60}]\nDisplayDeviceInfo{ type INTERNAL\n\xff\xfe\0{id=1, fps=60.0}"s,
         .rates = {}},
        // Cut inside the second mode by the read's limit: the whole first one counts.
        // Its type comes after the modes: a line cut in them names no built-in display.
        {.name = "CutShortInAMode", .dump = cutInTheSecondMode(), .rates = {}},
        {.name = "RatesThatAreNoRates",
         .dump = dump(device("INTERNAL", mode15(1, 1080, 2400, "NaN") + ", " + mode15(2, 1080, 2400, "Infinity") +
                                             ", " + mode15(3, 1080, 2400, "-60.0") + ", " +
                                             mode15(4, 1080, 2400, "0.0") + ", " + mode15(5, 1080, 2400, "60Hz") +
                                             ", " + mode15(6, 1080, 2400, "99999.0") + ", " +
                                             mode15(7, 1080, 2400, "90.0"))),
         .rates = {90}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// PowerManagerService.dumpInternal (frameworks/base services/core/java/com/
// android/server/power/PowerManagerService.java) prints the wakefulness as
// PowerManagerInternal.wakefulnessToString names it (Asleep, Awake, Dreaming,
// Dozing, else the number); isInteractive is Awake or Dreaming.
std::string powerDump(const std::string& state) {
    return "POWER MANAGER (dumpsys power)\n\nPower Manager State:\n  mDirty=0x0\n" + state +
           "  mIsPowered=false\n  mStayOn=false\n  mBootCompleted=true\n\nWake Locks: size=0\n\nDisplay Power: "
           "state=ON\n";
}

struct PowerCase {
    const char* name;
    std::string dump;
    std::optional<bool> interactive;
};
void PrintTo(const PowerCase& row, std::ostream* os) { *os << row.name; }
class PowerDump : public testing::TestWithParam<PowerCase> {};

TEST_P(PowerDump, NamesTheWakefulness) { EXPECT_EQ(interactiveIn(GetParam().dump), GetParam().interactive); }

INSTANTIATE_TEST_SUITE_P(
    Samples, PowerDump,
    testing::ValuesIn(std::vector<PowerCase>{
        {.name = "Awake",
         .dump = powerDump("  mWakefulness=Awake\n  mWakefulnessChanging=false\n"),
         .interactive = true},
        {.name = "Dreaming", .dump = powerDump("  mWakefulness=Dreaming\n"), .interactive = true},
        // An always-on display: the panel lit at a doze brightness, the phone not interactive.
        {.name = "Dozing",
         .dump = powerDump("  mWakefulness=Dozing\n  mWakefulnessChanging=true\n"),
         .interactive = false},
        {.name = "Asleep", .dump = powerDump("  mWakefulness=Asleep\n"), .interactive = false},
        {.name = "CarriageReturns", .dump = powerDump("  mWakefulness=Asleep\r\n"), .interactive = false},
        // The global wakefulness comes first; a later line is another section's.
        {.name = "TheFirstLineCounts",
         .dump = powerDump("  mWakefulness=Dozing\n") + "Power Group 1:\n  mWakefulness=Awake\n",
         .interactive = false},
        {.name = "AnUnknownNumber", .dump = powerDump("  mWakefulness=4\n"), .interactive = std::nullopt},
        {.name = "OnlyTheChangingFlag",
         .dump = powerDump("  mWakefulnessChanging=true\n"),
         .interactive = std::nullopt},
        {.name = "Nothing", .dump = "", .interactive = std::nullopt},
        {.name = "PermissionDenial",
         .dump = "Permission Denial: can't dump PowerManager from from pid=4242, uid=2000\n",
         .interactive = std::nullopt},
        {.name = "Garbage",
         .dump = "mWakefulness\0=Awake\nxmWakefulness=Awake\nmWakefulness Awake\n\xff"s,
         .interactive = std::nullopt},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
