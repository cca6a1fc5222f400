// quarry measure on the simulated phones: its refusals, what it cannot
// measure, and what was in force coming back however it ends.
#include "json_value.hpp"
#include "power_model.hpp"
#include "run_tool.hpp"
#include "steps.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

using sandbox::Device;

const std::string home = "/data/Thornquarry";
const std::string q = "/data/Thornquarry/quarry";
// dirty_ratio tells the three profiles apart (game 10, daytoday 15, efficiency 30).
const std::string marker = "cat /proc/sys/vm/dirty_ratio";
const std::string hold = home + "/.run/measure_hold";

std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The Qualcomm phone on battery, with a skin zone (sysfs-class-thermal) and
// a package for --app.
Device qualcomm() {
    return device("qualcomm")
        .file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/quarry", hostFile(toolBinary("quarry")), 0755)
        .file(home + "/restore", hostFile(toolBinary("restore")), 0755)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n")
        .file("/data/system/packages.list", "com.example.game 10123 0 /data/user/0/com.example.game default none\n",
              0640)
        .file("/sys/class/thermal/thermal_zone20/type", "skin-therm\n", 0444)
        .file("/sys/class/thermal/thermal_zone20/temp", "33500\n", 0444);
}

// The same with a fuel gauge that shows no counters: healthd still reads
// `capacity`, `status` and `temp` (Documentation/ABI/testing/sysfs-class-power).
Device phone(const std::string& usbOnline = "0") {
    Device dev = qualcomm();
    dev.power.battery.reset();
    for (const char* file : {"charge_counter", "current_now", "voltage_now"})
        dev.remove(std::string("/sys/class/power_supply/battery/") + file);
    return dev.file("/sys/class/power_supply/battery/temp", "312\n", 0444)
        .file("/sys/class/power_supply/usb/online", usbOnline + "\n", 0444);
}

// Until the game profile is in force (round 1 starts with it), so that a
// signal reaches the measure in its window, however slow the lane.
// Its apply ends with its log line: from then on the measure waits in its
// settle or window, where a signal ends it at once. (While it waits for a
// program it starts, SIGINT is that program's, as with system().)
const std::string untilGame = "i=0; while ! grep -q 'measure: game applied by difference' " + home +
                              "/quarry.log 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done";

class MeasureTest : public SandboxTest {};

TEST_F(MeasureTest, RefusesBadWordsAChargerAndAnAppNotInstalledChangingNothing) {
    struct Refusal {
        std::string words;
        int status;
        std::string says;
    };
    const std::vector<Refusal> refusals{
        {"game", 2, "measure compares two or more profiles"},
        {"game game", 2, "measure names 'game' twice"},
        {"game efficiency --rounds 1", 2, "--rounds takes a whole number from 2 to 20, not '1'"},
        {"game efficiency --rounds 21", 2, "--rounds takes a whole number from 2 to 20, not '21'"},
        {"game efficiency --window 4", 2, "--window takes a whole number from 5 to 3600, not '4'"},
        {"game efficiency --settle 601", 2, "--settle takes a whole number from 0 to 600, not '601'"},
        {"game efficiency --window", 2, "--window needs a value"},
        {"game efficiency --app 'com.x;rm -rf /'", 2, "--app takes a package name"},
        {"game efficiency --fast", 2, "unknown option '--fast'"},
        {"game nosuch", 2, "unknown profile 'nosuch'"},
        {"game ../fps", 2, "unknown profile '../fps'"},
        {"game efficiency --app com.example.reader", 1, "com.example.reader is not an installed package"},
        {"show ../x", 2, "measure show takes a run's ID"},
    };
    std::vector<std::string> steps{marker};
    for (const Refusal& refusal : refusals) steps.push_back(q + " measure " + refusal.words);
    steps.push_back(marker + "; ls " + home + "/.run " + home + "/measure 2>&1");
    Steps run = runSteps(phone(), steps);
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        EXPECT_EQ(run.statuses[i + 1], refusals[i].status) << refusals[i].words << ": " << run.outputs[i + 1];
        EXPECT_NE(run.outputs[i + 1].find(refusals[i].says), std::string::npos)
            << refusals[i].words << ": " << run.outputs[i + 1];
    }
    EXPECT_NE(run.outputs.back().find("No such file"), std::string::npos)
        << "nothing was written: " << run.outputs.back();

    // healthd counts any non-zero `online` as a charger (BatteryMonitor).
    Steps charging = runSteps(phone("1"), {q + " measure game efficiency", marker});
    EXPECT_EQ(charging.statuses[0], 1);
    EXPECT_EQ(charging.outputs[0],
              "quarry: measure refused: a charger is online; unplug it, since the battery's counters measure a "
              "discharge\n");
    EXPECT_EQ(charging.outputs[1], run.outputs[0]) << "nothing was applied";
}

// A battery without counters: power is said not measured, the rest is, no
// verdict is claimed, and the profile in force before comes back.
TEST_F(MeasureTest, APhoneWithoutCountersSaysWhatItCannotMeasureAndPutsBackThePhone) {
    Steps run =
        runSteps(phone(), {q + " use daytoday",
                           "(" + q + " measure game efficiency --rounds 2 --window 5 --settle 0 --json 2>/dev/null)",
                           marker, "ls " + hold, q + " measure list --json",
                           "echo '{\"id\":\"2' > " + home + "/measure/20260101-000000.json; " + q + " measure list"});
    ASSERT_EQ(run.statuses[0], 0) << run.outputs[0];
    ASSERT_EQ(run.statuses[1], 0) << run.outputs[1];
    JsonValue result = JsonReader(run.outputs[1]).document();
    ASSERT_EQ(result["profiles"].items.size(), 2u);
    for (const JsonValue& profile : result["profiles"].items) {
        EXPECT_TRUE(profile["power_mw"]["mean"].isNull()) << profile["name"].text;
        EXPECT_EQ(profile["rounds"].number, 0) << profile["name"].text;
        EXPECT_NEAR(profile["battery_temp_c"]["mean"].number, 31.2, 1e-9) << profile["name"].text;
        EXPECT_NEAR(profile["zone_temp_c"]["max"].number, 33.5, 1e-9) << profile["name"].text;
    }
    ASSERT_EQ(result["verdicts"].items.size(), 1u);
    EXPECT_FALSE(result["verdicts"][0]["measured"].boolean);
    EXPECT_EQ(result["verdicts"][0]["text"].text, "game and efficiency: no difference measured in 2 rounds");
    ASSERT_FALSE(result["not_measured"].items.empty());
    EXPECT_EQ(result["not_measured"][0].text.rfind("power: the battery shows neither", 0), 0u);
    // The rounds rotate: game first, then efficiency first.
    std::vector<std::string> order;
    for (const JsonValue& window : result["windows"].items) order.push_back(window["profile"].text);
    EXPECT_EQ(order, (std::vector<std::string>{"game", "efficiency", "efficiency", "game"}));

    EXPECT_EQ(run.outputs[2], "15\n") << "daytoday is in force again";
    EXPECT_NE(run.statuses[3], 0) << "the hold is gone";
    JsonValue kept = JsonReader(run.outputs[4]).document();
    ASSERT_EQ(kept.items.size(), 1u) << run.outputs[4];
    EXPECT_EQ(kept[0]["id"].text, result["id"].text);
    EXPECT_FALSE(kept[0]["damaged"].boolean);
    EXPECT_EQ(run.statuses[5], 0) << "a damaged run is named, never fatal";
    EXPECT_NE(run.outputs[5].find("20260101-000000  damaged"), std::string::npos) << run.outputs[5];
    EXPECT_NE(run.outputs[5].find(result["id"].text + "  game efficiency  (done)"), std::string::npos)
        << run.outputs[5];
}

TEST_F(MeasureTest, AnInterruptedMeasurePutsBackWhatWasInForce) {
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        Steps run =
            runSteps(phone(), {q + " use daytoday",
                               "(" + q + " measure game efficiency --window 60 --settle 0 & p=$!; " + untilGame + "; " +
                                   q + " status --json; kill -" + signal + " $p; wait $p; echo exit=$?)",
                               marker, "ls " + hold});
        EXPECT_NE(run.outputs[1].find("\"measure\":{\"pid\":"), std::string::npos)
            << signal << ": the status names the running measure: " << run.outputs[1];
        EXPECT_NE(run.outputs[1].find("quarry: measure: interrupted; the 0 rounds done are kept"), std::string::npos)
            << signal << ": " << run.outputs[1];
        EXPECT_NE(run.outputs[1].find("exit=1"), std::string::npos) << signal << ": " << run.outputs[1];
        EXPECT_EQ(run.outputs[2], "15\n") << signal;
        EXPECT_NE(run.statuses[3], 0) << signal << ": the hold is gone";
    }
}

// SIGKILL leaves the hold behind; it names a process that is gone, so the
// next quarry command puts back what was in force.
TEST_F(MeasureTest, AKilledMeasuresHoldIsEndedByTheNextCommand) {
    Steps run = runSteps(phone(), {q + " use efficiency",
                                   "(" + q + " measure game daytoday --window 60 --settle 0 >/dev/null 2>&1 & p=$!; " +
                                       untilGame + "; kill -KILL $p; wait $p)",
                                   marker, "cat " + hold, q + " status >/dev/null", marker, "ls " + hold});
    EXPECT_EQ(run.outputs[2], "10\n") << "game was in force when it was killed";
    EXPECT_NE(run.outputs[3].find("in_force=efficiency"), std::string::npos) << run.outputs[3];
    EXPECT_EQ(run.outputs[5], "30\n") << "efficiency is back";
    EXPECT_NE(run.statuses[6], 0) << "the hold is gone";
}

// The simulated phone's battery drains at the power its model gives for what
// is in force (simulator/devices/README.md, "Power and battery"): the measure
// must find the model's difference between game and efficiency inside its own
// interval, whichever counter the battery keeps and whichever sign its
// current takes.
struct Convention {
    const char* name;
    std::string device;
    std::string powerFrom;  // the counter the windows rest on
};
void PrintTo(const Convention& row, std::ostream* os) { *os << row.name; }

class MeasureOnTheModel : public SandboxParamTest<Convention> {};

Device withTools(const std::string& name) {
    return device(name)
        .file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/quarry", hostFile(toolBinary("quarry")), 0755)
        .file(home + "/restore", hostFile(toolBinary("restore")), 0755)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
}

// What the model draws once `profiles` are put in force in turn, the rest of
// the phone as it was. A profile writes only what the phone offers, so what
// it leaves can be what the profile before it left: the Unisoc phone has no
// powersave governor, and efficiency after game keeps game's performance.
double modelledMw(const Device& dev, const std::vector<std::string>& profiles) {
    std::vector<std::string> steps;
    for (const std::string& profile : profiles) steps.push_back(q + " use " + profile);
    Steps run = runSteps(dev, steps);
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(run.statuses[i], 0) << steps[i] << ": " << run.outputs[i];
    return sandbox::powerInForce(sandbox::kernelView(run.result)).totalMw();
}

TEST_P(MeasureOnTheModel, FindsTheModelsDifferenceInsideItsInterval) {
    const Convention& row = GetParam();
    Device dev = withTools(row.device);
    // As the measure puts them: game, efficiency; then efficiency again and game.
    double game = modelledMw(dev, {"game"}), efficiency = modelledMw(dev, {"game", "efficiency"});
    ASSERT_EQ(modelledMw(dev, {"game", "efficiency", "game"}), game) << "both game windows draw the same";
    ASSERT_GT(std::fabs(game - efficiency), 100) << "the model tells the two apart on " << row.device;
    Steps run =
        runSteps(dev, {"(" + q + " measure game efficiency --rounds 2 --window 5 --settle 0 --json 2>/dev/null)"});
    ASSERT_EQ(run.statuses[0], 0) << run.outputs[0];
    JsonValue result = JsonReader(run.outputs[0]).document();
    for (const JsonValue& window : result["windows"].items) {
        EXPECT_EQ(window["power_from"].text, row.powerFrom);
        EXPECT_EQ(window["disturbed"].items.size(), 0u);
    }
    const JsonValue& verdict = result["verdicts"][0];
    ASSERT_TRUE(verdict["measured"].boolean) << run.outputs[0];
    // b minus a: efficiency minus game.
    const JsonValue& difference = verdict["difference_mw"];
    EXPECT_LE(difference["low"].number, efficiency - game) << run.outputs[0];
    EXPECT_GE(difference["high"].number, efficiency - game) << run.outputs[0];
    for (const auto& [index, modelled] : {std::pair{0, game}, std::pair{1, efficiency}}) {
        const JsonValue& power = result["profiles"][static_cast<std::size_t>(index)]["power_mw"];
        EXPECT_LE(power["low"].number, modelled) << result["profiles"][static_cast<std::size_t>(index)]["name"].text;
        EXPECT_GE(power["high"].number, modelled) << result["profiles"][static_cast<std::size_t>(index)]["name"].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Batteries, MeasureOnTheModel,
                         testing::ValuesIn(std::vector<Convention>{
                             // A fuel gauge that counts µAh and shows a discharge as positive.
                             {"ChargeCounterPositive", "qualcomm", "charge_counter"},
                             // The kernel ABI doc's sign: a discharge is negative.
                             {"ChargeCounterNegative", "exynos", "charge_counter"},
                             // drivers/acpi/battery.c on a battery that reports in mW: energy_now.
                             {"AcpiMilliwatts", "generic", "energy_now"},
                             // A gauge with neither counter: current_now × voltage_now, once a second.
                             {"CurrentTimesVoltage", "unisoc", "current_now × voltage_now"},
                         }),
                         [](const testing::TestParamInfo<Convention>& info) { return std::string(info.param.name); });

// Two profiles that write the same values draw the same: whatever the
// rounds' noise and the counter's steps, no difference is claimed.
TEST_F(MeasureTest, TwoIdenticalProfilesGiveNoDifference) {
    Device dev = withTools("qualcomm").file(home + "/.conf/profiles/same", "from game\n", 0644);
    Steps run = runSteps(dev, {"(" + q + " measure game same --rounds 2 --window 5 --settle 0 --json 2>/dev/null)"});
    ASSERT_EQ(run.statuses[0], 0) << run.outputs[0];
    JsonValue result = JsonReader(run.outputs[0]).document();
    const JsonValue& verdict = result["verdicts"][0];
    EXPECT_FALSE(verdict["measured"].boolean) << run.outputs[0];
    EXPECT_EQ(verdict["text"].text, "game and same: no difference measured in 2 rounds");
    EXPECT_LE(verdict["difference_mw"]["low"].number, 0);
    EXPECT_GE(verdict["difference_mw"]["high"].number, 0);
}

// A charger that comes mid-way ends the measure: the rounds done are kept
// and reported, and what was in force comes back. healthd counts any
// non-zero `online` as a charger (BatteryMonitor).
TEST_F(MeasureTest, AChargerMidWayEndsItWithTheRoundsDone) {
    Device dev = withTools("qualcomm");
    std::string usb = "/sys/class/power_supply/usb/online";
    Steps run = runSteps(
        dev,
        {q + " use daytoday",
         "(" + q +
             " measure game efficiency --rounds 3 --window 5 --settle 0 --json > /data/m.json 2>/data/m.err & p=$!; "
             "i=0; while ! grep -q 'round 2 of 3' /data/m.err && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
             "echo 1 > " +
             usb + "; wait $p; echo exit=$?)",
         "cat /data/m.json", "cat /data/m.err", marker, q + " measure list --json"});
    EXPECT_NE(run.outputs[1].find("exit=1"), std::string::npos) << run.outputs[1] << run.outputs[3];
    JsonValue result = JsonReader(run.outputs[2]).document();
    EXPECT_EQ(result["ended"].text, "charger");
    EXPECT_EQ(result["rounds_done"].number, 1);
    EXPECT_EQ(result["profiles"][0]["rounds"].number, 1) << "round 1 is kept";
    EXPECT_NE(run.outputs[3].find("a charger came online; the 1 rounds done are kept"), std::string::npos)
        << run.outputs[3];
    EXPECT_EQ(run.outputs[4], "15\n") << "daytoday is in force again";
    EXPECT_NE(run.outputs[5].find(result["id"].text), std::string::npos) << "the run is kept";
}

// A window under game (every thermal zone disabled) is watched as the
// daemon's guard watches: a battery that passes its limit gets the zones'
// own modes back from this boot's snapshot at once, and the window is
// disturbed. The battery's temp in tenths of °C (sysfs-class-power).
TEST_F(MeasureTest, UnderGameTheThermalGuardWatchesEveryWindow) {
    const std::string temp = "/sys/class/power_supply/battery/temp";
    const std::string zone = "/sys/class/thermal/thermal_zone0/mode";
    Steps run = runSteps(withTools("qualcomm"),
                         {q + " use daytoday",
                          " (" + q +
                              " measure game daytoday --rounds 2 --window 5 --settle 0 --json > /data/m.json "
                              "2>/dev/null & p=$!; " +
                              untilGame + "; sleep 1; cat " + zone + "; echo 470 > " + temp + "; sleep 2; cat " + zone +
                              "; wait $p; echo exit=$?)",
                          "cat /data/m.json", "grep 'measure: thermal guard' " + home + "/quarry.log"});
    EXPECT_EQ(run.outputs[1], "disabled\nenabled\nexit=0\n") << "the zone's own mode is back within the window";
    JsonValue result = JsonReader(run.outputs[2]).document();
    const JsonValue& first = result["windows"][0];
    EXPECT_EQ(first["profile"].text, "game");
    ASSERT_EQ(first["disturbed"].items.size(), 1u) << run.outputs[2];
    EXPECT_EQ(first["disturbed"][0].text, "thermal guard");
    EXPECT_NE(run.outputs[3].find("the battery at 47.0 °C, above 45 °C"), std::string::npos) << run.outputs[3];
}

// With --app, Android's own frame statistics at each window's start and
// end: SurfaceFlinger's TimeStats for a game on a SurfaceView, gfxinfo for
// a views-based app. The stand-ins (simulator/sandbox.cpp, after
// TimeStatsHelper.cpp and HWUI's ProfileData.cpp) draw a frame in the app's
// work at the fastest CPU floor in force, so game's floors give shorter
// frames than efficiency's.
struct FrameCase {
    const char* name;
    std::string service, key;  // where the device says the app draws
    std::string source;
};
void PrintTo(const FrameCase& row, std::ostream* os) { *os << row.name; }

class MeasureFrames : public SandboxParamTest<FrameCase> {};

TEST_P(MeasureFrames, AreReadFromAndroidsOwnFrameStatistics) {
    const FrameCase& row = GetParam();
    Device dev = qualcomm();
    dev.services[row.service + "/" + row.key] = "com.example.game";
    dev.services[row.service + "/work_mcycles"] = "40";
    Steps run = runSteps(
        dev, {"(" + q +
              " measure game efficiency --rounds 2 --window 5 --settle 0 --app com.example.game --json 2>/dev/null)"});
    ASSERT_EQ(run.statuses[0], 0) << run.outputs[0];
    JsonValue result = JsonReader(run.outputs[0]).document();
    EXPECT_EQ(result["frames_source"].text, row.source);
    const JsonValue &game = result["profiles"][0]["frames"], &efficiency = result["profiles"][1]["frames"];
    ASSERT_FALSE(game.isNull()) << run.outputs[0];
    ASSERT_FALSE(efficiency.isNull()) << run.outputs[0];
    EXPECT_LT(game["p99_ms"]["mean"].number, efficiency["p99_ms"]["mean"].number) << run.outputs[0];
    EXPECT_LE(game["p50_ms"]["mean"].number, game["p99_ms"]["mean"].number);
    const std::string& verdict = result["verdicts"][0]["text"].text;
    EXPECT_NE(verdict.find("; 99th percentile frame "), std::string::npos) << verdict;
    for (const JsonValue& item : result["not_measured"].items)
        EXPECT_EQ(item.text.find("frames:"), std::string::npos) << item.text;
}

INSTANTIATE_TEST_SUITE_P(Sources, MeasureFrames,
                         testing::ValuesIn(std::vector<FrameCase>{
                             {"SurfaceViewGame", "SurfaceFlinger", "layers", "SurfaceFlinger TimeStats"},
                             {"ViewsBasedApp", "gfxinfo", "packages", "gfxinfo"},
                         }),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST_F(MeasureTest, AnAppThatDrawsNothingIsSaidNotMeasured) {
    Steps run = runSteps(
        qualcomm(),
        {"(" + q +
         " measure game efficiency --rounds 2 --window 5 --settle 0 --app com.example.game --json 2>/dev/null)"});
    ASSERT_EQ(run.statuses[0], 0) << run.outputs[0];
    JsonValue result = JsonReader(run.outputs[0]).document();
    EXPECT_TRUE(result["frames_source"].isNull());
    EXPECT_EQ(result["not_measured"].items.back().text,
              "frames: neither SurfaceFlinger's TimeStats nor gfxinfo showed frames of com.example.game");
}

class MeasureFigures : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The figures are the phone's build's, run natively: an emulated or
        // sanitized build's CPU time says nothing of them.
        if (*toolEmulator() != '\0') GTEST_SKIP() << "a figure of the native build";
#ifdef SANITIZER_PROBE
        GTEST_SKIP() << "a figure of the uninstrumented build";
#endif
    }
};

// What a measure costs while it records, as it tells it of each window
// (its own CPU time then): at most 0.5 % of one CPU.
TEST_F(MeasureFigures, AWindowCostsAtMostHalfAPercentOfOneCpu) {
    Device dev = qualcomm();
    Steps run = runSteps(
        dev, {"(" + q +
              " measure game daytoday --rounds 2 --window 5 --settle 0 --app com.example.game --json 2>/dev/null)"});
    ASSERT_EQ(run.statuses[0], 0) << run.outputs[0];
    JsonValue result = JsonReader(run.outputs[0]).document();
    double cpu = 0, seconds = 0;
    for (const JsonValue& window : result["windows"].items) {
        cpu += window["own_cpu_ms"].number / 1e3;
        seconds += window["window_s"].number;
    }
    ASSERT_GE(seconds, 19.9) << run.outputs[0];
    double share = cpu / seconds * 100;
    std::printf("measure: %.3f %% of one CPU while it records (%.1f ms over %.1f s of windows)\n", share, cpu * 1e3,
                seconds);
    EXPECT_LE(share, 0.5);
}

// quarry stats over a full record (1 MiB of lines): at most 20 ms of its own CPU.
TEST_F(MeasureFigures, StatsOverAFullRecordTakeAtMost20Ms) {
    std::string record;
    const char* profiles[] = {"game", "daytoday", "efficiency", "mine"};
    for (long i = 0; record.size() < (std::size_t{1} << 20) - 64; ++i) {
        record += std::to_string(1767225600 + i * 60) + " " + profiles[i / 50 % 4] + " " + (i % 7 ? "on" : "off") +
                  " 0 " + std::to_string(4000000 - i) + " " + std::to_string(90 - i / 2000 % 80) + " " +
                  std::to_string(300 + i % 40) + "\n";
    }
    Device dev = withTools("qualcomm").file(home + "/measure/record", record, 0600);
    sandbox::RunOptions options = quarry({"stats", "--json"});
    options.tracing = sandbox::RunOptions::Tracing::None;
    sandbox::RunResult result = runOn(dev, options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    JsonValue stats = JsonReader(result.out).document();
    EXPECT_GT(stats["readings"].number, 10000) << result.out;
    EXPECT_EQ(stats["rows"].items.size(), 8u) << result.out;
    std::printf("stats: %.1f ms of own CPU over a record of %zu bytes\n", result.toolCpuSeconds * 1e3, record.size());
    EXPECT_LE(result.toolCpuSeconds, 0.020);
}

// The accounting record's fields, in their order: time, profile, screen,
// charging, charge_counter, capacity, temp.
std::vector<std::vector<std::string>> recordFields(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : lines(text)) {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string word; in >> word;) words.push_back(word);
        out.push_back(words);
    }
    return out;
}

const JsonValue* statsRow(const JsonValue& stats, const std::string& profile, const std::string& screen) {
    for (const JsonValue& row : stats["rows"].items)
        if (row["profile"].text == profile && row["screen"].text == screen) return &row;
    return nullptr;
}

// Each apply leaves one line with the profile now in force and the battery as
// healthd reads it (charge_counter in µAh, capacity in %, temp in tenths of °C:
// sysfs-class-power); the screen from the panel's backlight (bl_power 0 and a
// brightness: on). quarry stats turns them into a row per profile and screen.
TEST_F(MeasureTest, EachApplyLeavesARecordLineAndStatsTurnsThemIntoRows) {
    const std::string record = home + "/measure/record";
    Steps run = runSteps(qualcomm(), {q + " use game", "sleep 1.1", q + " use efficiency", "sleep 1.1",
                                      q + " use game", "cat " + record,
                                      "stat -c %a " + home + "/measure; stat -c %a " + record,
                                      "cat /sys/class/power_supply/battery/charge_counter", q + " stats --json"});
    for (int i : {0, 2, 4}) EXPECT_EQ(run.statuses[i], 0) << run.outputs[i];
    std::vector<std::vector<std::string>> fields = recordFields(run.outputs[5]);
    ASSERT_EQ(fields.size(), 3u) << run.outputs[5];
    const std::vector<std::string> profiles{"game", "efficiency", "game"};
    long long counterNow = std::stoll(run.outputs[7]);
    long long previous = 2284000;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        ASSERT_EQ(fields[i].size(), 7u) << run.outputs[5];
        EXPECT_EQ(fields[i][1], profiles[i]);
        EXPECT_EQ(fields[i][2], "on");
        EXPECT_EQ(fields[i][3], "0") << "on battery";
        long long counter = std::stoll(fields[i][4]);
        EXPECT_LE(counter, previous) << "the counter falls as it is read";
        EXPECT_GE(counter, counterNow);
        previous = counter;
        EXPECT_EQ(fields[i][5], "64");
        EXPECT_EQ(fields[i][6], "296");
    }
    EXPECT_EQ(run.outputs[6], "700\n600\n");
    ASSERT_EQ(run.statuses[8], 0) << run.outputs[8];
    JsonValue stats = parseJson(run.outputs[8]);
    EXPECT_EQ(stats["readings"].number, 3);
    EXPECT_EQ(stats["damaged"].number, 0);
    for (const char* profile : {"game", "efficiency"}) {
        const JsonValue* row = statsRow(stats, profile, "on");
        ASSERT_NE(row, nullptr) << profile << ": " << run.outputs[8];
        EXPECT_EQ((*row)["intervals"].number, 1) << profile;
        EXPECT_FALSE((*row)["drain_ma"].isNull()) << profile << ": from the lines' charge_counter";
    }
}

// A record cut mid-line by a power loss, with a damaged line among good ones:
// both are skipped and counted, and the rest gives its figures.
TEST_F(MeasureTest, StatsSkipsAndCountsADamagedLineAndACutOne) {
    const std::string text =
        "1000 game on 0 3000000 80 300\n"
        "4600 game off 0 2900000 79 310\n"
        "4700 game sideways 0 2900000 79 310\n"
        "8200 efficiency off 0 2850000 79 305\n"
        "11800 efficiency off 0 2830000 78 300\n"
        "1180";
    Steps run = runSteps(qualcomm().file(home + "/measure/record", text, 0600), {q + " stats --json"});
    ASSERT_EQ(run.statuses[0], 0) << run.outputs[0];
    JsonValue stats = parseJson(run.outputs[0]);
    EXPECT_EQ(stats["readings"].number, 4);
    EXPECT_EQ(stats["damaged"].number, 2);
    struct Expected {
        const char* profile;
        const char* screen;
        double drainMa, percentPerHour;
    };
    for (const Expected& e : {Expected{"game", "on", 100, 1}, Expected{"game", "off", 50, 0},
                              Expected{"efficiency", "off", 20, 1}}) {
        const JsonValue* row = statsRow(stats, e.profile, e.screen);
        ASSERT_NE(row, nullptr) << e.profile << " " << e.screen << ": " << run.outputs[0];
        EXPECT_EQ((*row)["hours"].number, 1) << e.profile << " " << e.screen;
        EXPECT_EQ((*row)["drain_ma"].number, e.drainMa) << e.profile << " " << e.screen;
        EXPECT_EQ((*row)["percent_per_hour"].number, e.percentPerHour) << e.profile << " " << e.screen;
    }
    EXPECT_EQ(stats["rows"].items.size(), 3u) << run.outputs[0];
}

// A record that cannot be written never stops an apply; the log says why.
TEST_F(MeasureTest, ARecordThatCannotBeWrittenIsLoggedAndStopsNoApply) {
    Steps run = runSteps(qualcomm().file(home + "/measure", "not a folder\n", 0600),
                         {q + " use game", marker, "grep -c 'accounting record' " + home + "/quarry.log"});
    EXPECT_EQ(run.statuses[0], 0) << run.outputs[0];
    EXPECT_EQ(run.outputs[1], "10\n");
    EXPECT_EQ(run.outputs[2], "1\n");
}

}  // namespace
}  // namespace e2e
