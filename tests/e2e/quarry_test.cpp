// quarry on the simulated devices: its commands, its state files, the status
// JSON and the boot path, with thorq, color and restore installed beside it
// in /data/Thornquarry as the module installs them.
#include "json_value.hpp"
#include "run_tool.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

using sandbox::Device;

const std::string home = "/data/Thornquarry";
// Device names as device() takes them. The suite that runs on all of them compares its parameter
// with "bare" (no CPU policies expected) and "generic" (a kernel that ignores some writes), so
// renaming either one here silently changes which expectations apply.
const std::vector<std::string> allDevices{"bare", "exynos", "generic", "mediatek", "qualcomm", "tensor", "unisoc"};

// Reads a host file whole, in binary so that executables come through byte for byte. A path that
// cannot be opened gives an empty string rather than an error, so a wrong path shows up later as
// an empty file on the simulated phone.
std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A simulated phone with the tools in place, as the module leaves it.
Device phone(const std::string& name) {
    Device dev = device(name);
    // The tools are the freshly built host binaries, copied in with the execute bit because quarry
    // starts them by path. The boot id is the same text as bootId(1), which is why boot records of
    // a first boot can be compared with bootId(1) further down.
    dev.file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/kov", hostFile(toolBinary("kov")), 0755)
        .file(home + "/color", hostFile(toolBinary("color")), 0755)
        .file(home + "/restore", hostFile(toolBinary("restore")), 0755)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
    return dev;
}

// Needed where something inside the run starts /data/Thornquarry/quarry by path, such as a shell
// script or the module's boot hooks. The device is taken by value, so the caller's own copy stays
// without quarry.
Device withQuarry(Device dev) { return dev.file(home + "/quarry", hostFile(toolBinary("quarry")), 0755); }

// A shell script (run_tool.hpp's Script) run as the tool, with quarry installed beside the others.
sandbox::RunOptions script(const Script& file, int timeoutSeconds = 60) {
    // The options hold only the script's path, so the Script object has to stay in scope until the
    // run has ended. The emulator goes in as the binfmt handler because the script's children are
    // the tool binaries, which the host may be unable to start directly.
    sandbox::RunOptions options;
    options.tool = file.path;
    options.timeoutSeconds = timeoutSeconds;
    options.deviceBinfmt = toolEmulator();
    return options;
}

// The kernel files a run wrote, in order, without quarry's own files in /data.
std::vector<std::string> kernelWrites(const sandbox::RunResult& result) {
    // Entries have the form PATH=VALUE, in the order they were written, so two lists compare equal
    // only when the same values went to the same files in the same order. Callers cut an entry at
    // its first '=' to get the path back.
    return only(result.writes(),
                [](const std::string& w) { return w.starts_with("/sys/") || w.starts_with("/proc/"); });
}

// The phone after `quarry use PROFILE` (and the colour mode, when given).
Device keptOn(const std::string& name, const std::string& profile, const std::string& mode = "") {
    // kernelView turns the result of one run into the device the next run starts from, which is
    // how state carries over between commands here. The colour run comes second, so with a mode
    // given the recorded last apply is the colour, not the profile.
    Device dev = sandbox::kernelView(runOn(phone(name), quarry({"use", profile})));
    if (!mode.empty()) dev = sandbox::kernelView(runOn(dev, quarry({"color", mode})));
    return dev;
}

// Plain tests use this fixture, which adds no state: each test builds its own device from scratch
// and passes it from run to run by value.
class QuarryTest : public SandboxTest {};
// The parameter is a device name from allDevices. Tests of this suite are spread over the file,
// and the one instantiation below covers those defined after it as well.
class QuarryOnEveryDevice : public SandboxParamTest<std::string> {};

// The field names other code reads, in their order.
const std::vector<std::string> statusFields{
    "version",   "profile",      "color",         "choice_error",    "last_apply", "verify",   "auto",  "measure", "policies",
    "gpu",       "bus",          "battery",       "thermal",         "kov",        "baseline", "guard", "module",
    "fps_rates", "profile_base", "profile_error", "profile_left_out", "thermal_guard"};

// A phone where nothing was chosen yet is the baseline case: the fields are still present, as
// null, false, zero or an empty list, so a reader of the JSON need not test for missing keys.
TEST_P(QuarryOnEveryDevice, StatusJsonIsOneLineWithEveryField) {
    auto result = runOn(phone(GetParam()), quarry({"status", "--json"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Counting lines catches a line feed that slipped into a value unescaped, which would break
    // readers that take one line as one document.
    ASSERT_EQ(lines(result.out).size(), 1u) << result.out;
    JsonValue status = parseJson(result.out);
    // The keys are compared as a list, so order counts as well as presence. A new field has to be
    // added to statusFields in the position where quarry prints it, or this fails on all devices
    // at once.
    EXPECT_EQ(status.keys(), statusFields);
    EXPECT_EQ(status["version"].number, 1);
    EXPECT_TRUE(status["profile"].isNull());
    EXPECT_TRUE(status["color"].isNull());
    EXPECT_EQ(status["guard"]["state"].text, "ok");
    EXPECT_EQ(status["auto"].keys(), (std::vector<std::string>{"on", "running", "held", "rule", "line", "reason",
                                                               "profile", "rules_error", "screen"}));
    // The type is checked and not the length, since the bare phone has no CPU policies to list and
    // must still give an array instead of null.
    EXPECT_EQ(status["policies"].type, JsonValue::Type::Array);
    EXPECT_FALSE(status["baseline"].boolean);
    EXPECT_TRUE(status["profile_base"].isNull()) << "no profile of the user's is kept";
    EXPECT_TRUE(status["profile_error"].isNull());
    EXPECT_EQ(status["profile_left_out"].items.size(), 0u);
    EXPECT_EQ(status["thermal_guard"].keys(),
              (std::vector<std::string>{"on", "running", "zones_disabled", "why", "held", "since", "reason", "heat",
                                        "battery_limit_c", "skin_limit_c"}));
    EXPECT_EQ(status["thermal_guard"]["zones_disabled"].number, 0) << "no profile in force";
    EXPECT_EQ(result.err, "");
}

// Each row's value starts in one column, whatever its label: a policy of one
// CPU ("CPU 7:") as one of a range ("CPU 0-3:").
TEST_P(QuarryOnEveryDevice, StatusInWordsKeepsItsValuesInOneColumn) {
    // A profile and a colour mode are both kept first, so that the rows that depend on a choice
    // are filled in when the columns are measured.
    auto result = runOn(keptOn(GetParam(), "game", "warm"), quarry({"status"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    bool cpuRow = false;
    for (const std::string& line : lines(result.out)) {
        // Lines that begin with a space continue the row above and carry no label, so they are
        // left out along with blank ones.
        if (line.empty() || line.starts_with(' ')) continue;
        cpuRow = cpuRow || line.starts_with("CPU ");
        std::size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        // Values start at index 10. "Profile:" and "CPU 0-3:" are 8 characters and take 2 spaces,
        // while "CPU 7:" is 6 and takes 4. A label of ten characters or more would push its value
        // out of the column and fail here.
        EXPECT_EQ(line.find_first_not_of(' ', colon + 1), 10u) << line;
    }
    // Guards the loop against passing for want of rows: a phone with cpufreq must have shown at
    // least one CPU row, and the bare one must have shown none.
    EXPECT_EQ(cpuRow, GetParam() != "bare") << result.out;
}

INSTANTIATE_TEST_SUITE_P(Devices, QuarryOnEveryDevice, testing::ValuesIn(allDevices));

TEST_F(QuarryTest, RefusesToRunWithoutRoot) {
    // Lack of root ends with status 1, unlike a mistyped command, which gives 2 in the bad-input
    // cases below. Standard output must stay empty even under --json, so that a caller parsing it
    // gets nothing rather than half an answer.
    auto options = quarry({"status", "--json"});
    options.unprivileged = true;
    options.deviceBinfmt.clear();
    auto result = runOn(phone("mediatek"), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "quarry: needs root for quarry status: run it from a root shell\n");
    EXPECT_EQ(result.out, "");
}

TEST_P(QuarryOnEveryDevice, UseRunsThorqWithTheProfileAndKeepsTheChoice) {
    Device dev = phone(GetParam());
    // thorq run by itself on the same untouched device is the yardstick. Expectations about
    // writes, error lines and refusal counts are derived from this run instead of being written
    // out, so the test holds on all devices without a table of values.
    auto alone = runOn(dev, thorq({"--daytoday"}));
    auto result = runOn(dev, quarry({"use", "daytoday"}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(kernelWrites(result), kernelWrites(alone)) << "quarry use writes what thorq writes, no more";
    // Under qemu-user the emulator was registered in a binfmt_misc of the run's own.
    EXPECT_FALSE(std::filesystem::exists("/proc/sys/fs/binfmt_misc/thornquarry-device"));
    // The queues whose list lacks cfq refuse it, as every kernel since 5.0
    // does: quarry names them once as expected, not as a failure.
    int refusedQueues = 0;
    // Counts from the trace, not from printed text. Only an EINVAL on a queue's scheduler file
    // counts as a known refusal; a write refused for another reason, or on another file, falls
    // under the other errors below.
    for (const sandbox::Effect& effect : alone.trace.effects) {
        if (effect.kind == sandbox::Effect::Kind::Write && effect.error == "EINVAL" &&
            effect.path.ends_with("/queue/scheduler"))
            ++refusedQueues;
    }
    // Builds the line -v prints before the summary. With three refusing queues it reads "quarry: 3
    // values refused ... scheduler "cfq" x3"; with one it is "1 value" and has no count at the
    // end; with none the line is absent altogether, not printed with a zero.
    std::string refusals =
        refusedQueues == 0 ? ""
                           : "quarry: " + std::to_string(refusedQueues) + (refusedQueues == 1 ? " value" : " values") +
                                 " refused by the kernel as expected (it does not offer or take them): scheduler "
                                 "\"cfq\"" +
                                 (refusedQueues > 1 ? " x" + std::to_string(refusedQueues) : "") + "\n";
    // The count in brackets appears only when something was refused, so a phone whose queues all
    // take cfq gets just "quarry: daytoday applied and kept".
    std::string summary =
        "quarry: daytoday applied and kept" +
        (refusedQueues == 0 ? "" : " (" + std::to_string(refusedQueues) + " refused by the kernel as expected)") + "\n";
    // One line by default; thorq's error lines other than the known
    // refusals are failures, and still reach the user.
    std::string otherErrors;
    for (const std::string& line : lines(alone.err)) {
        // Both ends of the line must match for it to be dropped. A scheduler line with another
        // reason, or an "Invalid argument" for another file, stays in the expected standard error.
        if (!(line.ends_with("/queue/scheduler: Invalid argument") && line.starts_with("Failed to write to ")))
            otherErrors += line + "\n";
    }
    EXPECT_EQ(result.out, summary);
    EXPECT_EQ(result.err, otherErrors);
    // With -v, thorq's own lines as they come, then the known refusals named.
    auto verbose = runOn(dev, quarry({"use", "-v", "daytoday"}));
    ASSERT_EQ(verbose.exitStatus, 0) << verbose.out << verbose.err;
    // The order matters to someone reading along: thorq's output first, then the line naming the
    // known refusals, and the summary last. Standard error is passed through untouched, known
    // refusals included, which the quiet form filters.
    EXPECT_EQ(verbose.out, alone.out + refusals + summary);
    EXPECT_EQ(verbose.err, alone.err);
    // The counts have to outlive the command, so they are read back through a separate status run
    // on the device that quarry use left behind.
    JsonValue status = parseJson(runOn(sandbox::kernelView(result), quarry({"status", "--json"})).out);
    EXPECT_EQ(status["last_apply"]["refused_known"].number, refusedQueues);
    EXPECT_EQ(status["last_apply"]["refused_other"].number, 0);
    EXPECT_EQ(status["last_apply"]["status"].number, 0);
    std::string words = runOn(sandbox::kernelView(result), quarry({"status"})).out;
    // at(0) throws when there is no such row, which fails this test with a message instead of
    // reading past an empty list.
    std::string last = only(lines(words), [](const std::string& l) { return l.starts_with("Last:     "); }).at(0);
    EXPECT_TRUE(last.ends_with(refusedQueues == 0 ? ", exit 0"
                                                  : ", exit 0, " + std::to_string(refusedQueues) +
                                                        " refused by the kernel as expected"))
        << last;
    Device after = sandbox::kernelView(result);
    const sandbox::Node* choice = after.find(home + "/.conf/quarry");
    ASSERT_NE(choice, nullptr);
    // The whole content is compared: no colour was chosen, so there must be no color line, and
    // nothing else may be added to the file on the way.
    EXPECT_EQ(choice->content, "profile=daytoday\n");
    EXPECT_EQ(choice->mode, 0644u);
    std::string log = after.read(home + "/quarry.log");
    EXPECT_NE(log.find(" use daytoday: applied and kept (thorq exit 0)\n"), std::string::npos) << log;
    // The full lists are in the log, each of thorq's lines after its command.
    for (const std::string& line : lines(alone.out + alone.err))
        EXPECT_NE(log.find(" thorq --daytoday: " + line + "\n"), std::string::npos) << line << "\n" << log;
}

TEST_F(QuarryTest, StatusShowsTheCpusTheDevfreqTheBatteryAndTheHottestZone) {
    Device dev = phone("mediatek");
    JsonValue status = parseJson(runOn(dev, quarry({"status", "--json"})).out);
    const JsonValue& policies = status["policies"];
    // This phone has two clusters, policy0 for CPUs 0-5 and policy6 for 6-7. The index into the
    // list is therefore not the number in the policy's name, and policies[1] is compared with the
    // files of policy6.
    ASSERT_EQ(policies.items.size(), 2u);
    EXPECT_EQ(policies[0]["name"].text, "policy0");
    EXPECT_EQ(policies[0]["cpus"].text, "0-5");
    EXPECT_EQ(policies[1]["cpus"].text, "6-7");
    std::string base = "/sys/devices/system/cpu/cpufreq/policy6/";
    // The sysfs file ends in a line feed and the JSON text does not. Nine characters is the length
    // of a name such as "schedutil", so the cut drops just the line feed; a device file with a
    // governor of another length needs another number here.
    EXPECT_EQ(policies[1]["governor"].text, dev.read(base + "scaling_governor").substr(0, 9));
    // stod stops at the line feed, so the file's text needs no trimming before it is compared as a
    // number.
    EXPECT_EQ(policies[1]["max_khz"].number, std::stod(dev.read(base + "scaling_max_freq")));
    EXPECT_EQ(status["gpu"]["path"].text, "/sys/class/devfreq/13000000.mali");
    EXPECT_EQ(status["bus"]["path"].text, "/sys/class/devfreq/dramc");
    EXPECT_EQ(status["battery"]["level"].number, 76);
    EXPECT_EQ(status["battery"]["status"].text, "Charging");
    EXPECT_TRUE(status["battery"]["charging"].boolean);
    // Tenths of a degree: 312 is the 31.2 C that the status in words prints for the same phone.
    EXPECT_EQ(status["battery"]["temp_tenths"].number, 312);
    // Works out the expected maximum from the device description itself, so editing a zone's
    // temperature there needs no change here. The start value lies far below any real reading,
    // which makes the first zone found replace it. Zone files hold thousandths of a degree.
    double hottest = -1e9;
    for (const auto& [path, node] : dev.nodes) {
        if (path.starts_with("/sys/class/thermal/thermal_zone") && path.ends_with("/temp"))
            hottest = std::max(hottest, std::stod(node.content));
    }
    EXPECT_EQ(status["thermal"]["temp_millic"].number, hottest);

    // A stylus's battery (scope Device) is not the phone's; no charger online is not charging.
    dev.file("/sys/class/power_supply/usb/online", "0\n")
        .file("/sys/class/power_supply/aaa-pen/type", "Battery\n")
        .file("/sys/class/power_supply/aaa-pen/scope", "Device\n")
        .file("/sys/class/power_supply/aaa-pen/capacity", "5\n");
    // The pen's level of 5 would show up here if it were taken for the phone's battery. Its name
    // begins with "aaa" so that it sorts ahead of the real one, which means picking the first
    // supply of type Battery is not enough to pass.
    status = parseJson(runOn(dev, quarry({"status", "--json"})).out);
    EXPECT_EQ(status["battery"]["level"].number, 76);
    EXPECT_FALSE(status["battery"]["charging"].boolean);

    // Missing hardware is absent, not an error.
    auto bare = runOn(phone("bare").remove("/sys/class/power_supply"), quarry({"status", "--json"}));
    EXPECT_EQ(bare.exitStatus, 0);
    JsonValue none = parseJson(bare.out);
    EXPECT_TRUE(none["gpu"].isNull());
    EXPECT_TRUE(none["battery"].isNull());
    EXPECT_EQ(none["fps_rates"].items.size(), 0u);
}

TEST_F(QuarryTest, StatusTellsTheManagersSwitchesKovsScriptsAndTheBaseline) {
    Device dev = phone("qualcomm");
    // The first run shows the same fields as false on the untouched phone, so the second one
    // proves that each switch reacts to its own file or property.
    JsonValue before = parseJson(runOn(dev, quarry({"status", "--json"})).out);
    EXPECT_FALSE(before["module"]["disabled"].boolean);
    EXPECT_FALSE(before["module"]["safe_mode"].boolean);
    EXPECT_FALSE(before["kov"]["touch"].boolean);
    // The disable file is empty because its presence alone is the switch. Only the touch script is
    // added, not the one for lockfps, so that the check below can show the two are told apart.
    dev.file("/data/adb/modules/thornquarry/disable", "")
        .prop("ro.sys.safemode", "1")
        .file("/data/adb/service.d/.touch.sh", "#!/system/bin/sh\n", 0755)
        .file(home + "/.baseline", "# saved\n", 0600);
    JsonValue after = parseJson(runOn(dev, quarry({"status", "--json"})).out);
    EXPECT_TRUE(after["module"]["disabled"].boolean);
    EXPECT_TRUE(after["module"]["safe_mode"].boolean);
    EXPECT_TRUE(after["kov"]["touch"].boolean);
    EXPECT_FALSE(after["kov"]["lockfps"].boolean);
    EXPECT_TRUE(after["baseline"].boolean);
}

TEST_F(QuarryTest, StatusInWordsSaysWhereThePhoneStands) {
    // The colour run comes after the profile run, which is why the Last row speaks of the colour
    // although a profile was applied too.
    Device dev = keptOn("mediatek", "efficiency", "warm");
    auto result = runOn(dev, quarry({"status"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    auto out = lines(result.out);
    // Rows are checked by position, so putting a new row among the first four shifts these
    // indexes.
    EXPECT_EQ(out[0], "Profile:  efficiency");
    EXPECT_EQ(out[1], "Colour:   warm (Night Light or the colour setting may override it)");
    EXPECT_TRUE(out[2].starts_with("Last:     color warm by use at ")) << out[2];
    // The kernel snaps the frequency window to its table: clamped, not drift.
    EXPECT_TRUE(std::regex_match(out[3], std::regex("Verify:   efficiency \\(kept\\): [0-9]+ hold, 0 drifted, [0-9]+ "
                                                    "clamped by the platform, 0 not held by the kernel, [1-9][0-9]* "
                                                    "not verifiable")))
        << out[3];
    EXPECT_NE(result.out.find("\nBattery:  76% Charging, 31.2 C\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nGuard:    ok, 0 failed boots\n"), std::string::npos) << result.out;
}

TEST_F(QuarryTest, StatusShowsTheKeptChoiceAndTheLastApply) {
    // Two applies in a row: the choice collects both, profile and colour, while the last apply
    // holds only the later one.
    Device dev = sandbox::kernelView(runOn(phone("mediatek"), quarry({"use", "game"})));
    dev = sandbox::kernelView(runOn(dev, quarry({"color", "warm"})));
    auto result = runOn(dev, quarry({"status", "--json"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    JsonValue status = parseJson(result.out);
    EXPECT_EQ(status["profile"].text, "game");
    EXPECT_EQ(status["color"].text, "warm");
    EXPECT_EQ(status["last_apply"]["what"].text, "color warm");
    // quarry color records its source as "use" as well, because the word tells a user's command
    // from a re-apply at boot or a switch by the automatic mode.
    EXPECT_EQ(status["last_apply"]["source"].text, "use");
    EXPECT_EQ(status["last_apply"]["status"].number, 0);
    // Seconds since the Unix epoch. The bound is low enough for a correct clock to pass and high
    // enough to catch a zero, or a time counted from boot.
    EXPECT_GT(status["last_apply"]["time"].number, 1.7e9);
}

TEST_F(QuarryTest, ColorRunsColorAndKeepsTheModeBesideTheProfile) {
    Device dev = phone("bare");
    // Taken before the choice file is added, as the colour program alone is the reference for the
    // service calls quarry has to cause.
    auto alone = runOn(dev, color({"-H+"}));
    dev.file(home + "/.conf/quarry", "profile=efficiency\n");
    auto result = runOn(dev, quarry({"color", "hdr+"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.calls, alone.calls);
    EXPECT_EQ(result.out, alone.out +
                              "quarry: colour mode hdr+ applied and kept (the colour setting or Night Light may "
                              "override it)\n");
    Device after = sandbox::kernelView(result);
    // Setting a colour rewrites the file with the profile line kept and placed first, so the two
    // commands do not erase each other's choice.
    EXPECT_EQ(after.read(home + "/.conf/quarry"), "profile=efficiency\ncolor=hdr+\n");

    // Off does two things: it runs color with -N, as the normal mode would, and drops the color
    // line from the file instead of storing a mode. The profile line is left as it was.
    auto off = runOn(after, quarry({"color", "off"}));
    ASSERT_EQ(off.exitStatus, 0) << off.err;
    EXPECT_EQ(off.calls, runOn(dev, color({"-N"})).calls) << "off returns the display to the normal mode";
    EXPECT_EQ(sandbox::kernelView(off).read(home + "/.conf/quarry"), "profile=efficiency\n");
}

// One refused command line: its words, the exit status, and the exact text on standard error, line
// feed included. Usage errors in the rows below give status 2.
struct BadInput {
    std::vector<std::string> args;
    int status;
    std::string err;
};
// Lets a failing case print the words of the command instead of the raw bytes of the struct.
void PrintTo(const BadInput& row, std::ostream* os) { *os << testing::PrintToString(row.args); }

class QuarryBadInput : public SandboxParamTest<BadInput> {};

TEST_P(QuarryBadInput, OneLineANonZeroExitAndNothingWritten) {
    // A choice is present so that a command which went ahead despite the bad word would have
    // something to overwrite.
    Device dev = phone("qualcomm").file(home + "/.conf/quarry", "profile=game\n");
    auto result = runOn(dev, quarry(GetParam().args));
    EXPECT_EQ(result.exitStatus, GetParam().status);
    EXPECT_EQ(result.err, GetParam().err);
    // The unfiltered list is used here, not kernelWrites, so a log line or a state file under
    // /data would fail the test too. Together with the empty list of calls this means the words
    // are checked before anything is started or recorded.
    EXPECT_EQ(result.writes(), std::vector<std::string>{});
    EXPECT_EQ(result.calls, std::vector<std::string>{});
}

// The rows show where the messages differ. "turbo" could name a profile of the user's, so its
// message says how to make one, while "--game" is only offered the built-in names. -v is not
// counted as a word, so "use -v" still lacks a profile. The tools' own options, such as -W, are
// not accepted in place of a mode, and a word with a semicolon is quoted back and not run.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuarryBadInput,
    testing::Values(
        BadInput{{"use", "turbo"},
                 2,
                 "quarry: unknown profile 'turbo': game, daytoday, efficiency, off or one of yours (quarry profile "
                 "list; quarry profile new turbo makes one)\n"},
        BadInput{{"use", "--game"}, 2, "quarry: unknown profile '--game': game, daytoday, efficiency or off\n"},
        BadInput{{"use"},
                 2,
                 "quarry: use needs a profile: game, daytoday, efficiency, off or one of yours\nTry 'quarry --help' "
                 "for more.\n"},
        BadInput{{"use", "game", "now"},
                 2,
                 "quarry: use takes one profile, not also 'now'\nTry 'quarry --help' for more.\n"},
        BadInput{{"color"},
                 2,
                 "quarry: color needs a mode: normal, vivid, ocean, warm, hdr, hdr+, grayscale or off\nTry 'quarry "
                 "--help' for more.\n"},
        BadInput{{"verify", "--all"}, 2, "quarry: verify takes no words, not '--all'\nTry 'quarry --help' for more.\n"},
        BadInput{{"boot", "now"}, 2, "quarry: boot takes only -v, not 'now'\nTry 'quarry --help' for more.\n"},
        BadInput{{"boot", "-v", "now"}, 2, "quarry: boot takes only -v, not 'now'\nTry 'quarry --help' for more.\n"},
        BadInput{{"use", "-v"},
                 2,
                 "quarry: use needs a profile: game, daytoday, efficiency, off or one of yours\nTry 'quarry --help' "
                 "for more.\n"},
        BadInput{{"use", "-v", "game", "now"},
                 2,
                 "quarry: use takes one profile, not also 'now'\nTry 'quarry --help' for more.\n"},
        BadInput{{"color", "-W"},
                 2,
                 "quarry: unknown colour mode '-W': normal, vivid, ocean, warm, hdr, hdr+, grayscale or off\n"},
        BadInput{{"color", "warm;reboot"},
                 2,
                 "quarry: unknown colour mode 'warm;reboot': normal, vivid, ocean, warm, hdr, hdr+, grayscale or "
                 "off\n"},
        BadInput{
            {"status", "--yaml"}, 2, "quarry: status takes --json only, not '--yaml'\nTry 'quarry --help' for more.\n"},
        BadInput{{"status", "--json", "--yaml"},
                 2,
                 "quarry: status takes --json only, not '--yaml'\nTry 'quarry --help' for more.\n"}));

TEST_F(QuarryTest, AMissingThorqIsOneLineAndKeepsTheChoice) {
    Device dev = phone("mediatek").file(home + "/.conf/quarry", "profile=game\n");
    // Removed from the phone after phone() has put it there, so the start itself fails and there
    // is no exit status of thorq to pass on; quarry's own 1 stands in.
    dev.remove(home + "/thorq");
    auto result = runOn(dev, quarry({"use", "efficiency"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("quarry: cannot start /data/Thornquarry/thorq: No such file or directory\n"),
              std::string::npos)
        << result.err;
    Device after = sandbox::kernelView(result);
    // The choice is written only once the apply has succeeded, so a failed start leaves the
    // previous profile as the one the next boot re-applies.
    EXPECT_EQ(after.read(home + "/.conf/quarry"), "profile=game\n");
    EXPECT_NE(after.read(home + "/quarry.log").find("cannot start /data/Thornquarry/thorq"), std::string::npos);
}

TEST_F(QuarryTest, AFailingThorqGivesItsStatusAndKeepsTheChoice) {
    Device dev = phone("mediatek").file(home + "/.conf/quarry", "profile=game\n");
    dev.file(home + "/thorq", "#!/system/bin/sh\necho 'thorq: broken'\nexit 3\n", 0755);
    auto result = runOn(dev, quarry({"use", "efficiency"}));
    EXPECT_EQ(result.exitStatus, 3);
    // What the failed program printed reaches the user without -v, although a successful apply
    // would have kept such lines to the log.
    EXPECT_EQ(result.out, "thorq: broken\n");
    EXPECT_EQ(result.err, "quarry: thorq --efficiency failed (exit 3); the kept profile is unchanged\n");
    EXPECT_EQ(sandbox::kernelView(result).read(home + "/.conf/quarry"), "profile=game\n");
}

TEST_F(QuarryTest, AFailingColorGivesItsStatusAndKeepsTheChoice) {
    Device dev = phone("bare").file(home + "/.conf/quarry", "color=warm\n");
    // Exits without printing, so the one line on standard error is quarry's own. It names the
    // option that was passed, -V for vivid, which ties the failure to the program's command line.
    dev.file(home + "/color", "#!/system/bin/sh\nexit 1\n", 0755);
    auto result = runOn(dev, quarry({"color", "vivid"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "quarry: color -V failed (exit 1); the kept colour mode is unchanged\n");
    EXPECT_EQ(sandbox::kernelView(result).read(home + "/.conf/quarry"), "color=warm\n");
}

TEST_F(QuarryTest, AFullDiskKeepsTheOldChoiceWhole) {
    Device dev = phone("bare").file(home + "/.conf/quarry", "profile=game\ncolor=ocean\n");
    // The apply itself goes through and only keeping the choice fails, which the message has to
    // say: the phone now runs efficiency while the file still holds game. Because the new text
    // goes to a temporary file first, the old one stays complete, and the unfinished temporary is
    // removed.
    auto options = quarry({"use", "efficiency"});
    // Fully traced, quarry is pid 1: its temporary file is quarry.tmp.1.
    options.faults.push_back(
        {.kind = sandbox::Fault::Kind::WriteError, .path = home + "/.conf/quarry.tmp.1", .error = "ENOSPC"});
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("quarry: efficiency applied, but the choice could not be kept in "
                              "/data/Thornquarry/.conf/quarry: No space left on device\n"),
              std::string::npos)
        << result.err;
    Device after = sandbox::kernelView(result);
    EXPECT_EQ(after.read(home + "/.conf/quarry"), "profile=game\ncolor=ocean\n");
    EXPECT_EQ(after.find(home + "/.conf/quarry.tmp.1"), nullptr);
}

TEST_F(QuarryTest, AHandEditedChoiceIsReportedAndReplacedByUse) {
    // The first line alone would be valid. It must still not be used, since a file with one bad
    // line is rejected as a whole and not read as far as it makes sense.
    Device dev = phone("bare").file(home + "/.conf/quarry", "profile=game\n$(reboot)\n");
    auto status = runOn(dev, quarry({"status", "--json"}));
    JsonValue json = parseJson(status.out);
    EXPECT_TRUE(json["profile"].isNull()) << "a damaged file is ignored whole";
    EXPECT_EQ(json["choice_error"].text, "line 2: not key=value");
    auto result = runOn(dev, quarry({"use", "daytoday"}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err,
              "quarry: /data/Thornquarry/.conf/quarry ignored (line 2: not key=value); this command "
              "replaces it\n");
    EXPECT_EQ(sandbox::kernelView(result).read(home + "/.conf/quarry"), "profile=daytoday\n");
    // The text of the bad line must not reach a shell: no recorded call may contain the word,
    // whether quarry reads the file or replaces it.
    for (const std::string& call : result.calls) EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
}

TEST_F(QuarryTest, TwoUsesAtOnceTheLastWinsWholeAndTheLogSaysSo) {
    // Both runs start in the background at the same moment and the script waits for both. Which
    // one gets the lock first is left open, so the expectations below are derived from the log
    // instead of assuming an order.
    Script both(R"SH(#!/system/bin/sh
/data/Thornquarry/quarry use game > /dev/null &
/data/Thornquarry/quarry use efficiency > /dev/null &
wait
)SH");
    auto result = runOn(withQuarry(phone("qualcomm")), script(both));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device after = sandbox::kernelView(result);
    std::string log = after.read(home + "/quarry.log");
    EXPECT_NE(log.find("waited for another quarry run to end; this one goes after it and wins"), std::string::npos)
        << log;
    // The run that waited is the one that went last: its profile is the one kept.
    bool efficiencyLast = log.find("use efficiency: waited") != std::string::npos;
    std::string kept = efficiencyLast ? "efficiency" : "game";
    EXPECT_EQ(after.read(home + "/.conf/quarry"), "profile=" + kept + "\n");
    // thorq pins the memory bus within the range it reads, so the expected
    // values are those of the two runs one after the other.
    Device first = sandbox::kernelView(runOn(phone("qualcomm"), thorq({efficiencyLast ? "--game" : "--efficiency"})));
    auto alone = runOn(first, thorq({efficiencyLast ? "--efficiency" : "--game"}));
    Device expected = sandbox::kernelView(alone);
    // Goes through the files of the last profile only, and compares what they show rather than
    // what was written, since the kernel may round or refuse a value. A mix of both runs would
    // differ in at least one of them.
    for (const std::string& write : kernelWrites(alone)) {
        std::string path = write.substr(0, write.find('='));
        EXPECT_EQ(after.read(path), expected.read(path)) << path << " holds the last run's value";
    }
}

TEST_F(QuarryTest, EveryFileGetsItsOwnModeUnderUmaskZero) {
    // With umask 0 a file created without an explicit mode would come out writable by everyone.
    // The choice and the log must still end up 0644, and the run directory and its records closed
    // to others.
    Script zero(R"SH(#!/system/bin/sh
umask 0
/data/Thornquarry/quarry use game && /data/Thornquarry/quarry color vivid
)SH");
    auto result = runOn(withQuarry(phone("mediatek")), script(zero));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device after = sandbox::kernelView(result);
    EXPECT_EQ(after.find(home + "/.conf/quarry")->mode, 0644u);
    EXPECT_EQ(after.find(home + "/quarry.log")->mode, 0644u);
    EXPECT_EQ(after.find(home + "/.run")->mode, 0700u);
    EXPECT_EQ(after.find(home + "/.run/quarry.lock")->mode, 0600u);
    EXPECT_EQ(after.find(home + "/.run/last_apply")->mode, 0600u);
    ASSERT_NE(after.find(home + "/.run/apply_seen"), nullptr);
    EXPECT_EQ(after.find(home + "/.run/apply_seen")->mode, 0600u);
    std::string seen = after.read(home + "/.run/apply_seen");
    // The record opens with the boot it belongs to and the profile, which is what lets verify
    // discard it after a reboot. The lines that follow name the refused writes, with path, value
    // and reason separated by tabs.
    EXPECT_TRUE(seen.starts_with("boot_id=0b1c2d3e-0000-4000-8000-000000000001\nprofile=game\n")) << seen;
    EXPECT_NE(seen.find("refused=/sys/block/sda/queue/scheduler\tnoop\tthe kernel does not offer it\n"),
              std::string::npos)
        << seen;
    // Replaced whole: written once, to a temporary file renamed over it.
    EXPECT_EQ(only(result.writes(), [](const std::string& w) { return w.starts_with(home + "/.run/apply_seen="); }),
              std::vector<std::string>{});
}

TEST_P(QuarryOnEveryDevice, AProfileJustAppliedHoldsWhole) {
    Device dev = keptOn(GetParam(), "game");
    auto verify = runOn(dev, quarry({"verify"}));
    // A 6.x kernel (generic) takes a write to the random pool's wakeup
    // thresholds and ignores it: the apply saw them not held, so no drift.
    bool ignoresWakeups = GetParam() == "generic";
    std::vector<std::string> drifted =
        only(lines(verify.out), [](const std::string& l) { return l.starts_with("drifted "); });
    std::vector<std::string> notHeld =
        only(lines(verify.out), [](const std::string& l) { return l.starts_with("not held "); });
    // Each line gives what was written and what the kernel showed instead: 32 against 64 for
    // reading, 64 against 896 for writing. They are compared whole and in verify's order.
    std::vector<std::string> ignored{
        "not held        /proc/sys/kernel/random/read_wakeup_threshold: wrote \"32\", the kernel kept \"64\" (seen "
        "right after the apply)",
        "not held        /proc/sys/kernel/random/write_wakeup_threshold: wrote \"64\", the kernel kept \"896\" (seen "
        "right after the apply)"};
    EXPECT_EQ(drifted, std::vector<std::string>{}) << verify.out;
    EXPECT_EQ(notHeld, ignoresWakeups ? ignored : std::vector<std::string>{}) << verify.out;
    // Values the kernel ignored do not count as a failure, so the status is 0 on generic as well.
    EXPECT_EQ(verify.exitStatus, 0) << verify.out;
    EXPECT_NE(verify.out.find(ignoresWakeups ? " hold, 0 drifted, 0 clamped by the platform, 2 not held by the kernel, "
                                             : " hold, 0 drifted, "),
              std::string::npos)
        << verify.out;
    auto status = runOn(dev, quarry({"status", "--json"}));
    JsonValue json = parseJson(status.out);
    EXPECT_EQ(json["verify"]["drifted"].number, 0);
    EXPECT_EQ(json["verify"]["not_held"].number, ignoresWakeups ? 2 : 0);
    EXPECT_EQ(json["verify"]["profile"].text, "game");
    EXPECT_EQ(json["verify"]["against"].text, "kept");
    if (GetParam() != "bare") {
        // A floor against a verify that judges next to nothing and therefore finds no drift. The
        // bare phone is left out because it has few files for a profile to hold.
        EXPECT_GT(json["verify"]["hold"].number, 20) << status.out;
    }
}

// Drift is a change after the apply: the generic 6.x kernel ignores writes to
// the random pool's wakeup thresholds (kept only for compatibility since 5.18,
// drivers/char/random.c), and the apply saw that; anything else
// that changes the file later, or a record of another boot, is drift again.
struct AfterTheApply {
    // Names the case in the test's own name, so it has to be letters, digits or underscores only.
    std::string name;
    // What another writer is supposed to have left there, with its line feed. An empty string
    // leaves the file as the apply left it.
    std::string shown;   // write_wakeup_threshold after the apply
    std::string bootId;  // "" keeps the boot
    int exitStatus;
    std::string line;
};
void PrintTo(const AfterTheApply& row, std::ostream* os) { *os << row.name; }

class QuarryDriftAfterTheApply : public SandboxParamTest<AfterTheApply> {};

// Verify compares three things: the value the profile wanted, the value the apply saw right
// afterwards, and the value shown now. A mismatch with the first is excused only if the third
// still equals the second and the record is from this boot.
TEST_P(QuarryDriftAfterTheApply, IsDriftOnlyWhenTheFileChangedSinceTheApplySawIt) {
    const AfterTheApply& row = GetParam();
    Device dev = keptOn("generic", "game");
    const std::string path = "/proc/sys/kernel/random/write_wakeup_threshold";
    // If the simulated kernel had taken the 64, none of the cases would be about an ignored write,
    // so the test stops here instead of passing for the wrong reason.
    ASSERT_EQ(dev.read(path), "896\n") << "the simulated kernel kept its own value";
    if (!row.shown.empty()) dev.file(path, row.shown);
    if (!row.bootId.empty()) dev.file("/proc/sys/kernel/random/boot_id", row.bootId);
    auto verify = runOn(dev, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, row.exitStatus) << verify.out;
    auto out = lines(verify.out);
    // Whole lines are compared, so a line that merely contains the expected text, with other words
    // behind it, does not count.
    EXPECT_NE(std::find(out.begin(), out.end(), row.line), out.end()) << verify.out;
}

// The profile asks for 64 and the apply saw 896. Still 896 in the same boot is "not held" and exit
// 0. 1024 is neither value, so someone changed it: drift, exit 1. 896 again, but with a boot id
// ending in 9 where the record's ends in 1, is drift too, because the record no longer vouches for
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuarryDriftAfterTheApply,
    testing::Values(
        AfterTheApply{.name = "AsTheApplySawIt",
                      .shown = "",
                      .bootId = "",
                      .exitStatus = 0,
                      .line = "not held        /proc/sys/kernel/random/write_wakeup_threshold: wrote \"64\", the "
                              "kernel kept \"896\" (seen right after the apply)"},
        AfterTheApply{.name = "ChangedSince",
                      .shown = "1024\n",
                      .bootId = "",
                      .exitStatus = 1,
                      .line = "drifted         /proc/sys/kernel/random/write_wakeup_threshold: wrote \"64\", shows "
                              "\"1024\""},
        AfterTheApply{.name = "AnotherBoot",
                      .shown = "",
                      .bootId = "0b1c2d3e-0000-4000-8000-000000000009\n",
                      .exitStatus = 1,
                      .line = "drifted         /proc/sys/kernel/random/write_wakeup_threshold: wrote \"64\", shows "
                              "\"896\""}),
    [](const testing::TestParamInfo<AfterTheApply>& info) { return info.param.name; });

// What the status shows in words comes from files anyone may have written:
// control bytes are escaped as restore's report escapes them.
struct HostileText {
    // One hostile file on the phone: where it is, its raw bytes, and the line the status must show
    // for it, with escapes spelled out as visible text.
    std::string name;
    std::string path;
    std::string content;
    std::string shown;  // a line of the status in words
};
void PrintTo(const HostileText& row, std::ostream* os) { *os << row.name; }

class QuarryStatusInWords : public SandboxParamTest<HostileText> {};

TEST_P(QuarryStatusInWords, EscapesControlBytes) {
    const HostileText& row = GetParam();
    // The temperature of zone 0 is set first so that it is the hottest and its type is the one
    // printed. At 45000 it reads as 45.0 C, which the expected lines rely on.
    Device dev = phone("mediatek");
    dev.file("/sys/class/thermal/thermal_zone0/temp", "45000\n").file(row.path, row.content);
    auto result = runOn(dev, quarry({"status"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (char c : result.out) {
        // Converted to unsigned so that the message gives a byte above 0x7f as 128 to 255 and not
        // as a negative number. Apart from the line feeds between rows, only 0x20 to 0x7e may
        // appear.
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << "byte " << int(byte) << " in\n" << result.out;
    }
    auto out = lines(result.out);
    EXPECT_NE(std::find(out.begin(), out.end(), row.shown), out.end()) << result.out;
}

// An escape byte becomes the four characters \x1b and a carriage return becomes \r. A real
// backslash is doubled, so text that merely looks like an escape can be told from an escaped byte.
// The line feed that ends each file is not part of the value and is not shown.
INSTANTIATE_TEST_SUITE_P(Cases, QuarryStatusInWords,
                         testing::Values(HostileText{.name = "ThermalZoneTypeClearsTheScreen",
                                                     .path = "/sys/class/thermal/thermal_zone0/type",
                                                     .content = "\x1b[2Jtz0\n",
                                                     .shown = "Hottest:  thermal_zone0 (\\x1b[2Jtz0) 45.0 C"},
                                         HostileText{.name = "BatteryStatusWithACarriageReturn",
                                                     .path = "/sys/class/power_supply/battery/status",
                                                     .content = "Charging\rFull\n",
                                                     .shown = "Battery:  76% Charging\\rFull, 31.2 C"},
                                         HostileText{.name = "ABackslashStaysReadable",
                                                     .path = "/sys/class/thermal/thermal_zone0/type",
                                                     .content = "tz\\0\n",
                                                     .shown = "Hottest:  thermal_zone0 (tz\\\\0) 45.0 C"}),
                         [](const testing::TestParamInfo<HostileText>& info) { return info.param.name; });

// The difference apply (the daemon's switches, auto off) from efficiency,
// which leaves cpu2 and cpu3 offline with their cpufreq files answering
// EBUSY, on a kernel that refuses nothing: the queue offers every scheduler
// the profiles name and the workqueue's storeless parameters are gone.
Device refusingNothing() {
    // Starts from generic because each of its CPUs has a policy of its own, so parking a CPU takes
    // its cpufreq files away. With the other sources of refusals removed, a refusal count above
    // zero in a switch can only come from such a file.
    Device dev = withQuarry(phone("generic"));
    dev.file("/sys/block/vda/queue/scheduler", "[mq-deadline] kyber bfq cfq noop none\n")
        .remove("/sys/module/workqueue/parameters/power_efficient")
        .remove("/sys/module/workqueue/parameters/disable_numa");
    return dev;
}

// As the daemon leaves it after a switch to `profile`, with `kept` kept.
Device switchedTo(Device dev, const std::string& profile, const std::string& kept) {
    // thorq does the writing directly and quarry is not run, so the files quarry would have left
    // have to be written by hand below.
    Device after = sandbox::kernelView(runOn(dev, thorq({"--" + profile})));
    // The daemon's records of its switch: the last apply, and who put the profile in force.
    std::string record = "time=1\nwhat=" + profile + "\nsource=auto\nstatus=0\n";
    // The kept profile and the one in force differ on purpose. That difference is what "auto off"
    // resolves, by going back to the kept one; with both the same there would be nothing to
    // switch.
    after.file(home + "/.conf/quarry", "profile=" + kept + "\n")
        .file(home + "/.run/last_apply", record, 0600)
        .file(home + "/.run/profile_apply", record, 0600);
    return after;
}

TEST_F(QuarryTest, ASwitchOutOfEfficiencySetsTheWindowsOfTheCpusItBringsBack) {
    Device efficient = switchedTo(refusingNothing(), "efficiency", "daytoday");
    // Makes sure the start is the awkward one, with cpu2 parked. Were it online, its window could
    // be written at once and the order checked below would mean nothing.
    ASSERT_EQ(efficient.read("/sys/devices/system/cpu/cpu2/online"), "0\n");
    // What the full program leaves when it makes the same change from the same start. The switch
    // by difference writes less but must end with the same windows.
    Device byThorq = sandbox::kernelView(runOn(efficient, thorq({"--daytoday"})));
    auto off = runOn(efficient, quarry({"auto", "off"}));
    EXPECT_EQ(off.exitStatus, 0) << off.out << off.err;
    // Both counts must be zero: a window written while its CPU was still offline would have been
    // answered with EBUSY and shown up here.
    EXPECT_NE(off.out.find(", 0 refused by the kernel as expected, 0 refused, "), std::string::npos) << off.out;
    Device after = sandbox::kernelView(off);
    std::vector<std::string> writes = kernelWrites(off);
    for (const std::string cpu : {"2", "3"}) {
        std::string policy = "/sys/devices/system/cpu/cpufreq/policy" + cpu;
        EXPECT_EQ(after.read("/sys/devices/system/cpu/cpu" + cpu + "/online"), "1\n");
        for (const std::string file : {"/scaling_min_freq", "/scaling_max_freq"}) {
            // The two profiles must want different windows, or the comparison after it would pass
            // without anything having been written.
            ASSERT_NE(efficient.read(policy + file), byThorq.read(policy + file)) << "efficiency's window differs";
            EXPECT_EQ(after.read(policy + file), byThorq.read(policy + file)) << policy + file;
        }
        // Written once the CPU is online, in this one switch.
        auto online = std::find(writes.begin(), writes.end(), "/sys/devices/system/cpu/cpu" + cpu + "/online=1");
        auto window = std::find_if(writes.begin(), writes.end(), [&](const std::string& w) {
            return w.starts_with("/sys/devices/system/cpu/cpu" + cpu + "/cpufreq/scaling_");
        });
        // Needs the check on the next line beside it: if no window write were found, its iterator
        // would be the end of the list and this comparison would still hold. A missing online
        // write fails here, since the end is not less than anything.
        EXPECT_LT(online, window) << "cpu" << cpu;
        EXPECT_NE(window, writes.end()) << "cpu" << cpu;
    }
}

TEST_F(QuarryTest, ASwitchWritesTheCpuFirstThenTheGpuAndBusThenTheRest) {
    // The kept profile is game and the one in force is efficiency, so "auto off" makes a large
    // switch that touches the CPU, the GPU, the bus and the remaining files in one run.
    Device efficient = switchedTo(withQuarry(phone("qualcomm")), "efficiency", "game");
    Device byThorq = sandbox::kernelView(runOn(efficient, thorq({"--game"})));
    auto off = runOn(efficient, quarry({"auto", "off"}));
    ASSERT_NE(off.out.find("quarry: auto off; back to game"), std::string::npos) << off.out << off.err;
    std::vector<std::string> writes = kernelWrites(off);
    auto isCpu = [](const std::string& w) { return w.starts_with("/sys/devices/system/cpu/"); };
    auto isGpuOrBus = [](const std::string& w) {
        return w.find("kgsl") != std::string::npos || w.starts_with("/sys/class/devfreq/");
    };
    // Covers only /proc and the block queues. A write that belongs to none of the three groups,
    // such as one to a module parameter, is not placed by this test.
    auto isRest = [](const std::string& w) { return w.starts_with("/proc/") || w.starts_with("/sys/block/"); };
    // Gives the index of the first match, or the number of writes when there is none, which the
    // two assertions below use to make sure the groups are not empty.
    auto first = [&](auto is) { return std::find_if(writes.begin(), writes.end(), is) - writes.begin(); };
    // Searches from the back and converts to a forward index. With five writes and the match at
    // index 3, the search stops after one step, rend minus that is 4, and less 1 gives 3. Without
    // a match the result is -1.
    auto last = [&](auto is) { return writes.rend() - std::find_if(writes.rbegin(), writes.rend(), is) - 1; };
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(isCpu(writes.front())) << writes.front();
    ASSERT_LT(first(isGpuOrBus), static_cast<long>(writes.size()));
    ASSERT_LT(first(isRest), static_cast<long>(writes.size()));
    // The last write of one group comes before the first of the next, so the groups may not
    // interleave at all. This is stronger than comparing their first writes.
    EXPECT_LT(last(isCpu), first(isGpuOrBus));
    EXPECT_LT(last(isGpuOrBus), first(isRest));
    // Each window's own order holds: game's minimum is above efficiency's
    // maximum, so the maximum goes first, and the kernel takes both.
    for (const std::string& policy : {std::string("policy0"), std::string("policy4"), std::string("policy7")}) {
        std::string directory = "/sys/devices/system/cpu/cpufreq/" + policy;
        // Policies this phone does not have are passed over, so the list may name more than exist.
        if (!efficient.find(directory + "/scaling_min_freq")) continue;
        EXPECT_EQ(sandbox::kernelView(off).read(directory + "/scaling_min_freq"),
                  byThorq.read(directory + "/scaling_min_freq"));
        EXPECT_EQ(sandbox::kernelView(off).read(directory + "/scaling_max_freq"),
                  byThorq.read(directory + "/scaling_max_freq"));
    }
    for (const sandbox::Effect& effect : off.trace.effects) {
        // The prefix "/scaling_m" matches both the minimum and the maximum. A window written in
        // the wrong order would still be visible here as a refused write, even if a later attempt
        // put it right.
        if (effect.kind == sandbox::Effect::Kind::Write && effect.path.find("/scaling_m") != std::string::npos) {
            EXPECT_EQ(effect.error, "") << effect.path << "=" << effect.data;
        }
    }
}

// A refusal the kernel does not always make is a failure, told apart from
// the known ones in the status and the module's line, whoever applied.
struct RealRefusal {
    // One way of applying the same profile on the same faulty phone. The exit status, the stored
    // status, the wording and the error lines differ per command, while the test body checks the
    // refusal counts alike for both.
    std::string name;
    std::vector<std::string> command;
    int exitStatus;
    int lastStatus;
    std::string said;         // in the command's output
    std::string description;  // the module's line, after the profile and before the baseline
    std::string err;          // on its standard error
};
void PrintTo(const RealRefusal& row, std::ostream* os) { *os << row.name; }

class QuarryRealRefusal : public SandboxParamTest<RealRefusal> {};

TEST_P(QuarryRealRefusal, IsToldFromTheKernelsKnownOnes) {
    const RealRefusal& row = GetParam();
    Device dev = switchedTo(withQuarry(phone("mediatek")), "efficiency", "daytoday");
    // The manager's file needs to exist for quarry to have a description to rewrite. The "x" is a
    // value it must replace.
    dev.file("/data/adb/modules/thornquarry/module.prop", "id=thornquarry\ndescription=x\n");
    sandbox::RunOptions options = quarry(row.command);
    // The write is refused with EBUSY by the sandbox, a reason that is not among the known
    // refusals, so it has to be counted apart from the queues that lack cfq.
    options.faults = {sandbox::Fault{sandbox::Fault::Kind::WriteError, "/proc/sys/vm/dirty_ratio", "EBUSY"}};
    auto result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, row.exitStatus) << result.out << result.err;
    EXPECT_NE(result.out.find(row.said), std::string::npos) << result.out;
    EXPECT_EQ(result.err, row.err) << "the failure said, the known refusals counted only";
    Device after = sandbox::kernelView(result);
    JsonValue status = parseJson(runOn(after, quarry({"status", "--json"})).out);
    EXPECT_EQ(status["last_apply"]["status"].number, row.lastStatus);
    // One refused file counts once, even where the apply tried it twice and printed its error line
    // twice, as in the second case below.
    EXPECT_EQ(status["last_apply"]["refused_other"].number, 1);
    EXPECT_GT(status["last_apply"]["refused_known"].number, 0) << "cfq on the queues, as expected";
    // The module's line has three parts: the profile in force, what went wrong, and the state of
    // the baseline. None was saved on this phone, hence "no baseline".
    EXPECT_NE(after.read("/data/adb/modules/thornquarry/module.prop")
                  .find("description=▶ daytoday · " + row.description + " · no baseline\n"),
              std::string::npos)
        << after.read("/data/adb/modules/thornquarry/module.prop");
}

// The two commands report the same refusal differently. use passes on thorq's 0, so the stored
// status is 0 and the module's line names the count. The difference apply returns 1 itself, so the
// line speaks of a failed apply with that exit status.
INSTANTIATE_TEST_SUITE_P(Cases, QuarryRealRefusal,
                         testing::Values(
                             // thorq exits 0 whatever the kernel refused: the refusal is said, not an exit status.
                             RealRefusal{.name = "ByUse",
                                         .command = {"use", "daytoday"},
                                         .exitStatus = 0,
                                         .lastStatus = 0,
                                         .said = "quarry: daytoday applied and kept (6 refused by the kernel as "
                                                 "expected, 1 refused)\n",
                                         .description = "last apply: 1 refused by the kernel",
                                         .err = "Failed to write to /proc/sys/vm/dirty_ratio: Device or resource "
                                                "busy\n"},
                             RealRefusal{.name = "ByTheDifferenceApply",
                                         .command = {"auto", "off"},
                                         .exitStatus = 1,
                                         .lastStatus = 1,
                                         .said = " refused by the kernel as expected, 1 refused, ",
                                         .description = "last apply failed (exit 1)",
                                         // Refused in both passes (the second tries again).
                                         .err = "Failed to write to /proc/sys/vm/dirty_ratio: Device or resource "
                                                "busy\nFailed to write to /proc/sys/vm/dirty_ratio: Device or "
                                                "resource busy\n"}),
                         [](const testing::TestParamInfo<RealRefusal>& info) { return info.param.name; });

// getprop once for every property, and the display service once for the
// refresh rates (a DRM kernel's frame buffer lists none).
TEST_F(QuarryTest, StatusStartsOnlyGetpropForAllPropertiesAndDumpsysForTheRates) {
    // A profile and a colour are kept, so status has its full work to do, verify summary included,
    // when its calls are counted.
    Device dev = keptOn("mediatek", "game", "vivid");
    auto status = runOn(dev, quarry({"status", "--json"}));
    // The whole list is compared, so one more program started by status fails here. Arguments are
    // joined to the program's name by tabs.
    EXPECT_EQ(status.calls, (std::vector<std::string>{"getprop", "dumpsys\tdisplay"}));
    EXPECT_NE(status.out.find("\"fps_rates\":[60,90,120]"), std::string::npos) << status.out;
    EXPECT_EQ(status.commands(), std::vector<std::string>{}) << "no shell line";
    // Writes under /dev are left out of the comparison; a state file or log line touched by a mere
    // status would remain in the list and fail.
    EXPECT_EQ(only(status.writes(), [](const std::string& w) { return !w.starts_with("/dev/"); }),
              std::vector<std::string>{})
        << "status writes nothing";
}

TEST_F(QuarryTest, VerifyTellsDriftedClampedAndUnverifiableApart) {
    // game wants 10 for dirty_ratio and "1" for the property. The edits below replace both and
    // lower one frequency limit under what was asked, which gives two drifts and one clamp.
    Device dev = keptOn("qualcomm", "game", "ocean");
    dev.file("/proc/sys/vm/dirty_ratio", "20\n")                                        // another writer
        .file("/sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "1500000\n")  // a thermal limit
        .prop("debug.sf.latch_unsignaled", "0");
    auto verify = runOn(dev, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 1) << verify.out;
    auto out = lines(verify.out);
    auto has = [&](const std::string& line) { return std::find(out.begin(), out.end(), line) != out.end(); };
    EXPECT_TRUE(has("drifted         /proc/sys/vm/dirty_ratio: wrote \"10\", shows \"20\"")) << verify.out;
    EXPECT_TRUE(has("drifted         debug.sf.latch_unsignaled: wrote \"1\", shows \"0\"")) << verify.out;
    // thorq writes each CPU's cpufreq link; the four names of policy0 are one file.
    auto clamped = only(out, [](const std::string& line) { return line.starts_with("clamped "); });
    // One line for the policy, not four. The pattern accepts cpu0 to cpu3, so it does not matter
    // which of the link names verify picks to report.
    ASSERT_EQ(clamped.size(), 1u) << verify.out;
    EXPECT_TRUE(std::regex_match(clamped[0], std::regex("clamped         /sys/devices/system/cpu/cpu[0-3]/cpufreq/"
                                                        "scaling_max_freq: asked \"1785600\", the policy gives "
                                                        "\"1500000\"")))
        << clamped[0];
    EXPECT_TRUE(
        has("not verifiable  colour mode ocean: the compositor cannot be asked, and the colour setting or "
            "Night Light may override it"))
        << verify.out;
    // What the kernel refused at the apply is no drift: noop is not in its list, power_efficient has no store.
    EXPECT_TRUE(has("not verifiable  /sys/block/sda/queue/scheduler: the kernel does not offer it")) << verify.out;
    EXPECT_TRUE(
        has("not verifiable  /sys/module/workqueue/parameters/power_efficient: read-only: the kernel takes "
            "no value here"))
        << verify.out;
    // The JSON must agree with the words: dirty_ratio and the property make the 2 drifted, and the
    // lowered maximum is the 1 clamped.
    JsonValue json = parseJson(runOn(dev, quarry({"status", "--json"})).out);
    EXPECT_EQ(json["verify"]["drifted"].number, 2);
    EXPECT_EQ(json["verify"]["clamped"].number, 1);
    EXPECT_GE(json["verify"]["unverifiable"].number, 1);
    std::string last = out.back();
    EXPECT_TRUE(last.starts_with("quarry verify: game (kept): ")) << last;
    EXPECT_NE(last.find(", 2 drifted, 1 clamped by the platform, "), std::string::npos) << last;
}

// efficiency parks CPUs 2 and 3. generic gives each CPU a policy of its own,
// which the kernel keeps inactive while its CPU is offline: each of its files
// answers EBUSY (drivers/cpufreq/cpufreq.c, show() and store(), as the
// real-kernel lane's acpi-cpufreq does). A plan made then cannot read the
// CPU's range, so the window thorq set before parking it is missing from it.
TEST_F(QuarryTest, VerifySaysWhatAParkedCpuHidesAndNamesItsWindow) {
    // Efficiency turns cpu2 and cpu3 off, so verify meets files that belong to the profile but
    // cannot be read. They must be explained by the profile's own act and not be counted as drift,
    // hence exit 0.
    Device dev = keptOn("generic", "efficiency");
    ASSERT_EQ(dev.read("/sys/devices/system/cpu/cpu2/online"), "0\n");
    auto verify = runOn(dev, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 0) << verify.out;
    auto out = lines(verify.out);
    std::vector<std::string> parked =
        only(out, [](const std::string& line) { return line.find("parked by the profile") != std::string::npos; });
    std::vector<std::string> expected;
    // Six lines are expected, three for each parked CPU: the governor, which cannot be read, and
    // the two ends of the frequency window, which cannot be judged. Their reasons are worded
    // differently, so they are built in two loops.
    for (const char* cpu : {"cpu3", "cpu2"}) {
        std::string prefix = std::string("not verifiable  /sys/devices/system/cpu/") + cpu + "/cpufreq/";
        std::string because = std::string(": parked by the profile: ") + cpu + " is offline, so ";
        expected.push_back(prefix + "scaling_governor" + because + "its cpufreq files cannot be read");
    }
    for (const char* cpu : {"cpu3", "cpu2"}) {
        std::string prefix = std::string("not verifiable  /sys/devices/system/cpu/") + cpu + "/cpufreq/";
        std::string because = std::string(": parked by the profile: ") + cpu + " is offline, so ";
        for (const char* window : {"scaling_min_freq", "scaling_max_freq"})
            expected.push_back(prefix + window + because + "its frequency window cannot be judged");
    }
    // Both lists are sorted, which leaves verify free to print the lines in whatever order it
    // meets the files.
    std::vector<std::string> sorted = parked;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << verify.out;
    // The kernel's own error text must not leak through, as it would tell the user nothing about
    // why the file is closed.
    EXPECT_EQ(verify.out.find("Device or resource busy"), std::string::npos) << verify.out;

    // Back online by another hand, cpu2's files are judged again: the window
    // thorq set before parking it holds, and the switch itself is drift.
    dev.file("/sys/devices/system/cpu/cpu2/online", "1\n");
    auto online = runOn(dev, quarry({"verify"}));
    EXPECT_EQ(online.exitStatus, 1) << online.out;
    EXPECT_EQ(online.out.find("cpu2 is offline"), std::string::npos) << online.out;
    EXPECT_NE(online.out.find("cpu3 is offline"), std::string::npos) << online.out;
    EXPECT_NE(online.out.find("drifted         /sys/devices/system/cpu/cpu2/online: wrote \"0\", shows \"1\"\n"),
              std::string::npos)
        << online.out;
}

TEST_F(QuarryTest, VerifyWithNothingKeptSaysSo) {
    auto verify = runOn(phone("tensor"), quarry({"verify"}));
    // Nothing to compare is a success, so a script that treats a non-zero status as drift is not
    // set off on a phone without a profile.
    EXPECT_EQ(verify.exitStatus, 0);
    EXPECT_EQ(verify.out, "quarry verify: no profile is kept, nothing to verify\n");
}

// The boot path: the module's hooks, run as the managers run them, with the
// boot's completion simulated.

const std::string moduleDir = "/data/adb/modules/thornquarry";

// Gives the id with its line feed, as the kernel's file holds it. Only one digit is replaced, so
// boots 1 to 9 keep the length of a real id; a tenth would make it one character too long. Boot 1
// is the id phone() installs.
std::string bootId(int boot) { return "0b1c2d3e-0000-4000-8000-00000000000" + std::to_string(boot) + "\n"; }

// A phone with the module installed: quarry beside the tools, the module's
// boot scripts in its folder, and the choice given.
Device installed(const std::string& name, const std::string& choice) {
    Device dev = withQuarry(phone(name));
    // The hooks are the module's real scripts from the source tree, so a change there is tested
    // here. The baseline is only a placeholder text: a test that wants to restore from one has to
    // remove it and save a real one first.
    dev.file(moduleDir + "/service.sh", hostFile(std::string(MODULE_SOURCE_DIR) + "/service.sh"))
        .file(moduleDir + "/boot-completed.sh", hostFile(std::string(MODULE_SOURCE_DIR) + "/boot-completed.sh"))
        .file(home + "/.baseline", "# not used here\n", 0600);
    // With an empty choice there is no file at all, which is a different case from a file without
    // a profile line.
    if (!choice.empty()) dev.file(home + "/.conf/quarry", choice);
    return dev;
}

// The phone after a reboot: the kernel's files as `fresh` boots with them,
// /data and Android's settings and persist.* properties as `before` left them.
Device rebooted(const Device& before, Device fresh, int boot, const std::string& reason) {
    // First takes out whatever /data the fresh device brought, so that a file deleted before the
    // reboot does not come back. erase returns the next position, which is why the loop advances
    // only in its own hands.
    for (auto it = fresh.nodes.begin(); it != fresh.nodes.end();) {
        it = it->first.starts_with("/data") ? fresh.nodes.erase(it) : std::next(it);
    }
    for (const auto& [path, node] : before.nodes) {
        if (path.starts_with("/data")) fresh.nodes[path] = node;
    }
    // Only persist.* survives. Properties such as debug.* and dalvik.* fall back to what the fresh
    // device has, which is why a profile must be re-applied at each boot.
    for (const auto& [name, value] : before.properties) {
        if (name.starts_with("persist.")) fresh.properties[name] = value;
    }
    fresh.settings = before.settings;
    fresh.file("/proc/sys/kernel/random/boot_id", bootId(boot));
    // With no reason given, whatever the fresh device says about its last boot stays in place.
    if (!reason.empty()) fresh.prop("sys.boot.reason", reason);
    return fresh;
}

// The manager's late start and boot completion: kov's boot scripts (as /proc
// would show them while they run) and the module's service.sh, none waited
// for; then sys.boot_completed, then on KernelSU boot-completed.sh. It waits
// until quarry's boot reaches WAIT_FOR ("applied", or "up" once the guard's
// time has passed), then ends: a boot cut off there is a crashed one.
const std::string managerBoot = R"SH(#!/system/bin/sh
hook=$1
wait_for=$2
id=$(cat /proc/sys/kernel/random/boot_id)
n=100
for script in /data/adb/service.d/.touch.sh /data/adb/service.d/.lockfps.sh; do
    [ -f "$script" ] || continue
    n=$((n + 1))
    (
        mkdir -p /proc/$n
        printf 'sh\0%s\0' "$script" > /proc/$n/cmdline
        sh "$script"
        rm -rf /proc/$n
    ) &
done
if [ "$hook" = kernelsu ]; then export KSU=true; fi
sh /data/adb/modules/thornquarry/service.sh
sleep 0.3
setprop sys.boot_completed 1
if [ "$hook" = kernelsu ]; then sh /data/adb/modules/thornquarry/boot-completed.sh; fi
record=/data/Thornquarry/.run/boot
i=0
while [ $i -lt 400 ]; do
    if grep -qx "boot_id=$id" $record 2>/dev/null; then
        state=$(sed -n 's/^state=//p' $record)
        case "$wait_for:$state" in
            *:skipped | applied:applied | *:up) break ;;
        esac
    fi
    sleep 0.1
    i=$((i + 1))
done
wait
)SH";

sandbox::RunResult boot(const Device& dev, const std::string& hook, const std::string& waitFor) {
    // Kept as a local so that the script's file is there for as long as the run lasts. The script
    // polls up to 400 times with a pause of 0.1 s, about 40 s and more on a slow host, so the
    // limit of 90 s leaves it room to end by itself.
    Script manager(managerBoot);
    auto options = script(manager, 90);
    options.args = {hook, waitFor};
    return runOn(dev, options);
}

std::string logOf(const Device& dev) { return dev.read(home + "/quarry.log"); }
// A plain substring search. Callers put a space before the text and a line feed behind it where
// the message must be a whole one, ending exactly there.
bool logHas(const Device& dev, const std::string& text) { return logOf(dev).find(text) != std::string::npos; }

// The parameter is the manager's name as the boot script takes it: "kernelsu" sets KSU and runs
// boot-completed.sh as well, and another word runs only service.sh.
class QuarryBootHook : public SandboxParamTest<std::string> {};

TEST_P(QuarryBootHook, AReBootReappliesTheKeptProfileAndColourMode) {
    // One second for the guard lets the boot reach "up" quickly, and no delay for the colour
    // avoids a wait. The longer guards elsewhere in this file serve the opposite purpose, to end
    // the run before the guard is satisfied.
    Device dev = installed("mediatek", "profile=game\ncolor=vivid\nguard_seconds=1\ncolor_delay_seconds=0\n");
    auto result = boot(dev, GetParam(), "up");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    Device after = sandbox::kernelView(result);
    EXPECT_TRUE(logHas(after, " boot: game re-applied (thorq exit 0)\n")) << logOf(after);
    EXPECT_TRUE(logHas(after, " boot: colour mode vivid re-applied (color exit 0)\n")) << logOf(after);
    EXPECT_TRUE(logHas(after, " guard: the boot stayed up 1 s after the re-apply\n")) << logOf(after);
    EXPECT_EQ(after.read(home + "/.run/boot"), "boot_id=" + bootId(1) + "state=up\n");
    // The profile applied by hand on a phone that was not booted through the hooks gives the
    // values to expect, file by file.
    auto alone = runOn(phone("mediatek"), thorq({"--game"}));
    Device expected = sandbox::kernelView(alone);
    for (const std::string& write : kernelWrites(alone)) {
        std::string path = write.substr(0, write.find('='));
        EXPECT_EQ(after.read(path), expected.read(path)) << path;
    }
    auto colorAlone = runOn(phone("mediatek"), color({"-V"}));
    // Only the calls to the service program are compared, because the boot also makes others,
    // getprop among them, that the colour program alone does not.
    auto service = only(result.calls, [](const std::string& call) { return call.starts_with("service"); });
    EXPECT_EQ(service, only(colorAlone.calls, [](const std::string& call) { return call.starts_with("service"); }));
    // The kernel snapshot of this boot, taken before the apply.
    EXPECT_EQ(after.read(home + "/.run/kernel.boot_id"), bootId(1));

    // The other hook of the same boot, or a soft reboot: nothing again.
    auto again = runOn(after, quarry({"boot"}));
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(again.out, "quarry: boot: already run under this boot id\n");
    EXPECT_EQ(kernelWrites(again), std::vector<std::string>{});
    EXPECT_EQ(only(again.calls, [](const std::string& call) { return !call.starts_with("getprop"); }),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Hooks, QuarryBootHook, testing::Values("magisk", "kernelsu"));

TEST_F(QuarryTest, TwoCrashedBootsStopTheReapplyUntilUse) {
    // With 60 s to wait and the run ending at "applied", no boot here lives long enough to be
    // marked as good. The next boot then finds the unfinished record and counts it.
    Device fresh = installed("qualcomm", "profile=game\nguard_seconds=60\n");
    // Each boot is cut off right after the re-apply, as a crash would.
    Device first = sandbox::kernelView(boot(fresh, "magisk", "applied"));
    EXPECT_TRUE(logHas(first, "boot: game re-applied")) << logOf(first);
    // A failed boot is noticed only by the one after it. Boot 2 records the failure of boot 1,
    // which makes the count 1, and still re-applies, since one crash may have had another cause.
    Device second = sandbox::kernelView(boot(rebooted(first, fresh, 2, "kernel_panic"), "magisk", "applied"));
    EXPECT_TRUE(logHas(second, "guard: a boot did not stay up 60 s after the re-apply (sys.boot.reason kernel_panic)"))
        << logOf(second);
    EXPECT_EQ(second.read(home + "/.run/guard"),
              std::string("state=ok\nfailed_boots=1\nreason=a boot did not stay up 60 s ") +
                  "after the re-apply (sys.boot.reason kernel_panic)\n");
    // Boot 3 finds that boot 2 did not last either, so the count reaches 2 and the guard stops
    // before any kernel file is written.
    auto third = boot(rebooted(second, fresh, 3, "watchdog"), "magisk", "applied");
    Device stopped = sandbox::kernelView(third);
    EXPECT_EQ(kernelWrites(third), std::vector<std::string>{}) << "the third boot re-applies nothing";
    EXPECT_TRUE(logHas(stopped, "boot: not re-applied: the bootloop guard stopped it")) << logOf(stopped);
    JsonValue status = parseJson(runOn(stopped, quarry({"status", "--json"})).out);
    EXPECT_EQ(status["guard"]["state"].text, "stopped");
    EXPECT_EQ(status["guard"]["failed_boots"].number, 2);
    EXPECT_EQ(status["guard"]["reason"].text,
              "2 boots in a row did not stay up after the re-apply; re-applying stopped until quarry use");
    EXPECT_EQ(status["profile"].text, "game") << "the choice stays";

    // A fourth boot stays stopped; then the user's word starts it again.
    Device fourth = sandbox::kernelView(boot(rebooted(stopped, fresh, 4, "reboot,userrequested"), "magisk", "applied"));
    EXPECT_EQ(parseJson(runOn(fourth, quarry({"status", "--json"})).out)["guard"]["state"].text, "stopped");
    Device used = sandbox::kernelView(runOn(fourth, quarry({"use", "game"})));
    EXPECT_EQ(parseJson(runOn(used, quarry({"status", "--json"})).out)["guard"]["state"].text, "ok");
    EXPECT_TRUE(logHas(used, "use game: the bootloop guard is cleared")) << logOf(used);
}

TEST_F(QuarryTest, AUsersRebootWithinTheWindowIsNoFailedBoot) {
    Device fresh = installed("exynos", "profile=daytoday\nguard_seconds=60\n");
    Device first = sandbox::kernelView(boot(fresh, "kernelsu", "applied"));
    // Both reasons start from the same first boot, which was cut off inside its 60 s. The only
    // difference from the crash cases is the reason given, and the count has to stay at 0.
    for (const char* reason : {"reboot,userrequested", "shutdown,userrequested"}) {
        Device next = sandbox::kernelView(boot(rebooted(first, fresh, 2, reason), "kernelsu", "applied"));
        EXPECT_TRUE(logHas(
            next, std::string("by a requested reboot or shutdown (sys.boot.reason ") + reason + "): not counted"))
            << logOf(next);
        EXPECT_TRUE(logHas(next, "boot: daytoday re-applied")) << logOf(next);
        EXPECT_EQ(parseJson(runOn(next, quarry({"status", "--json"})).out)["guard"]["failed_boots"].number, 0);
    }
}

TEST_F(QuarryTest, KovsTouchValuesStandOverTheProfileAtBoot) {
    // kov -touch installs its boot script and sets the two shared properties
    // to 1, which efficiency sets to 0.
    Device dev =
        sandbox::kernelView(runOn(installed("unisoc", "profile=efficiency\nguard_seconds=1\n"), kov({"-touch"})));
    ASSERT_NE(dev.find("/data/adb/service.d/.touch.sh"), nullptr);
    // The device serves as both the old and the fresh one, so the kernel's files and the
    // properties carry over too. The completed-boot property is erased for that reason: kov's
    // script and the hooks wait for it, and finding it set would let them run too early.
    Device fresh = rebooted(dev, dev, 2, "");
    fresh.properties.erase("sys.boot_completed");
    auto result = boot(fresh, "magisk", "up");
    Device after = sandbox::kernelView(result);
    EXPECT_TRUE(logHas(after, "boot: waiting for kov's boot scripts to end")) << logOf(after);
    // The calls are kept in order, with tabs between the arguments, so the list shows who set the
    // property when: kov's script with 1, thorq with efficiency's 0, and kov again with 1.
    auto sets = only(result.calls,
                     [](const std::string& call) { return call.starts_with("setprop\tdebug.sf.latch_unsignaled\t"); });
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), "setprop\tdebug.sf.latch_unsignaled\t1") << "kov's boot script ran first";
    // thorq wrote the profile's values, then kov's own run put its values back.
    EXPECT_NE(std::find(sets.begin(), sets.end(), "setprop\tdebug.sf.latch_unsignaled\t0"), sets.end());
    EXPECT_EQ(sets.back(), "setprop\tdebug.sf.latch_unsignaled\t1");
    EXPECT_EQ(after.properties["debug.sf.latch_unsignaled"], "1");
    EXPECT_EQ(after.properties["debug.sf.disable_backpressure"], "1");
    EXPECT_TRUE(logHas(after,
                       "boot: 2 values stay kov's, whose touch script is installed: debug.sf.latch_unsignaled \"1\", "
                       "debug.sf.disable_backpressure \"1\"\n"))
        << logOf(after);
    // The efficiency of the other values, and verify judging kov's as held.
    EXPECT_TRUE(logHas(after, " boot: efficiency re-applied (thorq exit 0)\n")) << logOf(after);
    // The property shows 1 where the profile asks for 0. With the touch script installed this is
    // reported as held and not as drift, so the status stays 0.
    auto verify = runOn(after, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 0) << verify.out;
    auto out = lines(verify.out);
    EXPECT_NE(std::find(out.begin(), out.end(),
                        "held            debug.sf.latch_unsignaled: \"1\" held by kov's touch script (the profile's "
                        "\"0\" gives way)"),
              out.end())
        << verify.out;
}

// kov -touch and the profiles write some of the same files and properties.
// Where kov's touch script is installed, kov's values stand there whichever
// ran last, through thorq (use game, efficiency) or by difference (a profile
// of the user's), and verify names them as kov's; without the script, the
// profile's values do, as before.
struct KovAndAProfile {
    // A sequence of commands and what must be true after the last one. Keys of the expected values
    // that start with a slash are files, the others are properties.
    std::string name;
    std::vector<std::vector<std::string>> steps;  // "kov -touch", "quarry use P", "unlink PATH", in order
    std::map<std::string, std::string> left;      // kernel files and properties after the last step
    std::vector<std::string> verifyLines;         // verify's lines about them
    std::string saidByUse;                        // a line of the last quarry use's output; "" for none
};
void PrintTo(const KovAndAProfile& row, std::ostream* os) { *os << row.name; }

class QuarryKovAndAProfile : public SandboxParamTest<KovAndAProfile> {};

// The two kernel files that both game and kov set, to different values. The lines below are what
// verify prints for them under game; the efficiency cases spell out their own, as the profile's
// value there is 0.
const std::string touchboost = "/sys/module/msm_performance/parameters/touchboost";
const std::string inputBoostMs = "/sys/module/cpu_boost/parameters/input_boost_ms";
const std::string heldTouchboost =
    "held            " + touchboost + ": \"1\" held by kov's touch script (the profile's \"2\" gives way)";
const std::string heldInputBoostMs =
    "held            " + inputBoostMs + ": \"150\" held by kov's touch script (the profile's \"2500\" gives way)";

TEST_P(QuarryKovAndAProfile, KovsValuesStandWhereItsTouchScriptIsInstalled) {
    const KovAndAProfile& row = GetParam();
    // A profile of the user's built on efficiency, present in all cases and used in one. Its
    // dirty_ratio of 12 is a value kov does not set, so it shows that the rest of the profile
    // still applies.
    Device dev = phone("qualcomm").file(home + "/.conf/profiles/cool", "from efficiency\nvm.dirty_ratio 12\n", 0644);
    sandbox::RunResult last;
    for (const std::vector<std::string>& step : row.steps) {
        // Changes the device directly, without a run, so `last` still holds the command before it.
        if (step[0] == "unlink") {
            dev.remove(step[1]);
            continue;
        }
        std::vector<std::string> args(step.begin() + 1, step.end());
        // Each command starts from the device the previous one left, so the order of the steps is
        // the order of the writes on the phone. A step that fails stops the case at once.
        last = runOn(dev, step[0] == "kov" ? kov(args) : quarry(args));
        ASSERT_EQ(last.exitStatus, 0) << step[0] << " " << args[0] << "\n" << last.out << last.err;
        dev = sandbox::kernelView(last);
    }
    // Files end in a line feed and properties do not, hence the two forms of comparison.
    for (const auto& [target, value] : row.left) {
        if (target.starts_with("/"))
            EXPECT_EQ(dev.read(target), value + "\n") << target;
        else
            EXPECT_EQ(dev.properties[target], value) << target;
    }
    if (!row.saidByUse.empty()) {
        auto said = lines(last.out);
        EXPECT_NE(std::find(said.begin(), said.end(), row.saidByUse), said.end()) << last.out;
    }
    auto verify = runOn(dev, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 0) << verify.out;
    auto out = lines(verify.out);
    EXPECT_EQ(only(out, [](const std::string& line) { return line.starts_with("drifted "); }),
              std::vector<std::string>{})
        << verify.out;
    // Compared as a complete list in verify's order, so an extra held line fails as well as a
    // missing one. In the case where the script was removed the list must be empty.
    EXPECT_EQ(only(out, [](const std::string& line) { return line.starts_with("held "); }), row.verifyLines)
        << verify.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuarryKovAndAProfile,
    testing::Values(
        KovAndAProfile{.name = "KovThenGame",
                       .steps = {{"kov", "-touch"}, {"quarry", "use", "game"}},
                       .left = {{touchboost, "1"}, {inputBoostMs, "150"}, {"debug.sf.latch_unsignaled", "1"}},
                       .verifyLines = {heldTouchboost, heldInputBoostMs},
                       .saidByUse = "quarry: 2 values stay kov's, whose touch script is installed: touchboost \"1\", "
                                    "input_boost_ms \"150\""},
        // By hand the tool run last used to win, and verify took kov's values for drift.
        KovAndAProfile{.name = "GameThenKov",
                       .steps = {{"quarry", "use", "game"}, {"kov", "-touch"}},
                       .left = {{touchboost, "1"}, {inputBoostMs, "150"}},
                       .verifyLines = {heldTouchboost, heldInputBoostMs},
                       .saidByUse = ""},
        KovAndAProfile{
            .name = "KovThenEfficiency",
            .steps = {{"kov", "-touch"}, {"quarry", "use", "efficiency"}},
            .left = {{touchboost, "1"},
                     {inputBoostMs, "150"},
                     {"debug.sf.latch_unsignaled", "1"},
                     {"debug.sf.disable_backpressure", "1"}},
            .verifyLines =
                {"held            debug.sf.latch_unsignaled: \"1\" held by kov's touch script (the profile's \"0\" "
                 "gives way)",
                 "held            debug.sf.disable_backpressure: \"1\" held by kov's touch script (the profile's "
                 "\"0\" gives way)",
                 "held            " + touchboost + ": \"1\" held by kov's touch script (the profile's \"0\" gives way)",
                 "held            " + inputBoostMs +
                     ": \"150\" held by kov's touch script (the profile's \"0\" gives way)"},
            .saidByUse = "quarry: 4 values stay kov's, whose touch script is installed: debug.sf.latch_unsignaled "
                         "\"1\", debug.sf.disable_backpressure \"1\", touchboost \"1\", input_boost_ms \"150\""},
        // Applied by difference, as the automatic mode switches: kov's values are left alone.
        KovAndAProfile{.name = "KovThenYours",
                       .steps = {{"kov", "-touch"}, {"quarry", "use", "cool"}},
                       .left = {{touchboost, "1"},
                                {inputBoostMs, "150"},
                                {"debug.sf.latch_unsignaled", "1"},
                                {"/proc/sys/vm/dirty_ratio", "12"}},
                       .verifyLines = {"held            debug.sf.latch_unsignaled: \"1\" held by kov's touch script "
                                       "(the profile's \"0\" gives way)",
                                       "held            debug.sf.disable_backpressure: \"1\" held by kov's touch "
                                       "script (the profile's \"0\" gives way)",
                                       "held            " + touchboost +
                                           ": \"1\" held by kov's touch script (the profile's \"0\" gives way)",
                                       "held            " + inputBoostMs +
                                           ": \"150\" held by kov's touch script (the profile's \"0\" gives way)"},
                       .saidByUse = "quarry: 4 values stay kov's, whose touch script is installed: "
                                    "debug.sf.latch_unsignaled \"1\", debug.sf.disable_backpressure \"1\", touchboost "
                                    "\"1\", input_boost_ms \"150\""},
        // The rule is the script's: once it is gone, the profile's values stand.
        KovAndAProfile{
            .name = "ScriptRemoved",
            .steps = {{"kov", "-touch"}, {"unlink", "/data/adb/service.d/.touch.sh"}, {"quarry", "use", "game"}},
            .left = {{touchboost, "2"}, {inputBoostMs, "2500"}},
            .verifyLines = {},
            .saidByUse = ""}),
    [](const testing::TestParamInfo<KovAndAProfile>& info) { return info.param.name; });

// use off puts back this boot's own kernel values, which may predate kov's
// touch tuning: where its script is installed, kov's values come back too.
TEST_F(QuarryTest, UseOffLeavesKovsTouchValuesWhereItsScriptIsInstalled) {
    // The order matters. The boot's own values are saved when game is applied, before kov ran, so
    // restoring them alone would take kov's values away again. They survive only because quarry
    // runs kov -touch once more at the end.
    Device dev = sandbox::kernelView(runOn(phone("qualcomm"), restoreTool({"--save", home + "/.baseline"})));
    dev = sandbox::kernelView(runOn(dev, quarry({"use", "game"})));
    dev = sandbox::kernelView(runOn(dev, kov({"-touch"})));
    auto off = runOn(dev, quarry({"use", "off"}));
    EXPECT_EQ(off.exitStatus, 0) << off.out << off.err;
    Device after = sandbox::kernelView(off);
    EXPECT_EQ(after.read("/proc/sys/vm/dirty_ratio"), "20\n") << "this boot's own value";
    EXPECT_EQ(after.read(touchboost), "1\n");
    EXPECT_EQ(after.read(inputBoostMs), "150\n");
    EXPECT_EQ(after.properties["debug.sf.latch_unsignaled"], "1");
    EXPECT_TRUE(logHas(after, "use off: kov -touch run again, as its boot script is installed: ")) << logOf(after);
}

TEST_F(QuarryTest, ABootWithNothingKeptAppliesNothing) {
    // Asks to wait for "applied", which will not come; the boot script also ends on "skipped", so
    // the run does not sit out its whole polling time.
    auto result = boot(installed("tensor", ""), "kernelsu", "applied");
    Device after = sandbox::kernelView(result);
    EXPECT_EQ(kernelWrites(result), std::vector<std::string>{});
    EXPECT_EQ(after.read(home + "/.run/boot"), "boot_id=" + bootId(1) + "state=skipped\n");
}

TEST_F(QuarryTest, ABootWithAHandEditedChoiceRunsNothingOfIt) {
    Device dev = installed("tensor", "profile=game\n/data/Thornquarry/thorq --game\n");
    // The boot counts as completed from the start, since no manager script runs here to set the
    // property later.
    dev.prop("sys.boot_completed", "1");
    auto result = runOn(dev, quarry({"boot"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err,
              "quarry: /data/Thornquarry/.conf/quarry ignored (line 2: not key=value): nothing re-applied\n");
    // The first line names a valid profile, yet nothing is written: at boot as in status, one bad
    // line makes the whole file unusable.
    EXPECT_EQ(kernelWrites(result), std::vector<std::string>{});
}

TEST_F(QuarryTest, UseOffAfterARebootPutsBackThisBootsKernelValues) {
    // The install-time baseline, on the kernel of that time.
    Device install = installed("qualcomm", "");
    // The placeholder has to go first, so that the baseline is really saved by restore from the
    // phone's values at install time.
    install.remove(home + "/.baseline");
    Device saved = sandbox::kernelView(runOn(install, restoreTool({"--save", home + "/.baseline"})));
    ASSERT_NE(saved.find(home + "/.baseline"), nullptr);
    ASSERT_EQ(saved.read("/proc/sys/vm/dirty_ratio"), "20\n");
    saved.file(home + "/.conf/quarry", "profile=game\nguard_seconds=60\n");
    // A system update later, the kernel boots with another value there.
    Device updated = device("qualcomm");
    updated.file("/proc/sys/vm/dirty_ratio", "25\n");
    Device booted = sandbox::kernelView(boot(rebooted(saved, updated, 2, "reboot,ota"), "magisk", "applied"));
    ASSERT_EQ(booted.read("/proc/sys/vm/dirty_ratio"), "10\n") << logOf(booted);
    ASSERT_EQ(booted.properties["persist.sys.game.performance"], "1");

    auto off = runOn(booted, quarry({"use", "off"}));
    EXPECT_EQ(off.exitStatus, 0) << off.out << off.err;
    Device after = sandbox::kernelView(off);
    EXPECT_EQ(after.read("/proc/sys/vm/dirty_ratio"), "25\n") << "this boot's value, not the install's";
    // A persistent property set by the profile survives the reboot, so the boot's snapshot already
    // contains it. Only the baseline from before can tell that it was unset.
    EXPECT_EQ(after.properties["persist.sys.game.performance"], "") << "persistent values come from the baseline";
    // Other settings in the same file stay; only the profile line is taken out.
    EXPECT_EQ(after.read(home + "/.conf/quarry"), "guard_seconds=60\n") << "the profile is forgotten";
    EXPECT_TRUE(std::regex_match(lines(off.out).back(),
                                 std::regex("quarry: profile off; the tuner's values are back and no profile is kept "
                                            "\\([0-9]+ restored, 0 refused, [0-9]+ not restorable, 0 not present\\)")))
        << off.out;
    // Only the tuner's targets: kov's boot scripts and settings are not touched.
    for (const std::string& call : off.calls) EXPECT_FALSE(call.starts_with("settings")) << call;
}

// thorq sets dalvik.* and debug.* properties too, which neither the kernel
// files nor the baseline's persistent values cover: this boot's snapshot does.
TEST_F(QuarryTest, UseOffWithABaselineLeavesNothingOfTheProfile) {
    Device dev = sandbox::kernelView(runOn(phone("mediatek"), restoreTool({"--save", home + "/.baseline"})));
    // A copy from before the profile, used at the end to compare properties one by one without
    // going through restore.
    Device own = dev;
    dev = sandbox::kernelView(runOn(dev, quarry({"use", "game"})));
    // Shows that game really changed some dalvik property. Without this the clean result at the
    // end could come from a profile that did not touch them.
    auto tuned = runOn(dev, restoreTool({"--check", "--only", "thorq", home + "/.baseline"}));
    auto differing = [](const sandbox::RunResult& check) {
        return only(lines(check.out), [](const std::string& line) { return line.starts_with("differs "); });
    };
    ASSERT_FALSE(
        only(differing(tuned), [](const std::string& l) { return l.starts_with("differs         property dalvik."); })
            .empty())
        << tuned.out;
    auto off = runOn(dev, quarry({"use", "off"}));
    EXPECT_EQ(off.exitStatus, 0) << off.out << off.err;
    EXPECT_TRUE(std::regex_match(lines(off.out).back(),
                                 std::regex("quarry: profile off; the tuner's values are back and no profile is kept "
                                            "\\([0-9]+ restored, 0 refused, [0-9]+ not restorable, 0 not present\\)")))
        << off.out;
    Device after = sandbox::kernelView(off);
    // Asks the same question as before the undo, limited to thorq's targets, and expects no line
    // to differ.
    auto check = runOn(after, restoreTool({"--check", "--only", "thorq", home + "/.baseline"}));
    EXPECT_EQ(differing(check), std::vector<std::string>{}) << check.out;
    for (const auto& [name, value] : own.properties) {
        if (name.starts_with("dalvik.") || name.starts_with("debug.")) {
            EXPECT_EQ(after.properties[name], value) << name;
        }
    }
}

TEST_F(QuarryTest, UseOffWithoutABaselineSaysWhatStays) {
    Device dev = keptOn("mediatek", "efficiency");
    // The apply was made without a baseline on the phone, so only the snapshot of this boot
    // exists. It covers the kernel's values but cannot vouch for persistent ones, which is why the
    // command ends with status 1.
    dev.remove(home + "/.baseline");
    auto off = runOn(dev, quarry({"use", "off"}));
    EXPECT_EQ(off.exitStatus, 1);
    // Said on the stream the user reads, before the last line that points to it.
    std::vector<std::string> out = lines(off.out);
    ASSERT_GE(out.size(), 2u) << off.out;
    // Checked by position from the end, as the summary refers the reader to "above" and the
    // explanation must stand directly before it.
    EXPECT_EQ(out[out.size() - 2],
              "quarry: the profile's settings and persist.* properties stay: there is no baseline "
              "(/data/Thornquarry/.baseline, saved at install) to tell the phone's own values")
        << off.out;
    EXPECT_TRUE(std::regex_match(out.back(), std::regex("quarry: profile off, but not everything went back \\(see "
                                                        "above\\); no profile is kept \\([0-9]+ restored, 0 refused, "
                                                        "[0-9]+ not restorable, 0 not present\\)")))
        << off.out;
    Device after = sandbox::kernelView(off);
    EXPECT_EQ(after.read("/proc/sys/vm/dirty_ratio"), device("mediatek").read("/proc/sys/vm/dirty_ratio"))
        << "the kernel values still go back";
    EXPECT_EQ(after.read(home + "/.conf/quarry"), "");
}

// restore's own count line ("163 restored, 0 refused, 1 not restorable, 0
// not present"), added up over the lines of `out`.
std::string restoreCountsOf(const std::string& out) {
    // Adds the counts column by column, since use off may run restore more than once. "163
    // restored, 0 refused, 1 not restorable, 0 not present" and "2 restored, 0 refused, 0 not
    // restorable, 0 not present" give 165, 0, 1 and 0.
    int sums[4] = {0, 0, 0, 0}, runs = 0;
    for (const std::string& line : lines(out)) {
        int n[4];
        // sscanf returns how many numbers it filled in, so a line that is not a count line gives
        // fewer than 4 and is passed over.
        if (std::sscanf(line.c_str(), "%d restored, %d refused, %d not restorable, %d not present", &n[0], &n[1], &n[2],
                        &n[3]) != 4)
            continue;
        for (int i = 0; i < 4; ++i) sums[i] += n[i];
        ++runs;
    }
    // No count line at all gives an empty text and not four zeros, so the caller can tell a
    // missing report from one where nothing was restored.
    if (runs == 0) return "";
    return std::to_string(sums[0]) + " restored, " + std::to_string(sums[1]) + " refused, " + std::to_string(sums[2]) +
           " not restorable, " + std::to_string(sums[3]) + " not present";
}

// quarry's commands that apply say one line by default: the programs' lists
// (thorq's lines, restore's "restored" lines) go to the log, and with -v to
// the user too, as they come, before the same last line.
struct OutputForm {
    // One command in its two forms. The last line has to be the same for both; the other members
    // say whose lines -v adds and where they are looked for.
    std::string name;
    std::vector<std::string> quiet;    // the command
    std::vector<std::string> verbose;  // the same with -v
    std::string program;               // whose lines -v shows: "thorq" (or the tuner's own) or "restore"
    // The one line, a pattern; COUNTS stands for restore's counts, added up.
    std::string summary;
    // Empty by default, so only the case that uses such a profile has to fill it in.
    std::string profile = "";  // a profile of the user's, cool, as its file holds it
};
void PrintTo(const OutputForm& row, std::ostream* os) { *os << row.name; }

class QuarryOutputForm : public SandboxParamTest<OutputForm> {};

TEST_P(QuarryOutputForm, IsOneLineByDefaultAndTheListsUnderVAndInTheLog) {
    const OutputForm& row = GetParam();
    // game kept and in force on the MediaTek phone, whose six queues lack
    // noop; a baseline saved before it.
    Device dev =
        sandbox::kernelView(runOn(withQuarry(phone("mediatek")), restoreTool({"--save", home + "/.baseline"})));
    dev = sandbox::kernelView(runOn(dev, quarry({"use", "game"})));
    // A boot's re-apply needs a boot id of its own and a completed boot.
    if (row.quiet[0] == "boot") {
        dev.file("/proc/sys/kernel/random/boot_id", bootId(2))
            .prop("sys.boot_completed", "1")
            .file(home + "/.conf/quarry", "profile=game\nguard_seconds=1\n");
    }
    if (!row.profile.empty()) dev.file(home + "/.conf/profiles/cool", row.profile, 0644);
    // Without the old log, lines found in it at the end can only have come from the quiet run, not
    // from the setup.
    dev.remove(home + "/quarry.log");

    auto verbose = runOn(dev, quarry(row.verbose));
    ASSERT_EQ(verbose.exitStatus, 0) << verbose.out << verbose.err;
    // Both forms start from the same device and not one from the other's result. Otherwise the
    // second would find the work done and report other numbers.
    auto quiet = runOn(dev, quarry(row.quiet));
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.out << quiet.err;

    std::string summary = row.summary;
    // The quiet output hides restore's count lines, so the numbers are taken from the verbose run
    // and put in place of the six letters of COUNTS. They hold only digits, letters, commas and
    // spaces, so they need no escaping inside the pattern.
    if (auto at = summary.find("COUNTS"); at != std::string::npos) {
        std::string counts = restoreCountsOf(verbose.out);
        ASSERT_NE(counts, "") << verbose.out;
        summary.replace(at, 6, counts);
    }
    ASSERT_EQ(lines(quiet.out).size(), 1u) << quiet.out;
    EXPECT_TRUE(std::regex_match(quiet.out, std::regex(summary + "\n"))) << quiet.out;
    EXPECT_EQ(quiet.err, "");
    // The same last line after the program's own lines.
    std::vector<std::string> shown = lines(verbose.out + verbose.err);
    ASSERT_FALSE(shown.empty());
    // lines() has taken the line feed off, so it is added back for the comparison with the quiet
    // output, which is that one line.
    EXPECT_EQ(lines(verbose.out).back() + "\n", quiet.out);
    std::vector<std::string> listed;
    for (const std::string& line : shown) {
        // Picks the program's own lines by how they begin. At least two are needed, so that the
        // log check below covers a list and not a single chance match.
        bool program = row.program == "thorq"
                           ? line.starts_with("Failed to write to ") || line.starts_with("Detected SOC")
                           : line.starts_with("restored ");
        if (program) listed.push_back(line);
    }
    EXPECT_GT(listed.size(), 1u) << verbose.out << verbose.err;
    // Each of them in the log of the quiet run.
    std::string log = logOf(sandbox::kernelView(quiet));
    for (const std::string& line : listed)
        EXPECT_NE(log.find(": " + line + "\n"), std::string::npos) << line << "\n" << log;
}

// -v may stand before or after the profile's name, and the rows use both. The six refusals in the
// game rows are the phone's six queues that do not offer noop.
INSTANTIATE_TEST_SUITE_P(
    Commands, QuarryOutputForm,
    testing::Values(
        OutputForm{.name = "UseGame",
                   .quiet = {"use", "game"},
                   .verbose = {"use", "game", "-v"},
                   .program = "thorq",
                   .summary = "quarry: game applied and kept \\(6 refused by the kernel as expected\\)"},
        // Applied by difference, in quarry itself: the tuner's own lines.
        OutputForm{
            .name = "UseAProfileOfTheUsers",
            .quiet = {"use", "cool"},
            .verbose = {"use", "-v", "cool"},
            .program = "thorq",
            .summary = "quarry: cool applied and kept \\([0-9]+ written, [0-9]+ refused by the kernel as expected, 0 "
                       "refused, [0-9]+ properties set\\)",
            .profile = "from game\nvm.swappiness 42\n"},
        OutputForm{.name = "UseOff",
                   .quiet = {"use", "off"},
                   .verbose = {"use", "-v", "off"},
                   .program = "restore",
                   .summary = "quarry: profile off; the tuner's values are back and no profile is kept \\(COUNTS\\)"},
        OutputForm{.name = "Boot",
                   .quiet = {"boot"},
                   .verbose = {"boot", "-v"},
                   .program = "thorq",
                   .summary = "quarry: boot: game re-applied \\(6 refused by the kernel as expected\\)"}),
    [](const testing::TestParamInfo<OutputForm>& info) { return info.param.name; });

// Quiet, what restore refused is still said: it is what "see above" points to.
TEST_F(QuarryTest, UseOffSaysWhatRestoreRefusedWithoutV) {
    Device dev =
        sandbox::kernelView(runOn(withQuarry(phone("mediatek")), restoreTool({"--save", home + "/.baseline"})));
    dev = sandbox::kernelView(runOn(dev, quarry({"use", "game"})));
    sandbox::RunOptions options = quarry({"use", "off"});
    // One file refuses to be put back. The quiet form then grows to two lines, the refused one and
    // a summary with "1 refused", and the status becomes 1.
    options.faults = {sandbox::Fault{sandbox::Fault::Kind::WriteError, "/proc/sys/vm/dirty_ratio", "EBUSY"}};
    auto off = runOn(dev, options);
    EXPECT_EQ(off.exitStatus, 1) << off.out << off.err;
    std::vector<std::string> out = lines(off.out);
    ASSERT_EQ(out.size(), 2u) << off.out;
    EXPECT_TRUE(out[0].starts_with("refused         /proc/sys/vm/dirty_ratio: ")) << off.out;
    EXPECT_TRUE(std::regex_match(out[1], std::regex("quarry: profile off, but not everything went back \\(see "
                                                    "above\\); no profile is kept \\([0-9]+ restored, 1 refused, "
                                                    "[0-9]+ not restorable, 0 not present\\)")))
        << off.out;
}

// ---- profiles of the user's ------------------------------------------------

const std::string coolPath = home + "/.conf/profiles/cool";
// "game, but the big cores no higher than 2 GHz", written on the Qualcomm
// phone, whose big cluster is policy4, with a swappiness of its own.
const std::string coolFile = "from game\ncpu.policy4.max_mhz 2000\nvm.swappiness 42\n";

// The mode is part of what makes the file acceptable: one that others may write to is refused, as
// the cases at the end show.
Device withCool(Device dev) { return dev.file(coolPath, coolFile, 0644); }

// Every kernel file `thorq --game` writes on `name`, by the name the kernel
// keeps it under (a policy's files once), with what it shows after that run.
std::map<std::string, std::string> afterGame(const std::string& name) {
    auto alone = runOn(phone(name), thorq({"--game"}));
    Device after = sandbox::kernelView(alone);
    std::map<std::string, std::string> shown;
    for (const std::string& write : kernelWrites(alone)) {
        std::string path = write.substr(0, write.find('='));
        // resolve follows the cpufreq links, so the four CPU names of one policy fall together
        // under one key. drop_caches is left out because a write there triggers an action and does
        // not set a value to be held.
        if (path != "/proc/sys/vm/drop_caches") shown[after.resolve(path)] = after.read(path);
    }
    return shown;
}

// Describes a phone by its differences from plain game, so the files not listed are expected to
// show just what game gives.
struct CustomUse {
    std::string name;
    std::string device;
    // What differs from game on this phone, by the kernel's name for the file.
    std::map<std::string, std::string> changed;
    std::vector<std::string> leftOut;  // the lines that say which keys this phone does not take
};
void PrintTo(const CustomUse& row, std::ostream* os) { *os << row.name; }

class QuarryCustomUse : public SandboxParamTest<CustomUse> {};

// quarry use NAME: the profile applied by difference, kept, verified whole
// right after, and a hand change of the user's own value is drift.
TEST_P(QuarryCustomUse, AppliesWhatThisPhoneTakesKeepsItAndVerifiesIt) {
    const CustomUse& row = GetParam();
    auto use = runOn(withCool(withQuarry(phone(row.device))), quarry({"use", "cool"}));
    ASSERT_EQ(use.exitStatus, 0) << use.out << use.err;
    std::vector<std::string> out = lines(use.out);
    // The keys that were left out are named one per line, whole and in order. On the phone the
    // file was written for there must be no such line.
    EXPECT_EQ(only(out, [](const std::string& l) { return l.find(" left out: ") != std::string::npos; }), row.leftOut)
        << use.out;
    EXPECT_TRUE(out.back().starts_with("quarry: cool applied and kept (")) << use.out;
    // A profile of the user's is applied inside quarry, so thorq must not be started at all, not
    // even for the part taken from game.
    for (const std::string& command : use.commands()) EXPECT_EQ(command.find("thorq"), std::string::npos) << command;
    Device dev = sandbox::kernelView(use);
    EXPECT_EQ(dev.read(home + "/.conf/quarry"), "profile=cool\n");
    // Checks all files game writes, not only the changed ones, so a base profile that was applied
    // in part would be noticed.
    for (const auto& [path, value] : afterGame(row.device)) {
        auto changed = row.changed.find(path);
        EXPECT_EQ(dev.read(path), changed == row.changed.end() ? value : changed->second) << path;
    }
    EXPECT_TRUE(logHas(dev, " use cool: applied by difference and kept (")) << logOf(dev);
    EXPECT_NE(dev.read(home + "/.run/apply_seen").find("\nprofile=cool\n"), std::string::npos);
    EXPECT_NE(dev.read(home + "/.run/kernel.boot_id"), "") << "the boot's own values saved before the apply";

    auto verify = runOn(dev, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 0) << verify.out;
    EXPECT_NE(verify.out.find("quarry verify: cool (kept): "), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find(" hold, 0 drifted, "), std::string::npos) << verify.out;
    JsonValue status = parseJson(runOn(dev, quarry({"status", "--json"})).out);
    EXPECT_EQ(status["profile"].text, "cool");
    EXPECT_EQ(status["profile_base"].text, "game");
    EXPECT_TRUE(status["profile_error"].isNull());
    // status works out the left-out keys anew from the file and the phone, and has to come to the
    // same number as the command that applied it.
    EXPECT_EQ(status["profile_left_out"].items.size(), row.leftOut.size());
    EXPECT_EQ(status["verify"]["profile"].text, "cool");
    EXPECT_EQ(status["verify"]["drifted"].number, 0);
    EXPECT_EQ(status["last_apply"]["what"].text, "cool");
    EXPECT_EQ(status["last_apply"]["source"].text, "use");
    EXPECT_EQ(status["last_apply"]["status"].number, 0);

    // The same file the user's line set to 42 is moved to 60. Verify must report it against the
    // user's 42 and not against a value of game.
    dev.file("/proc/sys/vm/swappiness", "60\n");
    auto drifted = runOn(dev, quarry({"verify"}));
    EXPECT_EQ(drifted.exitStatus, 1) << drifted.out;
    std::vector<std::string> said = lines(drifted.out);
    EXPECT_NE(
        std::find(said.begin(), said.end(), "drifted         /proc/sys/vm/swappiness: wrote \"42\", shows \"60\""),
        said.end())
        << drifted.out;
}

// The cap of 2000 MHz lies between two steps of the frequency table, and the phone settles on the
// lower one, 1920000 kHz. On the phone without policy4 that line is left out with its reason, and
// swappiness is the one difference from game.
INSTANTIATE_TEST_SUITE_P(
    Phones, QuarryCustomUse,
    testing::Values(
        CustomUse{.name = "WhereItWasWritten",
                  .device = "qualcomm",
                  // game pins policy4's window shut: the cap snaps to 1920 MHz, and the floor follows it.
                  .changed = {{"/proc/sys/vm/swappiness", "42\n"},
                              {"/sys/devices/system/cpu/cpufreq/policy4/scaling_max_freq", "1920000\n"},
                              {"/sys/devices/system/cpu/cpufreq/policy4/scaling_min_freq", "1920000\n"}},
                  .leftOut = {}},
        // The same file on a phone without a policy4: the rest applies.
        CustomUse{.name = "SharedToAnotherPhone",
                  .device = "mediatek",
                  .changed = {{"/proc/sys/vm/swappiness", "42\n"}},
                  .leftOut = {"quarry: cool: cpu.policy4.max_mhz 2000 left out: no policy4 here: this phone's CPU "
                              "policies are policy0 policy6"}}),
    [](const testing::TestParamInfo<CustomUse>& info) { return info.param.name; });

TEST_F(QuarryTest, UseOffAfterAProfileOfTheUsersLeavesNothingOfIt) {
    // The baseline is saved before the profile is used, so it holds the phone's own values and can
    // serve as the measure for the check after the undo.
    Device dev = sandbox::kernelView(
        runOn(withCool(withQuarry(phone("qualcomm"))), restoreTool({"--save", home + "/.baseline"})));
    dev = sandbox::kernelView(runOn(dev, quarry({"use", "cool"})));
    ASSERT_EQ(dev.read("/proc/sys/vm/swappiness"), "42\n");
    auto off = runOn(dev, quarry({"use", "off"}));
    EXPECT_EQ(off.exitStatus, 0) << off.out << off.err;
    Device after = sandbox::kernelView(off);
    auto check = runOn(after, restoreTool({"--check", "--only", "thorq", home + "/.baseline"}));
    EXPECT_EQ(only(lines(check.out), [](const std::string& l) { return l.starts_with("differs "); }),
              std::vector<std::string>{})
        << check.out;
    EXPECT_EQ(after.read(home + "/.conf/quarry"), "");
    EXPECT_EQ(after.read(coolPath), coolFile) << "use off forgets the choice, not the profile";
}

TEST_F(QuarryTest, ABootReappliesAKeptProfileOfTheUsersAsUseAppliesIt) {
    // The state after a use by hand is the reference. The boot has to arrive at the same values
    // through its own path, in a phone that has not seen the profile before.
    Device used = sandbox::kernelView(runOn(withCool(withQuarry(phone("qualcomm"))), quarry({"use", "cool"})));
    Device fresh = withCool(installed("qualcomm", "profile=cool\nguard_seconds=1\n"));
    auto result = boot(fresh, "kernelsu", "up");
    Device after = sandbox::kernelView(result);
    EXPECT_TRUE(logHas(after, " boot: cool re-applied by difference (")) << logOf(after);
    EXPECT_TRUE(logHas(after, " guard: the boot stayed up 1 s after the re-apply\n")) << logOf(after);
    EXPECT_EQ(after.read(home + "/.run/boot"), "boot_id=" + bootId(1) + "state=up\n");
    // Only the paths are taken from game's list. The values come from the phone after use, because
    // two of policy4's files differ from game.
    for (const auto& [path, value] : afterGame("qualcomm")) EXPECT_EQ(after.read(path), used.read(path)) << path;
    EXPECT_EQ(after.read("/proc/sys/vm/swappiness"), "42\n");
    auto verify = runOn(after, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 0) << verify.out;
    JsonValue status = parseJson(runOn(after, quarry({"status", "--json"})).out);
    EXPECT_EQ(status["last_apply"]["what"].text, "cool");
    EXPECT_EQ(status["last_apply"]["source"].text, "boot");
}

TEST_F(QuarryTest, TheBootloopGuardWatchesAProfileOfTheUsersAsTheThree) {
    // The same sequence as for a built-in profile: guard of 60 s, boots cut off at "applied", two
    // crashes, then a stop. It is repeated because this kind of profile is applied by other code
    // than thorq.
    Device fresh = withCool(installed("qualcomm", "profile=cool\nguard_seconds=60\n"));
    Device first = sandbox::kernelView(boot(fresh, "magisk", "applied"));
    EXPECT_TRUE(logHas(first, "boot: cool re-applied by difference")) << logOf(first);
    Device second = sandbox::kernelView(boot(rebooted(first, fresh, 2, "kernel_panic"), "magisk", "applied"));
    EXPECT_TRUE(logHas(second, "guard: a boot did not stay up 60 s after the re-apply (sys.boot.reason kernel_panic)"))
        << logOf(second);
    EXPECT_EQ(second.read("/proc/sys/vm/swappiness"), "42\n") << "re-applied after one failed boot";
    auto third = boot(rebooted(second, fresh, 3, "watchdog"), "magisk", "applied");
    EXPECT_EQ(kernelWrites(third), std::vector<std::string>{}) << "the third boot re-applies nothing";
    Device stopped = sandbox::kernelView(third);
    EXPECT_TRUE(logHas(stopped, "boot: not re-applied: the bootloop guard stopped it")) << logOf(stopped);
    Device used = sandbox::kernelView(runOn(stopped, quarry({"use", "cool"})));
    EXPECT_TRUE(logHas(used, "use cool: the bootloop guard is cleared")) << logOf(used);
    EXPECT_EQ(parseJson(runOn(used, quarry({"status", "--json"})).out)["guard"]["state"].text, "ok");
}

// A kept profile of the user's whose file went away or can no longer be
// trusted is not applied at boot; the boot says why and goes on.
struct GoneAtBoot {
    // A kept choice that is fine in itself, with the profile's file spoiled by `change` before the
    // boot. `why` is the reason as the log gives it.
    std::string name;
    std::function<void(Device&)> change;
    std::string why;
};
void PrintTo(const GoneAtBoot& row, std::ostream* os) { *os << row.name; }

class QuarryCustomGoneAtBoot : public SandboxParamTest<GoneAtBoot> {};

TEST_P(QuarryCustomGoneAtBoot, IsNotAppliedAndTheBootSaysWhyAndGoesOn) {
    // A colour mode is kept as well, so the test can show that the boot carries on with it after
    // passing over the profile.
    Device dev = withCool(installed("mediatek", "profile=cool\ncolor=vivid\nguard_seconds=1\ncolor_delay_seconds=0\n"));
    GetParam().change(dev);
    auto result = boot(dev, "magisk", "up");
    Device after = sandbox::kernelView(result);
    EXPECT_TRUE(logHas(after, " boot: cool not re-applied: " + GetParam().why + "\n")) << logOf(after);
    // Not even the base profile is applied in its place: with the file unusable, no kernel value
    // is touched.
    EXPECT_EQ(kernelWrites(result), std::vector<std::string>{});
    EXPECT_TRUE(logHas(after, " boot: colour mode vivid re-applied (color exit 0)\n")) << logOf(after);
    JsonValue status = parseJson(runOn(after, quarry({"status", "--json"})).out);
    EXPECT_EQ(status["profile"].text, "cool");
    // The field may say more than the reason, so the text is searched and not compared whole.
    // There is nothing to verify against either, so that part of the status is null and the verify
    // command ends with 1.
    EXPECT_NE(status["profile_error"].text.find(GetParam().why), std::string::npos) << status["profile_error"].text;
    EXPECT_TRUE(status["verify"].isNull());
    auto words = runOn(after, quarry({"status"}));
    EXPECT_NE(words.out.find("Profile:  cool (yours; not usable: "), std::string::npos) << words.out;
    auto verify = runOn(after, quarry({"verify"}));
    EXPECT_EQ(verify.exitStatus, 1);
    EXPECT_NE(verify.out.find("quarry verify: cool (kept): cannot be verified: "), std::string::npos) << verify.out;
}

// One case for a missing file and two for files that exist with the right content but may not be
// used: mode 0666, and a symbolic link.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuarryCustomGoneAtBoot,
    testing::Values(
        GoneAtBoot{.name = "Deleted",
                   .change = [](Device& dev) { dev.remove(coolPath); },
                   .why = "there is no profile cool (/data/Thornquarry/.conf/profiles/cool is gone)"},
        GoneAtBoot{.name = "WritableByOthers",
                   .change = [](Device& dev) { dev.file(coolPath, coolFile, 0666); },
                   .why = "/data/Thornquarry/.conf/profiles/cool: writable by others (mode 0666), not trusted"},
        GoneAtBoot{.name = "ALink",
                   .change =
                       [](Device& dev) {
                           // The link's target has the same content and an accepted mode, so the
                           // link itself is the only thing left to refuse.
                           dev.remove(coolPath).file(coolPath + ".real", coolFile, 0644).link(coolPath, "cool.real");
                       },
                   .why = "/data/Thornquarry/.conf/profiles/cool: a symbolic link, not trusted"}),
    [](const testing::TestParamInfo<GoneAtBoot>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
