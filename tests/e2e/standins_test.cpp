// The sandbox's setprop, getprop, settings, service and dumpsys answer a shell as
// Android's own tools do: the same output, messages and exit statuses, each
// case modelled on the tool's source, named beside it.
#include "run_tool.hpp"

namespace e2e {
namespace {

// One script and everything it must leave behind. Rows use designated initializers, so a row that
// leaves out err or status still checks for an empty standard error and an exit status of 0.
struct StandInCase {
    const char* name;
    // The commands of one script share one device, so a later getprop or settings get sees what an
    // earlier command of the same row changed.
    const char* script;  // run by the device's shell
    // Has no default: left out, it would be a null pointer in the comparison, so rows that expect
    // no output spell out "".
    const char* out;
    const char* err = "";
    // A command before the last shows its status only through the text of echo $?.
    // SetpropOfASetReadOnlyPropertyFails thus prints 1 for the refused setprop and still ends with
    // 0, the status of its closing getprop. Behind a pipe it is the status of head that counts.
    int status = 0;  // of the script's last command
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StandInCase; a failure then shows the row's name instead of the struct's raw bytes.
void PrintTo(const StandInCase& row, std::ostream* os) { *os << row.name; }

// Properties and settings the cases meet.
sandbox::Device standInDevice() {
    sandbox::Device device = e2e::device("bare");
    device.prop("ro.product.device", "sunfish").prop("persist.sys.x", "1").prop("debug.empty", "");
    device.settings["global/window_animation_scale"] = "1.0";
    device.settings["global/adb_enabled"] = "1";
    device.services["display/modes"] = "1080x2400@60.000004 1080x2400@120.00001";
    return device;
}

class StandIns : public SandboxParamTest<StandInCase> {};

TEST_P(StandIns, AnswerAsAndroidsToolsDo) {
    const StandInCase& c = GetParam();
    // dash takes the place of the tool under test, and the whole script is a single argument after
    // -c, so quotes, pipes and $(...) are interpreted by dash inside the sandbox.
    sandbox::RunOptions options = tool("/usr/bin/dash", {"-c", c.script});
    // dash is a program of the host itself, so it must start directly and not through an emulator
    // meant for builds of another architecture.
    options.emulator.clear();
    // The device is built anew for each row, so a setprop or settings delete in one row can't show
    // in another.
    sandbox::RunResult result = runOn(standInDevice(), options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // An exit status keeps eight bits only, which is why a tool ending with -1 would read as 255
    // here.
    EXPECT_EQ(result.exitStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Android, StandIns,
    ::testing::Values(
        // system/core/toolbox/getprop.cpp: every property sorted by name, "[name]: [value]".
        StandInCase{.name = "GetpropListsEveryPropertySorted",
                    .script = "getprop",
                    .out = "[debug.empty]: []\n[persist.sys.x]: [1]\n[ro.product.device]: [sunfish]\n"},
        // The default stands for an unset or empty property (android-base GetProperty).
        StandInCase{.name = "GetpropTakesADefault",
                    .script = "getprop never.set none; getprop debug.empty none; getprop persist.sys.x none",
                    .out = "none\nnone\n1\n"},
        StandInCase{.name = "GetpropUnsetIsAnEmptyLine", .script = "getprop never.set", .out = "\n"},
        StandInCase{.name = "GetpropAtMostTwoArguments",
                    .script = "getprop a b c",
                    .out = "",
                    .err = "getprop: Max 2 arguments (see \"getprop --help\")\n",
                    .status = 255},
        // system/core/toolbox/setprop.cpp, and init refusing a ro.* property already set
        // (system/core/init/property_service.cpp).
        StandInCase{.name = "SetpropOfASetReadOnlyPropertyFails",
                    .script = "setprop ro.product.device other; echo $?; getprop ro.product.device",
                    .out = "1\nsunfish\n",
                    .err = "Failed to set property 'ro.product.device' to 'other'.\nSee dmesg for error reason.\n"},
        StandInCase{.name = "SetpropSetsAReadOnlyPropertyOnce",
                    .script = "setprop ro.boot.new 1; setprop ro.boot.new 2; echo $?; getprop ro.boot.new",
                    .out = "1\n1\n",
                    .err = "Failed to set property 'ro.boot.new' to '2'.\nSee dmesg for error reason.\n"},
        StandInCase{.name = "SetpropChangesAnyOther",
                    .script = "setprop persist.sys.x 2; getprop persist.sys.x; setprop persist.sys.x ''; getprop",
                    .out = "2\n[debug.empty]: []\n[persist.sys.x]: []\n[ro.product.device]: [sunfish]\n"},
        StandInCase{.name = "SetpropUsage",
                    .script = "setprop only.name",
                    .out = "usage: setprop NAME VALUE\n\nSets an Android system property.\n",
                    .status = 1},
        StandInCase{.name = "SetpropNameEndsInADot",
                    .script = "setprop persist.sys. 1",
                    .out = "",
                    .err = "Property names must not start or end with a '.'\n",
                    .status = 1},
        StandInCase{.name = "SetpropTwoDots",
                    .script = "setprop persist..x 1",
                    .out = "",
                    .err = "'..' is not allowed in a property name\n",
                    .status = 1},
        StandInCase{.name = "SetpropInvalidCharacter",
                    .script = "setprop 'persist.a b' 1",
                    .out = "",
                    .err = "Invalid character ' ' in name 'persist.a b'\n",
                    .status = 1},
        StandInCase{
            .name = "SetpropValueTooLong",
            .script = "setprop persist.sys.x $(printf '%92s' '' | tr ' ' v)",
            .out = "",
            .err =
                "Value 'vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv' "
                "is too long, 92 bytes vs a max of 92\n",
            .status = 1},
        // frameworks/base SettingsProvider SettingsService: println of a missing value is "null".
        StandInCase{
            .name = "SettingsGetOfAnUnsetKeyIsNull", .script = "settings get secure never_set", .out = "null\n"},
        StandInCase{.name = "SettingsNamespaceAndVerbInAnyCase",
                    .script = "settings PUT Global k 0.5; settings get global k",
                    .out = "0.5\n"},
        StandInCase{.name = "SettingsListSorted",
                    .script = "settings list global",
                    .out = "adb_enabled=1\nwindow_animation_scale=1.0\n"},
        StandInCase{.name = "SettingsDeleteCountsRows",
                    .script = "settings delete global adb_enabled; settings delete global adb_enabled",
                    .out = "Deleted 1 rows\nDeleted 0 rows\n"},
        StandInCase{.name = "SettingsInvalidNamespace",
                    .script = "settings get vendor k",
                    .out = "",
                    .err = "Invalid namespace 'vendor'\n",
                    .status = 255},
        StandInCase{.name = "SettingsInvalidCommand",
                    .script = "settings fetch global k",
                    .out = "",
                    .err = "Invalid command: fetch\n",
                    .status = 255},
        StandInCase{.name = "SettingsGetWithoutAKey",
                    .script = "settings get global",
                    .out = "",
                    .err = "Bad arguments\n",
                    .status = 255},
        StandInCase{.name = "SettingsGetTooManyArguments",
                    .script = "settings get global a b",
                    .out = "",
                    .err = "Too many arguments\n",
                    .status = 255},
        // frameworks/native cmds/service/service.cpp prints the reply with libbinder's
        // Parcel::print; SurfaceFlinger's onTransact writes none for its colour codes.
        StandInCase{.name = "ServiceCallWithoutAReply",
                    .script = "service call SurfaceFlinger 1022 f 1.0",
                    .out = "Result: Parcel(NULL)\n"},
        StandInCase{.name = "ServiceCallAnsweredWithAWord",
                    .script = "service call SurfaceFlinger 1033",
                    .out = "Result: Parcel(\t00000000    '....')\n"},
        StandInCase{.name = "ServiceCallOfAMissingService",
                    .script = "service call NoSuchService 1",
                    .out = "",
                    .err = "service: Service NoSuchService does not exist\n",
                    .status = 10},
        StandInCase{.name = "ServiceCallStillCallsAfterAMissingValue",
                    .script = "service call SurfaceFlinger 1008 i32 | head -2",
                    .out = "Result: Parcel(NULL)\nUsage: service [-h|-?]\n",
                    .err = "service: no integer supplied for 'i32'\n"},
        StandInCase{.name = "ServiceCheck",
                    .script = "service check SurfaceFlinger; service check nothing",
                    .out = "Service SurfaceFlinger: found\nService nothing: not found\n"},
        // frameworks/native cmds/dumpsys/dumpsys.cpp: one service's dump with no header.
        // DisplayManagerService's lists the display devices, LocalDisplayDevice's its
        // modes as DisplayModeRecords (Display.Mode.toString, the other rates of the same
        // size as the alternatives).
        StandInCase{.name = "DumpsysDisplayListsTheBuiltInDisplaysModes",
                    .script = "dumpsys display | grep -e '^Display Devices' -e DisplayModeRecord",
                    .out = "Display Devices: size=1\n"
                           "      DisplayModeRecord{mMode={id=1, width=1080, height=2400, fps=60.000004, "
                           "vsync=60.000004, synthetic=false, alternativeRefreshRates=[120.00001], "
                           "supportedHdrTypes=[]}}\n"
                           "      DisplayModeRecord{mMode={id=2, width=1080, height=2400, fps=120.00001, "
                           "vsync=120.00001, synthetic=false, alternativeRefreshRates=[60.000004], "
                           "supportedHdrTypes=[]}}\n"},
        // PowerManagerService's dump: the wakefulness (PowerManagerInternal.wakefulnessToString),
        // and the display's power following it (a doze state while dozing).
        StandInCase{.name = "DumpsysPowerNamesTheWakefulness",
                    .script = "dumpsys power | grep -e mWakefulness -e 'Display Power'",
                    .out = "  mWakefulness=Awake\n  mWakefulnessChanging=false\nDisplay Power: state=ON\n"},
        StandInCase{.name = "DumpsysWhileDozing",
                    .script = "printf Dozing > /.sandbox/services/power/wakefulness; dumpsys power | grep -e "
                              "mWakefulness= -e 'Display Power'; dumpsys display | grep -o ', state [A-Z]*' | head -1",
                    .out = "  mWakefulness=Dozing\nDisplay Power: state=DOZE\n, state DOZE\n"},
        StandInCase{.name = "DumpsysOfAServiceNotRunning",
                    .script = "dumpsys SurfaceFlinger; echo $?",
                    .out = "0\n",
                    .err = "Can't find service: SurfaceFlinger\n"},
        StandInCase{.name = "DumpsysListsTheRunningServices",
                    .script = "dumpsys -l",
                    .out = "Currently running services:\n  display\n  power\n"},
        StandInCase{.name = "DumpsysOfEveryService",
                    .script = "dumpsys | grep -e 'DUMP OF' -e MANAGER",
                    .out = "DUMP OF SERVICE display:\nDISPLAY MANAGER (dumpsys display)\nDUMP OF SERVICE "
                           "power:\nPOWER MANAGER (dumpsys power)\n"}),
    [](const ::testing::TestParamInfo<StandInCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
