// One table of bad inputs and faults for all three tools. Each case must
// finish in bounded time, exit with its status, print exactly its lines,
// leave no descriptor open, and write only files that were already there
// (kernel files are never created) or the tool's own boot script.
#include "run_tool.hpp"

#include <algorithm>
#include <functional>

namespace e2e {
namespace {

using sandbox::Device;
using sandbox::Fault;
using sandbox::RunOptions;
using sandbox::RunResult;

// The directory of the tools' settings. The trailing slash lets it be joined to a file name and
// used as the prefix that no write may have.
const std::string conf = "/data/Thornquarry/.conf/";

// The complete standard output of a successful thorq run, four lines in order. The tests compare
// it byte for byte, so a change of wording in the tool has to be made here too. The vendor line is
// passed whole because its form differs between known and unknown families.
std::string thorqLines(const std::string& family, const std::string& word, const std::string& vendorLine) {
    return "Detected SOC: " + family + "\nApplying " + word + " optimizations with Quarry\n" + vendorLine + "\n" +
           "Optimizations completed successfully with Quarry\n";
}
// Expected whenever the family cannot be determined: a missing, empty or unreadable
// soc_recognition on the generic device, and also the mediatek device once getprop or the shell is
// gone. The status stays 0, because the general tuning goes on without the vendor part.
const std::string unknownGame = thorqLines("Unknown", "game", "Unknown SOC type, skipping SOC-specific optimizations");
const std::string unknownDay =
    thorqLines("Unknown", "daytoday", "Unknown SOC type, skipping SOC-specific optimizations");
// For rows on the mediatek device with a working getprop. The kernel-file rows share it because
// one failing file must leave the standard output unchanged.
const std::string mediatekGame = thorqLines("MediaTek", "game", "Applying Thornquarry MediaTek optimizations");
// Goes to standard output even when the boot script fails afterwards, so the boot_dir rows expect
// this line together with the one below and status 1.
const std::string touchDone = "\u2713 Touch & scroll tuning berhasil diterapkan.\n";
// Goes to standard error, unlike the line above.
const std::string scriptFailed = "\u2717 Gagal membuat skrip: /data/adb/service.d/.touch.sh\n";

// Used where each call of a missing or failing command leaves one identical line, so the count is
// the number of calls the tool made.
std::string repeated(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
}

// Bytes 0x80..0xff from a fixed sequence: no NUL, no line feed, no keyword.
std::string junk(std::size_t size) {
    std::string bytes(size, '\0');
    // The seed is fixed, so each call starts the same sequence and a shorter result is a prefix of
    // a longer one. fps_binary_junk depends on that: its file is junk(1 << 20) and the message
    // must show junk(15).
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the bytes are the same on each
        // platform.
        state = state * 1103515245u + 12345u;
        // Takes seven bits from the middle of the state, as the low bits of such a generator
        // repeat quickly, and sets the top bit to stay out of ASCII. The first state is
        // 3554416254; shifted by 16 it is 54236, its low seven bits are 0x5c, and the byte becomes
        // 0xdc.
        c = static_cast<char>(0x80 | ((state >> 16) & 0x7f));
    }
    return bytes;
}

// One row of the table. Rows are filled by position, so the order of the members must not change.
// Members left out at the end of a row take the defaults written here, so a new member belongs at
// the end, with a default.
struct FaultCase {
    const char* name;
    const char* tool;
    std::vector<std::string> args;
    const char* device;
    // Changes the device before the run. A row that writes {} here gets an empty function, not
    // this default, and calling an empty std::function throws; hence the test before each call in
    // the runner.
    std::function<void(Device&)> prepare = [](Device&) {};
    // Changes the options of the run, such as faults, missing tools or the user. The same holds
    // for {} as above.
    std::function<void(RunOptions&)> configure = [](RunOptions&) {};
    int status = 0;
    std::string out;
    std::string err;
    // Extra checks on the finished run, after the ones shared by all rows.
    std::function<void(const RunResult&)> check = [](const RunResult&) {};
    // Where the lines follow the order of a directory listing: built from the run.
    std::function<std::string(const RunResult&)> errOf = nullptr;
};
// Makes googletest print the row's name in a failure, as the struct has no readable form of its
// own.
void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }

// Reduces the writes of all CPUs to one answer: the governor's name if they agree. Otherwise it
// gives a text no governor has, such as "(0 names)" when nothing was written or "(2 names)" when
// CPUs differ, so the comparison fails with the reason in view.
std::string governorWritten(const RunResult& result) {
    auto writes =
        only(result.writes(), [](const std::string& w) { return w.find("/scaling_governor=") != std::string::npos; });
    std::set<std::string> names;
    // The value starts after the first equals sign. The set removes duplicates, so the number of
    // CPUs does not matter.
    for (const std::string& w : writes) names.insert(w.substr(w.find('=') + 1));
    return names.size() == 1 ? *names.begin() : "(" + std::to_string(names.size()) + " names)";
}

// thorq's line for each CPU whose policy refuses the governor, in the order
// it lists them (the run lists /sys/devices/system/cpu for it).
std::string governorRefusedOnEveryCpu(const RunResult& result) {
    // The row must put this directory in listDirectories, since at() throws for a listing that was
    // not recorded.
    std::string lines;
    // The digit after "cpu" keeps cpu0 and cpu12 but drops neighbours such as cpufreq and cpuidle.
    // The length is tested first so that name[3] is a real character.
    for (const std::string& name : result.listings.at("/sys/devices/system/cpu"))
        if (name.size() > 3 && name.starts_with("cpu") && name[3] >= '0' && name[3] <= '9')
            lines += "Failed to write to /sys/devices/system/cpu/" + name + "/cpufreq/scaling_governor: Invalid argument\n";
    return lines;
}

auto governorIs(const std::string& name) {
    // Captures the name by value, because the check is kept in the table and runs long after this
    // call has returned.
    return [name](const RunResult& result) { EXPECT_EQ(governorWritten(result), name); };
}

auto fpsLocked(const std::string& rate) {
    // Checks the settings left after the run, not the commands. at() throws if the key was never
    // set, which also fails the test.
    return [rate](const RunResult& result) { EXPECT_EQ(result.after.settings.at("system/peak_refresh_rate"), rate); };
}

// Shows that the tool gave up before its first command, for example on a bad FPS value or a user
// who is not root. With the shell missing it shows that no command was reached, though the tool
// still reports success.
auto nothingRun() {
    return [](const RunResult& result) { EXPECT_TRUE(result.commands().empty()); };
}

// The message quotes what the tool read, so an empty file and a directory both give nothing after
// the colon.
std::string fpsInvalid(const std::string& read) { return "\u2717 Nilai FPS tidak valid: " + read + "\n"; }
// Also the answer for a dangling link and for a file that cannot be opened, so a failed open is
// told apart from a bad value.
const std::string fpsMissing = "\u2717 /data/Thornquarry/.conf/fps tidak ditemukan.\n";
// The rate is the part of the file the tool accepted: "120\r\n" shows as 120.
std::string fpsDone(const std::string& rate) { return "\u2713 FPS berhasil dikunci ke " + rate + "Hz (maksimum).\n"; }

// The retval matters to the partial write, where it is the number of bytes taken. The error is the
// symbolic errno name, and the rows expect its message text on standard error.
Fault fault(Fault::Kind kind, std::string path, std::string error = "EIO", int retval = 0) {
    return Fault{kind, std::move(path), std::move(error), retval};
}

// The one file the kernel rows break. They expect a single error line and status 0, so the failure
// must neither stop the run nor spread to other files.
const std::string latency = "/proc/sys/kernel/sched_latency_ns";
// Rows change the frequency files here and look for the effect under cpu0/cpufreq and
// cpu1/cpufreq, which show the same policy.
const std::string policy0 = "/sys/devices/system/cpu/cpufreq/policy0/";

class FaultMatrix : public SandboxParamTest<FaultCase> {};

// Order matters: the device is prepared and the options are set before the run, then come the
// checks shared by all rows, and the row's own check last. The shared ones use EXPECT, so one
// failure does not hide the others.
TEST_P(FaultMatrix, FinishesWithItsStatusAndLinesAndWritesNothingItShouldNot) {
    const FaultCase& c = GetParam();
    Device dev = device(c.device);
    if (c.prepare) c.prepare(dev);
    // The strings are compared by content, as tool is a plain pointer. A name other than thorq or
    // kov runs color.
    RunOptions options = std::string(c.tool) == "thorq" ? thorq(c.args)
                         : std::string(c.tool) == "kov" ? kov(c.args)
                                                        : color(c.args);
    // Set before configure, so that a row can still choose its own limit. It turns a hang into a
    // failure.
    options.timeoutSeconds = 30;
    if (c.configure) c.configure(options);
    RunResult result = runOn(dev, options);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.out, c.out);
    // Scheduler refusals are taken out first, so the rows list only the lines their own fault
    // causes.
    EXPECT_EQ(errWithoutSchedulerRefusals(result), c.errOf ? c.errOf(result) : c.err);
    // An empty list of open descriptors proves something only if the trace reached the exit, so
    // the exit is looked for first.
    bool exited = !result.toolEffects(sandbox::Effect::Kind::Exit).empty();
    // Faults other than these two kinds limit the trace to the faulted file, and the exit may then
    // be absent. Such a row is excused from showing it; a new kind of fault has to be sorted into
    // one group or the other.
    bool narrowed = std::any_of(options.faults.begin(), options.faults.end(), [](const Fault& f) {
        return f.kind != Fault::Kind::ReadOnly && f.kind != Fault::Kind::SysinfoError;
    });
    EXPECT_TRUE(exited || narrowed) << "the trace must show the tool's exit for the descriptor check";
    // front() is evaluated only when the expectation fails, and then the list has an element.
    EXPECT_TRUE(result.trace.openAtExit.empty()) << "left open: " << result.trace.openAtExit.front();
    for (const std::string& write : result.writes()) {
        // An entry is path=value. The cut is at the first equals sign, as the value may contain
        // more of them.
        std::string path = write.substr(0, write.find('='));
        bool bootScript = path.starts_with("/data/adb/service.d/.");
        // Looked up in the state before the run: afterwards a file the tool had created would look
        // as if it had always been there. The path is resolved first because CPU paths can lead to
        // a file stored elsewhere.
        const sandbox::Node* before = result.before.find(result.before.resolve(path));
        // The file must have existed as a regular file. Boot scripts are the exception, since kov
        // creates its own.
        EXPECT_TRUE(bootScript || (before != nullptr && before->type == sandbox::NodeType::File)) << "wrote " << path;
        EXPECT_FALSE(path.starts_with(conf)) << "configuration is only ever read";
    }
    // Empty when the row passes {}, so it is tested like the other two.
    if (c.check) c.check(result);
}

// Grouped by what is broken: each configuration file in turn, kernel files, the platform's
// commands, then the user. The three configuration files go through the same set of faults, so a
// new one should get the same rows. Failed commands leave the status at 0, while a boot script
// that cannot be made, or a user who is not root, gives 1. For that user thorq and color print
// their refusal on standard output, kov on standard error. The row names become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultMatrix,
    testing::Values(
        // soc_recognition
        FaultCase{"soc_missing", "thorq", {"--game"}, "generic", {}, {}, 0, unknownGame, ""},
        FaultCase{"soc_empty",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.file(conf + "soc_recognition", ""); },
                  {},
                  0,
                  unknownGame,
                  ""},
        FaultCase{"soc_directory",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.dir(conf + "soc_recognition"); },
                  {},
                  0,
                  unknownGame,
                  ""},
        FaultCase{"soc_dangling_link",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.link(conf + "soc_recognition", "gone"); },
                  {},
                  0,
                  unknownGame,
                  ""},
        FaultCase{
            "soc_link_to_large_file",
            "thorq",
            {"--game"},
            "generic",
            [](Device& d) {
                // The family stands on the first line and a mebibyte of filler follows, so the
                // start of the file must be enough. The link is relative to .conf: two levels up
                // from there is /data, which makes it /data/big.
                d.file("/data/big", "Exynos\n" + std::string(1 << 20, 'x')).link(conf + "soc_recognition", "../../big");
            },
            {},
            0,
            thorqLines("Exynos", "game", "Applying Thornquarry Exynos optimizations"),
            ""},
        FaultCase{"soc_binary_junk",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.file(conf + "soc_recognition", junk(1 << 20)); },
                  {},
                  0,
                  unknownGame,
                  ""},
        FaultCase{"soc_no_line_feed",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.file(conf + "soc_recognition", "Tensor"); },
                  {},
                  0,
                  thorqLines("Tensor", "game", "Applying Thornquarry Tensor optimizations"),
                  ""},
        FaultCase{"soc_crlf",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.file(conf + "soc_recognition", "unisoc\r\n"); },
                  {},
                  0,
                  thorqLines("Unisoc", "game", "Applying Thornquarry Unisoc optimizations"),
                  ""},
        FaultCase{"soc_nul_inside",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.file(conf + "soc_recognition", std::string("Qual\0comm\n", 10)); },
                  {},
                  0,
                  unknownGame,
                  ""},
        FaultCase{"soc_unreadable",
                  "thorq",
                  {"--game"},
                  "generic",
                  [](Device& d) { d.file(conf + "soc_recognition", "Qualcomm\n"); },
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::OpenError, conf + "soc_recognition", "EACCES")}; },
                  0,
                  unknownGame,
                  ""},
        // governor_daytoday
        FaultCase{
            "governor_missing", "thorq", {"--daytoday"}, "generic", {}, {}, 0, unknownDay, "", governorIs("schedutil")},
        FaultCase{"governor_empty",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) { d.file(conf + "governor_daytoday", ""); },
                  {},
                  0,
                  unknownDay,
                  "",
                  governorIs("schedutil")},
        FaultCase{"governor_directory",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) { d.dir(conf + "governor_daytoday"); },
                  {},
                  0,
                  unknownDay,
                  "",
                  governorIs("schedutil")},
        FaultCase{"governor_dangling_link",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) { d.link(conf + "governor_daytoday", "/nowhere"); },
                  {},
                  0,
                  unknownDay,
                  "",
                  governorIs("schedutil")},
        FaultCase{"governor_link_to_large_file",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) {
                      // No line feed in the whole file: the name has to end at the space, or the
                      // filler would become part of the governor.
                      d.file("/data/big", "powersave " + std::string(1 << 20, 'y'))
                          .link(conf + "governor_daytoday", "/data/big");
                  },
                  {},
                  0,
                  unknownDay,
                  "",
                  governorIs("powersave")},
        FaultCase{"governor_binary_junk",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) { d.file(conf + "governor_daytoday", junk(1 << 20)); },
                  {},
                  0,
                  unknownDay,
                  "",
                  governorIs("schedutil")},
        FaultCase{"governor_no_line_feed",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) { d.file(conf + "governor_daytoday", "performance"); },
                  {},
                  0,
                  unknownDay,
                  "",
                  governorIs("performance")},
        FaultCase{"governor_crlf",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) { d.file(conf + "governor_daytoday", "powersave\r\n"); },
                  {},
                  0,
                  unknownDay,
                  "",
                  governorIs("powersave")},
        FaultCase{"governor_nul_inside",
                  "thorq",
                  {"--daytoday"},
                  "generic",
                  [](Device& d) { d.file(conf + "governor_daytoday", std::string("power\0save\n", 11)); },
                  // "power" passes thorq's check, inside "powersave"; every policy's kernel refuses it.
                  [](RunOptions& o) { o.listDirectories = {"/sys/devices/system/cpu"}; },
                  0,
                  unknownDay,
                  "",
                  governorIs("power"),
                  governorRefusedOnEveryCpu},
        // (An injected fault narrows the trace to its file, so this one checks the final state.)
        FaultCase{
            "governor_unreadable",
            "thorq",
            {"--daytoday"},
            "generic",
            [](Device& d) {
                // The policy starts at ondemand, which is neither the fallback nor the configured
                // name. The final schedutil therefore shows that a write took place and that the
                // unreadable powersave was not used.
                d.file(conf + "governor_daytoday", "powersave\n").file(policy0 + "scaling_governor", "ondemand\n");
            },
            [](RunOptions& o) { o.faults = {fault(Fault::Kind::OpenError, conf + "governor_daytoday", "EACCES")}; },
            0,
            unknownDay,
            "",
            // The policy shows the governor it took, with a line feed, as a kernel does.
            [](const RunResult& r) { EXPECT_EQ(r.after.read(policy0 + "scaling_governor"), "schedutil\n"); }},
        // fps
        FaultCase{"fps_missing", "kov", {"-lockfps"}, "mediatek", {}, {}, 0, "", fpsMissing, nothingRun()},
        FaultCase{"fps_empty",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) { d.file(conf + "fps", ""); },
                  {},
                  0,
                  "",
                  fpsInvalid(""),
                  nothingRun()},
        FaultCase{"fps_directory",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) { d.dir(conf + "fps"); },
                  {},
                  0,
                  "",
                  fpsInvalid(""),
                  nothingRun()},
        FaultCase{"fps_dangling_link",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) { d.link(conf + "fps", "/nowhere"); },
                  {},
                  0,
                  "",
                  fpsMissing,
                  nothingRun()},
        FaultCase{
            "fps_link_to_large_file",
            "kov",
            {"-lockfps"},
            "mediatek",
            [](Device& d) { d.file("/data/big", "90\n" + std::string(1 << 20, '9')).link(conf + "fps", "/data/big"); },
            {},
            0,
            fpsDone("90"),
            "",
            fpsLocked("90")},
        FaultCase{"fps_binary_junk",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) { d.file(conf + "fps", junk(1 << 20)); },
                  {},
                  0,
                  "",
                  fpsInvalid(junk(15)),
                  nothingRun()},
        FaultCase{"fps_no_line_feed",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) { d.file(conf + "fps", "60"); },
                  {},
                  0,
                  fpsDone("60"),
                  "",
                  fpsLocked("60")},
        FaultCase{"fps_crlf",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) { d.file(conf + "fps", "120\r\n"); },
                  {},
                  0,
                  fpsDone("120"),
                  "",
                  fpsLocked("120")},
        FaultCase{"fps_nul_inside",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) {
                      // The literal is split because "\00" would be read as one octal escape and
                      // swallow the digit. The length 4 is given since the NUL would end the
                      // string early: the bytes are 6, NUL, 0 and a line feed. The tool stops at
                      // the NUL and locks 6, not 60.
                      d.file(conf + "fps", std::string("6\0"
                                                       "0\n",
                                                       4));
                  },
                  {},
                  0,
                  fpsDone("6"),
                  "",
                  fpsLocked("6")},
        FaultCase{"fps_unreadable",
                  "kov",
                  {"-lockfps"},
                  "mediatek",
                  [](Device& d) { d.file(conf + "fps", "120\n"); },
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::OpenError, conf + "fps", "EACCES")}; },
                  0,
                  "",
                  fpsMissing,
                  nothingRun()},
        // kernel files
        FaultCase{"kernel_file_missing",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  [](Device& d) { d.remove(latency); },
                  {},
                  0,
                  mediatekGame,
                  ""},
        FaultCase{"kernel_file_is_directory",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  [](Device& d) { d.dir(latency); },
                  {},
                  0,
                  mediatekGame,
                  "Failed to open " + latency + ": Is a directory\n"},
        FaultCase{"kernel_file_read_only",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::ReadOnly, latency)}; },
                  0,
                  mediatekGame,
                  "Failed to open " + latency + ": Read-only file system\n"},
        FaultCase{"kernel_refuses_einval",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::WriteError, latency, "EINVAL")}; },
                  0,
                  mediatekGame,
                  "Failed to write to " + latency + ": Invalid argument\n"},
        FaultCase{"kernel_refuses_ebusy",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::WriteError, latency, "EBUSY")}; },
                  0,
                  mediatekGame,
                  "Failed to write to " + latency + ": Device or resource busy\n"},
        FaultCase{"kernel_refuses_eperm",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::WriteError, latency, "EPERM")}; },
                  0,
                  mediatekGame,
                  "Failed to write to " + latency + ": Operation not permitted\n"},
        FaultCase{"kernel_partial_write",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::PartialWrite, latency, "", 2)}; },
                  0,
                  mediatekGame,
                  "Partial write to " + latency + ": only 2 bytes written\n"},
        FaultCase{"max_freq_empty",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  [](Device& d) { d.file(policy0 + "cpuinfo_max_freq", ""); },
                  {},
                  0,
                  mediatekGame,
                  "",
                  [](const RunResult& r) {
                      // The prefix covers scaling_min_freq and scaling_max_freq. Without a maximum
                      // neither limit is written, although only one of the two sources is empty.
                      EXPECT_EQ(r.writesUnder("/sys/devices/system/cpu/cpu0/cpufreq/scaling_m").size(), 0u);
                  }},
        FaultCase{"max_freq_junk",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  [](Device& d) { d.file(policy0 + "cpuinfo_max_freq", junk(64)); },
                  {},
                  0,
                  mediatekGame,
                  "",
                  [](const RunResult& r) {
                      // Asks cpu1 while the junk is in policy0, so the bad value must be caught
                      // for the other CPU of the policy too. The junk holds no digit at all.
                      EXPECT_EQ(r.writesUnder("/sys/devices/system/cpu/cpu1/cpufreq/scaling_m").size(), 0u);
                  }},
        FaultCase{"max_freq_thirty_digits",
                  "thorq",
                  {"--daytoday"},
                  "mediatek",
                  [](Device& d) { d.file(policy0 + "cpuinfo_max_freq", "123456789012345678901234567890\n"); },
                  {},
                  0,
                  thorqLines("MediaTek", "daytoday", "Applying Thornquarry MediaTek optimizations"),
                  "",
                  [](const RunResult& r) {
                      // Thirty digits saturate at 9223372036854775807. The expected value is
                      // minimum + 90 % of the span for a minimum of 500000: the span is
                      // 9223372036854275807, 90 % of it is 8301034833168848226 after truncation,
                      // and adding 500000 gives the number below. Multiplying that span by 90
                      // directly would not fit in 64 bits.
                      EXPECT_EQ(r.writesUnder("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq"),
                                (std::vector<std::string>{
                                    "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq=8301034833169348226"}));
                  }},
        FaultCase{"frequencies_inverted",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  [](Device& d) {
                      // The minimum is four times the maximum. Both are valid numbers, so only
                      // their order is wrong.
                      d.file(policy0 + "cpuinfo_min_freq", "2000000\n").file(policy0 + "cpuinfo_max_freq", "500000\n");
                  },
                  {},
                  0,
                  mediatekGame,
                  "",
                  [](const RunResult& r) {
                      // Unlike the memory bus, which skips an inverted range, the CPU limits are
                      // written as they were read, neither swapped nor clamped, with the minimum
                      // first.
                      EXPECT_EQ(
                          r.writesUnder("/sys/devices/system/cpu/cpu0/cpufreq/scaling_m"),
                          (std::vector<std::string>{"/sys/devices/system/cpu/cpu0/cpufreq/scaling_min_freq=2000000",
                                                    "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq=500000"}));
                  }},
        // the platform
        FaultCase{"getprop_missing",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.missingTools = {"getprop"}; },
                  0,
                  unknownGame,
                  ""},
        FaultCase{"getprop_prints_nothing",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) {
                      // The command exists but fails with status 1. The result must be the same as
                      // with no getprop at all: an unknown family and no error line.
                      o.toolStatus = {{"getprop", 1}};
                  },
                  0,
                  unknownGame,
                  ""},
        FaultCase{"sysinfo_failing",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::SysinfoError, "", "ENOSYS")}; },
                  0,
                  mediatekGame,
                  "",
                  [](const RunResult& r) {
                      // A failed sysinfo is not reported, so the commands are what shows how the
                      // tool went on.
                      auto commands = r.commands();
                      // Counts entries that are exactly "sync", so a longer command containing the
                      // word is not included.
                      EXPECT_EQ(std::count(commands.begin(), commands.end(), "sync"), 2);
                  }},
        FaultCase{"setprop_missing",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.missingTools = {"setprop"}; },
                  0,
                  mediatekGame,
                  repeated("sh: 1: setprop: not found\n", 47)},
        FaultCase{"setprop_failing",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) {
                      // Each setprop fails with status 2, yet the tool goes through all 47 of them
                      // and exits with 0. The row above expects the same count with the command
                      // missing; a property added to this path changes both.
                      o.toolStatus = {{"setprop", 2}};
                  },
                  0,
                  mediatekGame,
                  repeated("setprop: failed (status 2)\n", 47)},
        FaultCase{"settings_missing",
                  "kov",
                  {"-touch"},
                  "qualcomm",
                  {},
                  [](RunOptions& o) { o.missingTools = {"settings"}; },
                  0,
                  touchDone,
                  repeated("sh: 1: settings: not found\n", 3)},
        FaultCase{"settings_failing",
                  "kov",
                  {"-lockfps"},
                  "qualcomm",
                  [](Device& d) { d.file(conf + "fps", "120\n"); },
                  [](RunOptions& o) {
                      // The success line is expected although all three calls fail: the tool does
                      // not look at their status. What tells the user is the command's own error
                      // line.
                      o.toolStatus = {{"settings", 1}};
                  },
                  0,
                  fpsDone("120"),
                  repeated("settings: failed (status 1)\n", 3)},
        FaultCase{"service_missing",
                  "color",
                  {"-N"},
                  "bare",
                  {},
                  [](RunOptions& o) { o.missingTools = {"service"}; },
                  0,
                  "\u2713 Mode: Normal applied.\n",
                  repeated("sh: 1: service: not found\n", 7)},
        FaultCase{"service_failing",
                  "color",
                  {"-G"},
                  "bare",
                  {},
                  [](RunOptions& o) {
                      // Grayscale takes six service calls where the Normal row above expects
                      // seven, so the counts belong to the mode and cannot be shared. Here too a
                      // failing call does not stop the ones after it.
                      o.toolStatus = {{"service", 5}};
                  },
                  0,
                  "\u2713 Mode: Grayscale applied.\n",
                  repeated("service: failed (status 5)\n", 6)},
        FaultCase{"boot_dir_missing",
                  "kov",
                  {"-touch"},
                  "qualcomm",
                  [](Device& d) { d.remove("/data/adb"); },
                  {},
                  1,
                  touchDone,
                  scriptFailed},
        FaultCase{"boot_dir_read_only",
                  "kov",
                  {"-touch"},
                  "qualcomm",
                  {},
                  [](RunOptions& o) { o.faults = {fault(Fault::Kind::ReadOnly, "/data/adb/service.d")}; },
                  1,
                  touchDone,
                  scriptFailed},
        FaultCase{"shell_missing_thorq",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.missingTools = {"sh"}; },
                  0,
                  unknownGame,
                  "",
                  nothingRun()},
        FaultCase{"shell_missing_kov",
                  "kov",
                  {"-touch"},
                  "qualcomm",
                  {},
                  [](RunOptions& o) { o.missingTools = {"sh"}; },
                  0,
                  touchDone,
                  "",
                  nothingRun()},
        FaultCase{"shell_missing_color",
                  "color",
                  {"-W"},
                  "bare",
                  {},
                  [](RunOptions& o) { o.missingTools = {"sh"}; },
                  0,
                  "\u2713 Mode: Warm applied.\n",
                  "",
                  nothingRun()},
        // not root
        FaultCase{"user_thorq",
                  "thorq",
                  {"--game"},
                  "mediatek",
                  {},
                  [](RunOptions& o) { o.unprivileged = true; },
                  1,
                  "This program must be run as root\n",
                  "",
                  nothingRun()},
        FaultCase{"user_color",
                  "color",
                  {"-V"},
                  "bare",
                  {},
                  [](RunOptions& o) { o.unprivileged = true; },
                  1,
                  "Error: Root required. Please run as root.\n",
                  "",
                  nothingRun()},
        FaultCase{"user_kov",
                  "kov",
                  {"-touch"},
                  "qualcomm",
                  {},
                  [](RunOptions& o) { o.unprivileged = true; },
                  1,
                  "",
                  "\u2717 Harus dijalankan sebagai root.\n",
                  nothingRun()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
