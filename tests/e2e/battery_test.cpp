// The simulated phones' batteries: their counters fall in real time at the
// power the model gives for what is in force, read by a shell on the phone
// as a measure reads them, with the vendor's sign; a charger turns them.
#include "power_model.hpp"
#include "run_tool.hpp"
#include "steps.hpp"

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using description::Convention;
using sandbox::Device;
using sandbox::Session;

// A supply's driver changing its file, seen from outside the phone's
// processes: the plain file under the sandbox's root, replaced whole.
void driverShows(const std::string& hostPath, const std::string& text) {
    int fd = open(hostPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << hostPath;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// A counter's unit per hour at `milliwatts`: µAh at the battery's voltage, or µWh.
double perHour(double milliwatts, Convention convention, double voltageUv) {
    return convention == Convention::AcpiMw ? milliwatts * 1000.0 : milliwatts * 1e9 / voltageUv;
}

double number(const std::string& text) { return std::stod(text); }

// A script with each placeholder word replaced, in the order given.
std::string withWords(std::string text, const std::vector<std::pair<std::string, std::string>>& words) {
    for (const auto& [word, value] : words)
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
            text.replace(at, word.size(), value);
    return text;
}

struct DrainCase {
    const char* name;
    const char* device;
    std::string floorFile;  // a CPU's scaling_min_freq, raised half-way
    std::string floor;      // to its top frequency
};
void PrintTo(const DrainCase& row, std::ostream* os) { *os << row.name; }

class BatteryDrain : public SandboxParamTest<DrainCase> {};

// Reads the battery, raises a policy's floor a second later, reads it again
// two seconds after; each moment stamped by the clock of the machine, which
// is the phone's.
TEST_P(BatteryDrain, FollowsThePowerInForceAsAProfileChangesIt) {
    if (*toolEmulator() != '\0') GTEST_SKIP() << "no tool runs here: a device lane adds nothing";
    const DrainCase& c = GetParam();
    Device dev = device(c.device);
    ASSERT_TRUE(dev.power.battery) << "every simulated phone but the bare one has a modelled battery";
    const description::Battery& battery = *dev.power.battery;
    bool acpi = battery.convention == Convention::AcpiMw;
    std::string supply = battery.path;
    bool counts = dev.find(dev.resolve(supply + (acpi ? "/energy_now" : "/charge_counter"))) != nullptr;
    std::string counter = supply + (acpi ? "/energy_now" : "/charge_counter");
    std::string flow = supply + (acpi ? "/power_now" : "/current_now");
    std::string script = withWords(
        "now() { date +%s%N; }\n"
        "t0=$(now); c0=$(cat COUNTER); f0=$(cat FLOW)\n"
        "sleep 1\n"
        "t1=$(now); echo FLOOR > FLOORFILE; t2=$(now)\n"
        "sleep 2\n"
        "c3=$(cat COUNTER); t3=$(now); f3=$(cat FLOW); s=$(cat SUPPLY/status)\n"
        "echo $t0 $c0 $f0 $t1 $t2 $t3 $c3 $f3 $s\n",
        {{"COUNTER", counts ? counter : flow},
         {"FLOW", flow},
         {"FLOORFILE", c.floorFile},
         {"FLOOR", c.floor},
         {"SUPPLY", supply}});
    sandbox::RunOptions options = tool("/usr/bin/dash", {"-c", script});
    options.emulator.clear();
    options.tracing = sandbox::RunOptions::Tracing::None;  // the phone's clock, not strace's
    sandbox::RunResult result = runOn(dev, options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::istringstream out(result.out);
    std::string t0, c0, f0, t1, t2, t3, c3, f3, status;
    ASSERT_TRUE(out >> t0 >> c0 >> f0 >> t1 >> t2 >> t3 >> c3 >> f3 >> status) << result.out;

    double voltage = number(dev.read(supply + "/voltage_now"));
    double before = sandbox::powerInForce(dev).totalMw();
    Device left = sandbox::kernelView(result);
    ASSERT_EQ(left.read(c.floorFile), c.floor + "\n") << "the kernel took the floor as written";
    double after = sandbox::powerInForce(left).totalMw();
    ASSERT_GT(after, before + 100) << "a higher floor draws more";
    EXPECT_EQ(status, "Discharging");

    // What the gauge shows at each end: the draw in force then, with the convention's sign.
    auto shown = [&](double milliwatts) {
        if (acpi) return std::llround(milliwatts * 1000.0);
        double ua = milliwatts * 1e9 / voltage;
        return std::llround(battery.convention == Convention::Positive ? ua : -ua);
    };
    EXPECT_NEAR(number(f0), static_cast<double>(shown(before)), 1.0) << f0;
    EXPECT_NEAR(number(f3), static_cast<double>(shown(after)), 1.0) << f3;
    if (!counts) return;  // the gauge keeps no counter: a measure has current and voltage only

    // Piecewise constant: the old draw up to the write, the new one after it.
    double written = (number(t1) + number(t2)) / 2;
    double hoursBefore = (written - number(t0)) / 3.6e12, hoursAfter = (number(t3) - written) / 3.6e12;
    double expected = perHour(before, battery.convention, voltage) * hoursBefore +
                      perHour(after, battery.convention, voltage) * hoursAfter;
    double drained = number(c0) - number(c3);
    EXPECT_NEAR(drained, expected, expected * 0.01 + 2)
        << "from " << c0 << " to " << c3 << " in " << (number(t3) - number(t0)) / 1e9 << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Phones, BatteryDrain,
    testing::ValuesIn(std::vector<DrainCase>{
        // A gauge that counts the current positive while discharging.
        {"QualcommPositive", "qualcomm", "/sys/devices/system/cpu/cpu4/cpufreq/scaling_min_freq", "2419200"},
        // No charge counter: current and voltage alone.
        {"UnisocPositiveWithoutACounter", "unisoc", "/sys/devices/system/cpu/cpu4/cpufreq/scaling_min_freq", "1600000"},
        // The kernel ABI doc's sign: negative while discharging.
        {"ExynosNegative", "exynos", "/sys/devices/system/cpu/cpu6/cpufreq/scaling_min_freq", "2730000"},
        {"TensorNegative", "tensor", "/sys/devices/system/cpu/cpu6/cpufreq/scaling_min_freq", "2802000"},
        // drivers/acpi/battery.c reporting in mW: power_now and energy_now.
        {"GenericAcpiMilliwatts", "generic", "/sys/devices/system/cpu/cpu0/cpufreq/scaling_min_freq", "2000000"},
    }),
    [](const testing::TestParamInfo<DrainCase>& info) { return info.param.name; });

// The mid-point of a program run in the sandbox, on this machine's clock.
struct Reading {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

Reading readOnPhone(Session& session, const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    Session::Program cat = session.exec({"/usr/bin/cat", path});
    auto end = std::chrono::steady_clock::now();
    return {cat.out, start + (end - start) / 2};
}

double hoursBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count() / 3600.0;
}

class BatteryCharger : public SandboxTest {};

// A charger plugged in from outside the phone's processes (the test writes
// the supply's file, as the existing suites do, then a uevent would follow)
// and pulled out through the kernel's file, as a process of the phone writes
// it: the counter turns at the moment of each, the status and the sign follow.
TEST_F(BatteryCharger, TurnsTheCounterTheStatusAndTheSign) {
    if (*toolEmulator() != '\0') GTEST_SKIP() << "no tool runs here: a device lane adds nothing";
    Device dev = device("qualcomm");
    const std::string supply = "/sys/class/power_supply/battery", usb = "/sys/class/power_supply/usb/online";
    double voltage = number(dev.read(supply + "/voltage_now"));
    double drawing = sandbox::powerInForce(dev).totalMw(),
           charging = static_cast<double>(dev.power.battery->chargingMw);
    sandbox::RunOptions options = tool("/usr/bin/sleep", {"60"});
    options.emulator.clear();
    options.tracing = sandbox::RunOptions::Tracing::None;
    options.whileRunning = [&](Session& session) {
        Reading start = readOnPhone(session, supply + "/charge_counter");
        std::this_thread::sleep_for(1s);
        auto beforePlug = std::chrono::steady_clock::now();
        driverShows(session.hostPath(usb), "1\n");
        auto afterPlug = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1500ms);
        Reading charged = readOnPhone(session, supply + "/charge_counter");
        EXPECT_EQ(readOnPhone(session, supply + "/status").text, "Charging\n");
        EXPECT_NEAR(number(readOnPhone(session, supply + "/current_now").text), -charging * 1e9 / voltage, 1.0)
            << "a gauge positive while discharging is negative while charging";
        // The server takes the plug at some moment between the write's start
        // and end (a busy machine can stretch that): any of them will do.
        auto rise = [&](std::chrono::steady_clock::time_point plugged) {
            return -drawing * 1e9 / voltage * hoursBetween(start.at, plugged) +
                   charging * 1e9 / voltage * hoursBetween(plugged, charged.at);
        };
        double rose = number(charged.text) - number(start.text);
        EXPECT_GE(rose, rise(afterPlug) - std::abs(rise(afterPlug)) * 0.02 - 2) << start.text << " -> " << charged.text;
        EXPECT_LE(rose, rise(beforePlug) + std::abs(rise(beforePlug)) * 0.02 + 2)
            << start.text << " -> " << charged.text;

        auto beforeUnplug = std::chrono::steady_clock::now();
        EXPECT_EQ(session.write(usb, "0"), 0);
        auto afterUnplug = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        Reading drained = readOnPhone(session, supply + "/charge_counter");
        EXPECT_EQ(readOnPhone(session, supply + "/status").text, "Discharging\n");
        auto fall = [&](std::chrono::steady_clock::time_point unplugged) {
            return -charging * 1e9 / voltage * hoursBetween(charged.at, unplugged) +
                   drawing * 1e9 / voltage * hoursBetween(unplugged, drained.at);
        };
        double fell = number(charged.text) - number(drained.text);
        EXPECT_GE(fell, fall(afterUnplug) - std::abs(fall(afterUnplug)) * 0.03 - 2)
            << charged.text << " -> " << drained.text;
        EXPECT_LE(fell, fall(beforeUnplug) + std::abs(fall(beforeUnplug)) * 0.03 + 2)
            << charged.text << " -> " << drained.text;
    };
    runOn(dev, options);
}

// The MediaTek phone is shipped on its charger: the counter rises at the
// charger's power, the current positive as the kernel's ABI doc has it, and
// a tool that never reads the counters leaves them as they were.
TEST_F(BatteryCharger, ThePhoneOnItsChargerChargesAndAToolThatNeverLooksChangesNothing) {
    Device dev = device("mediatek");
    const std::string supply = "/sys/class/power_supply/battery";
    std::string script = withWords(
        "c0=$(cat SUPPLY/charge_counter); sleep 1; c1=$(cat SUPPLY/charge_counter)\n"
        "echo $c0 $c1 $(cat SUPPLY/current_now) $(cat SUPPLY/status)\n",
        {{"SUPPLY", supply}});
    sandbox::RunOptions options = tool("/usr/bin/dash", {"-c", script});
    options.emulator.clear();
    options.tracing = sandbox::RunOptions::Tracing::None;
    sandbox::RunResult result = runOn(dev, options);
    std::istringstream out(result.out);
    double c0 = 0, c1 = 0, current = 0;
    std::string status;
    ASSERT_TRUE(out >> c0 >> c1 >> current >> status) << result.out << result.err;
    double voltage = number(dev.read(supply + "/voltage_now"));
    double charging = static_cast<double>(dev.power.battery->chargingMw);
    double perSecond = charging * 1e9 / voltage / 3600;
    EXPECT_GT(c1 - c0, perSecond * 0.95) << "a second at least: " << c0 << " -> " << c1;
    EXPECT_LT(c1 - c0, perSecond * 1.5);
    EXPECT_NEAR(current, charging * 1e9 / voltage, 1.0);
    EXPECT_EQ(status, "Charging");

    auto untouched = runOn(dev, thorq({"--game"}));
    ASSERT_EQ(untouched.exitStatus, 0) << untouched.err;
    for (const std::string& line : untouched.changes())
        EXPECT_FALSE(line.starts_with("/sys/class/power_supply/")) << line;
}

std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class BatteryShows : public SandboxParamTest<const char*> {};

// What the gauge shows right after the profiles put in force one after the
// other in one run is the power the model gives the phone as they left it.
// Where a profile leaves part of the phone as the one before had it (the
// Unisoc phone offers no powersave governor, so efficiency after game keeps
// game's performance), only the same run shows that part. Each longer
// sequence a run of its own, since the tree shows only how a run ends; the
// phone off its charger, so the figure is the draw.
TEST_P(BatteryShows, ThePowerInForceAfterEachProfileInTurn) {
    Device dev = device(GetParam()).file("/data/Thornquarry/thorq", hostFile(toolBinary("thorq")), 0755);
    ASSERT_TRUE(dev.power.battery);
    for (const std::string& charger : sandbox::chargersOf(dev))
        if (dev.find(charger + "/online") != nullptr) dev.file(charger + "/online", "0\n", 0444);
    const description::Battery& battery = *dev.power.battery;
    bool acpi = battery.convention == Convention::AcpiMw;
    std::string flow = battery.path + (acpi ? "/power_now" : "/current_now");
    const std::vector<std::string> profiles{"--game", "--efficiency", "--daytoday", "--efficiency"};
    for (std::size_t count = 1; count <= profiles.size(); ++count) {
        std::vector<std::string> steps;
        std::string after = std::string(GetParam()) + " after";
        for (std::size_t i = 0; i < count; ++i) {
            steps.push_back("/data/Thornquarry/thorq " + profiles[i] + " >/dev/null");
            after += " " + profiles[i];
        }
        steps.push_back("cat " + flow + " " + battery.path + "/voltage_now 2>/dev/null");
        Steps run = runSteps(dev, steps);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(run.statuses[i], 0) << after << ": " << run.outputs[i];
        std::istringstream shown(run.outputs.back());
        double figure = 0, voltage = sandbox::nominalVoltageUv;
        ASSERT_TRUE(shown >> figure) << after << ": " << run.outputs.back();
        shown >> voltage;
        sandbox::PowerDraw model = sandbox::powerInForce(sandbox::kernelView(run.result));
        double drawn = acpi ? figure / 1000.0 : std::fabs(figure) * voltage / 1e9;
        // Within the gauge's rounding to a whole µA or µW.
        EXPECT_NEAR(drawn, model.totalMw(), 0.01) << after << ": the model gives the CPUs " << model.cpusMw << " mW";
    }
}

INSTANTIATE_TEST_SUITE_P(Phones, BatteryShows,
                         testing::Values("qualcomm", "mediatek", "exynos", "tensor", "unisoc", "generic"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace e2e
