/*
 * Checks two layers: the kind lines of a device description, and the answer a sandboxed kernel
 * file gives to a write. The description tests parse kind lines, format them and parse again, so
 * both directions must agree. The write tests hand sandbox::answerWrite a path, a kind, the text
 * shown so far, the bytes, an offset and a callback that reads other files from memory. The answer
 * carries an errno, the text now shown, the bytes taken and the changed text of related files. A
 * test with several writes must feed the shown text of one answer into the next call.
 */
#include "description/device.hpp"
#include "kernel_rules.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

using description::FileKind;

// A cpufreq policy directory, not a file: a busy condition may be declared on a directory, as
// "kind busy /sys/p" does in the first test.
constexpr const char* policy = "/sys/devices/system/cpu/cpufreq/policy0";

TEST(KindLines, ParseFormatAndReadBackTheSame) {
    // The doubled backslash leaves the two characters \n in the text, the escape for a line feed
    // inside a file's content, while the single \n ends the line of the description. /sys/p has no
    // line of its own: it exists only as the parent of its files, and can still carry a busy kind.
    std::string text =
        "file /sys/block/sda/queue/scheduler none [mq-deadline] kyber\\n\n"
        "file /sys/p/available performance schedutil\\n\n"
        "file /sys/p/governor schedutil\\n\n"
        "file /sys/p/table 300000 600000\\n\n"
        "file /sys/p/min 300000\\n\n"
        "file /sys/p/max 600000\\n\n"
        "file /sys/cpu2/online 1\\n\n"
        "file /proc/sys/vm/drop_caches 0\\n\n"
        "link /sys/block/sda/queue/sched_link scheduler\n"
        "kind list /sys/block/sda/queue/scheduler deadline=mq-deadline\n"
        "kind choice /sys/p/governor /sys/p/available\n"
        "kind number /sys/p/min range 300000 /sys/p/max table /sys/p/table up atmost /sys/p/max\n"
        "kind busy /sys/p while /sys/cpu2/online 0\n"
        "kind writeonly /proc/sys/vm/drop_caches\n";
    description::Device device = description::parseDevice(text, "kinds");
    // The text has five kind lines for five different paths. ASSERT ends the test here if one got
    // lost, before the at() calls below would throw on a missing key.
    ASSERT_EQ(device.kinds.size(), 5u);
    const FileKind& list = device.kinds.at("/sys/block/sda/queue/scheduler");
    EXPECT_EQ(list.rule, FileKind::Rule::List);
    EXPECT_EQ(list.aliases.at("deadline"), "mq-deadline");
    // Bounds stay strings because a range may mix a literal with a path: here the low end is the
    // text 300000 and the high end names a file. The number behind such a path comes from the
    // reader passed to answerWrite, so it follows that file's current content.
    const FileKind& min = device.kinds.at("/sys/p/min");
    EXPECT_EQ(min.lowest, "300000");
    EXPECT_EQ(min.highest, "/sys/p/max");
    EXPECT_EQ(min.table, "/sys/p/table");
    EXPECT_EQ(min.round, FileKind::Round::Up);
    EXPECT_EQ(min.atMost, "/sys/p/max");
    // The conditions are an ordered vector of path and value pairs, so their order counts in this
    // comparison. The value is kept without a line feed, although the file itself shows "1\n".
    EXPECT_EQ(device.kinds.at("/sys/p").busyWhile,
              (std::vector<std::pair<std::string, std::string>>{{"/sys/cpu2/online", "0"}}));
    // The second parse gets another device name on purpose; it must not affect the comparison.
    // Comparing nodes as well as kinds means the formatter has to keep the file contents, the link
    // and the options of the number kind, or a saved description would load as a different device.
    description::Device again = description::parseDevice(description::formatDevice(device), "again");
    EXPECT_EQ(again.kinds, device.kinds);
    EXPECT_EQ(again.nodes, device.nodes);

    // Removing the directory must also drop the kinds of the files below it. A kind left behind
    // would name a file the device no longer has, which the parser rejects as the "/sys/missing"
    // rows further down show, so the formatted device could not be read again.
    device.remove("/sys/p");
    EXPECT_EQ(device.kinds.count("/sys/p/min"), 0u) << "a removed file takes its kind along";
    EXPECT_EQ(device.kinds.count("/sys/p"), 0u);
}

TEST(KindLines, APathWithASpaceIsOneWord) {
    description::Device device;
    device.file("/sys/class/devfreq/ddr bus/governor", "simple_ondemand\n", 0444);
    // parseKindLine takes the line without its leading "kind", unlike parseDevice, which expects
    // that word. A space separates words in a kind line, so one inside a path is written \x20;
    // unescaped, "bus/governor" would become a second word, and readonly accepts only a path.
    description::parseKindLine("readonly /sys/class/devfreq/ddr\\x20bus/governor", device.kinds);
    std::string text = description::formatDevice(device);
    EXPECT_NE(text.find("kind readonly /sys/class/devfreq/ddr\\x20bus/governor\n"), std::string::npos) << text;
    EXPECT_EQ(description::parseDevice(text, "again").kinds, device.kinds);
}

TEST(KindLines, AnAliasHoldingAnEqualsSignRoundTrips) {
    description::Device device;
    device.file("/sys/f", "[a] b\n");
    // The kind is filled in directly rather than parsed, so the formatter alone has to find an
    // escape for what follows.
    device.kinds["/sys/f"].rule = FileKind::Rule::List;
    // Both aliases hold a character that is syntax in a kind line: "=" splits an alias from its
    // name and a space splits words. Written raw, "x=y=b" could be split at the wrong sign and
    // "old name=a" would fall apart into two words, the first an alias without a name.
    device.kinds["/sys/f"].aliases = {{"x=y", "b"}, {"old name", "a"}};
    EXPECT_EQ(description::parseDevice(description::formatDevice(device), "again").kinds, device.kinds);
}

TEST(KindLines, RejectMalformedOnesWithTheirLine) {
    // Two valid files precede the tested line, so a row that names /sys/f or /sys/g can fail only
    // for the reason noted beside it and not because the file is missing.
    const char* file = "file /sys/f 1\\n\nfile /sys/g 1\\n\n";
    // The rows go through one loop, and ADD_FAILURE does not stop it by default, so a run reports
    // each line that was wrongly accepted. The last row holds two kind lines in one string: the
    // first is valid alone, and it takes the second to cause the error.
    for (const char* line : {
             "kind sticky /sys/f",                           // no such kind
             "kind list",                                    // no path
             "kind list /sys/f deadline",                    // an alias without its name
             "kind readonly /sys/f extra",                   // takes only a path
             "kind number /sys/f table /sys/g sideways",     // rounding
             "kind number /sys/f range low 5",               // a bound is a number or a path
             "kind number /sys/f stepped",                   // unknown option
             "kind busy /sys/f /sys/g 0",                    // no while
             "kind busy /sys/f while /sys/g",                // a file without its value
             "kind readonly /sys/missing",                   // not in the device
             "kind choice /sys/f /sys/missing",              // names a file it does not have
             "kind readonly /sys/f\nkind writeonly /sys/f",  // two kinds for one file
         }) {
        std::string text = std::string(file) + line + "\n";
        try {
            description::parseDevice(text, "d");
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::runtime_error& error) {
            // "d" is the name given to parseDevice. Looking for it with its colon proves that the
            // message says which description was at fault, and leaves the rest of the wording free
            // to change.
            EXPECT_NE(std::string(error.what()).find("d:"), std::string::npos) << error.what();
        }
    }
    // The counterpart of the last row above: FileKind keeps its busyWhile conditions beside its
    // rule, so a busy line adds to an existing kind where a second rule would be a conflict.
    EXPECT_NO_THROW(
        description::parseDevice(std::string(file) + "kind readonly /sys/f\nkind busy /sys/f while /sys/g 0\n", "d"))
        << "a busy condition goes with another kind";
}

// One write to /sys/f and what must come of it. The rows fill the fields by position, so a new
// field belongs at the end or every row has to change.
struct WriteCase {
    const char* name;
    // In the form parseKindLine takes, without the leading "kind". The path must be /sys/f, since
    // the test looks the kind up under that key.
    const char* kindLine;  // the kind of /sys/f
    const char* shown;     // /sys/f before
    const char* written;
    int error;          // 0: accepted
    // Compared after a refusal too, where it has to equal the text from before the write: a failed
    // store leaves the file as it was.
    const char* shows;  // /sys/f after
};
void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

class KernelAnswers : public ::testing::TestWithParam<WriteCase> {};

TEST_P(KernelAnswers, AsTheKernelWould) {
    const WriteCase& c = GetParam();
    // The other files a kind reads: a governor list, a frequency table, the
    // cpuinfo range, a maximum, a CPU's online switch.
    std::map<std::string, std::string> files{{"/sys/governors", "performance schedutil powersave \n"},
                                             {"/sys/table", "800000 1200000 1600000 2000000\n"},
                                             {"/sys/low", "800000\n"},
                                             {"/sys/high", "2000000\n"},
                                             {"/sys/max", "1200000\n"},
                                             {"/sys/online", "1\n"},
                                             {"/sys/offline", "0\n"}};
    description::Kinds kinds;
    description::parseKindLine(c.kindLine, kinds);
    // The 0 is the write's offset, so these rows describe a first write on a fresh descriptor. The
    // reader returns a copy of the file's text with its line feed and, for the governor list, a
    // space before it; the code that answers has to cope with both when it compares names or
    // numbers.
    sandbox::WriteAnswer answer = sandbox::answerWrite("/sys/f", kinds.at("/sys/f"), c.shown, c.written, 0,
                                                       [&files](const std::string& path) { return files[path]; });
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(answer.shown, c.shows);
}

// Some rows worked out. 1880000 lies between 1600000 and 2000000, so rounding down gives 1600000;
// 1280000 rounded up gives 1600000 as well. 1450000 is 250000 from 1200000 but 150000 from
// 1600000, so nearest takes the latter. Writing 1 with rounding down finds no entry at or below it
// and falls back to the lowest, 800000. With atmost, 2000000 is a table entry but ends at the
// 1200000 in /sys/max. A range clamps and reports success, whereas text or a negative number gives
// EINVAL.
INSTANTIATE_TEST_SUITE_P(
    EachKind, KernelAnswers,
    ::testing::ValuesIn(std::vector<WriteCase>{
        WriteCase{"ListSelectsAnOfferedName", "list /sys/f", "none [mq-deadline] kyber bfq\n", "bfq\n", 0,
                  "none mq-deadline kyber [bfq]\n"},
        WriteCase{"ListTakesADeclaredAlias", "list /sys/f deadline=mq-deadline", "[none] mq-deadline kyber\n",
                  "deadline", 0, "none [mq-deadline] kyber\n"},
        WriteCase{"ListRefusesAnUnknownName", "list /sys/f deadline=mq-deadline", "[none] mq-deadline\n", "noop",
                  EINVAL, "[none] mq-deadline\n"},
        WriteCase{"ListRefusesABracketedName", "list /sys/f", "[none] kyber\n", "[kyber]", EINVAL, "[none] kyber\n"},
        WriteCase{"ChoiceTakesAListedName", "choice /sys/f /sys/governors", "schedutil\n", "powersave", 0,
                  "powersave\n"},
        WriteCase{"ChoiceRefusesAnother", "choice /sys/f /sys/governors", "schedutil\n", "ondemand", EINVAL,
                  "schedutil\n"},
        WriteCase{"MaximumSnapsDownToTheTable", "number /sys/f range /sys/low /sys/high table /sys/table down",
                  "2000000\n", "1880000", 0, "1600000\n"},
        WriteCase{"MinimumSnapsUpToTheTable", "number /sys/f range /sys/low /sys/high table /sys/table up", "800000\n",
                  "1280000", 0, "1600000\n"},
        WriteCase{"BelowTheTableTheLowestEntry", "number /sys/f table /sys/table down", "2000000\n", "1", 0,
                  "800000\n"},
        WriteCase{"NearestEntry", "number /sys/f table /sys/table nearest", "800000\n", "1450000", 0, "1600000\n"},
        WriteCase{"RangeClamps", "number /sys/f range /sys/low /sys/high", "800000\n", "9999999\n", 0, "2000000\n"},
        WriteCase{"LiteralRangeClamps", "number /sys/f range 0 100", "60\n", "250", 0, "100\n"},
        WriteCase{"MinimumStaysUnderTheMaximum", "number /sys/f table /sys/table up atmost /sys/max", "800000\n",
                  "2000000", 0, "1200000\n"},
        WriteCase{"NumberRefusesText", "number /sys/f range 0 100", "60\n", "sixty", EINVAL, "60\n"},
        WriteCase{"NumberRefusesANegative", "number /sys/f range 0 100", "60\n", "-1", EINVAL, "60\n"},
        WriteCase{"IgnoredAcceptsAndKeeps", "ignored /sys/f", "64\n", "1024", 0, "64\n"},
        WriteCase{"WriteOnlyKeepsTheLastWrite", "writeonly /sys/f", "", "3", 0, "3\n"},
        WriteCase{"BooleanOneIsY", "bool /sys/f", "N\n", "1", 0, "Y\n"},
        WriteCase{"BooleanOffIsN", "bool /sys/f", "Y\n", "off\n", 0, "N\n"},
        WriteCase{"BooleanRefusesOther", "bool /sys/f", "Y\n", "maybe", EINVAL, "Y\n"},
        WriteCase{"BusyWhileOffline", "busy /sys/f while /sys/offline 0", "1200000\n", "800000", EBUSY, "1200000\n"},
        WriteCase{"OnlineAgainStoresTheBytesWritten", "busy /sys/f while /sys/online 0", "1200000\n", "8", 0, "8\n"}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// GoogleTest registers the parameterized rows as EachKind/KernelAnswers, so a plain TEST may use
// the bare suite name without clashing with the fixture class.
TEST(KernelAnswers, BusyNeedsEveryConditionToHold) {
    description::Kinds kinds;
    description::parseKindLine(std::string("busy ") + policy + " while /sys/cpu0/online 0 /sys/cpu1/online 0", kinds);
    std::map<std::string, std::string> files{{"/sys/cpu0/online", "0\n"}, {"/sys/cpu1/online", "1\n"}};
    // Captures files by reference: the change to cpu1 below has to be visible to the second isBusy
    // call. The conditions are joined by "and", so with cpu0 at 0 and cpu1 at 1 the policy is not
    // busy; it becomes busy once both read 0.
    auto read = [&files](const std::string& path) { return files[path]; };
    EXPECT_FALSE(sandbox::isBusy(kinds.at(policy), read)) << "a policy with a CPU online answers";
    files["/sys/cpu1/online"] = "0\n";
    EXPECT_TRUE(sandbox::isBusy(kinds.at(policy), read));
}

// A kernel file without a kind: each write(2) is one store. sysfs hands the
// store the bytes of the call whatever the file position, and refuses more
// than a page (fs/kernfs/file.c kernfs_fop_write_iter, fs/sysfs/file.c
// sysfs_kf_write); /proc/sys parses them as sysctl does (kernel/sysctl.c
// proc_dostring, __do_proc_dointvec, proc_get_long), its file position
// counting as Documentation/admin-guide/sysctl/kernel.rst says of
// sysctl_writes_strict.
struct Write {
    std::string bytes;
    // Set by hand in each row, because the test does not advance a position itself. A write that
    // continues on the same descriptor must give the length of what came before: "power" is five
    // bytes, so "save" follows at 5.
    std::uint64_t offset = 0;
};

// The rows use designated initializers, which must follow the order of declaration; the last three
// fields have defaults so that a row states only what is special about it.
struct AttributeCase {
    const char* name;
    const char* path;
    const char* shown;          // before the first write
    std::vector<Write> writes;  // in order, on one descriptor where the offsets follow on
    const char* shows;          // after the last
    int error = 0;              // of the last write
    // Zero is a real expectation, for a string write that starts past the end of the value, so
    // "not stated" needs a negative number.
    long long taken = -1;       // what the last write(2) returns; -1: every byte
    // Rows that leave this out expect the same as one that sets "1\n": a numeric sysctl ignores a
    // write at a nonzero offset.
    const char* strict = "";    // /proc/sys/kernel/sysctl_writes_strict ("": absent, the default)
};
void PrintTo(const AttributeCase& row, std::ostream* os) { *os << row.name; }

class PlainKernelFiles : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(PlainKernelFiles, TakeEachWriteAsTheKernelDoes) {
    const AttributeCase& c = GetParam();
    std::map<std::string, std::string> files{{"/proc/sys/kernel/sysctl_writes_strict", c.strict}};
    auto read = [&files](const std::string& path) { return files[path]; };
    std::string shown = c.shown;
    sandbox::WriteAnswer answer;
    // The text from one write is the starting point of the next. For core_pattern, "/data/" at 0
    // leaves "/data/\n", and "core" at 6, just past those six bytes, then makes "/data/core\n".
    // Only the last answer is checked after the loop, so an error from an earlier write would show
    // up only through the final text.
    for (const Write& write : c.writes) {
        answer = sandbox::answerWrite(c.path, FileKind{}, shown, write.bytes, write.offset, read);
        // A refused write must not change what the next one starts from.
        if (answer.error == 0) shown = answer.shown;
    }
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(shown, c.shows);
    // The byte count is compared only for accepted writes. An ignored write still counts as
    // accepted: under strict mode "20" at offset 2 changes nothing but reports both bytes taken,
    // so the writer sees no short write and has no reason to retry.
    if (c.error == 0) {
        // Cast to a signed type because the expected count may be the -1 marker. back() needs at
        // least one write, so a row may not have an empty list.
        EXPECT_EQ(static_cast<long long>(answer.taken),
                  c.taken >= 0 ? c.taken : static_cast<long long>(c.writes.back().bytes.size()));
    }
}

// These four paths stand for different ways to take a write: a sysfs store that replaces the whole
// value, a sysctl with one number, a sysctl with four numbers, and a sysctl string. They are
// answered with the same default FileKind, so any difference between them has to come from the
// path, the text shown, the write and the strict setting.
constexpr const char* governor = "/sys/devices/system/cpu/cpufreq/policy0/scaling_governor";
constexpr const char* expire = "/proc/sys/vm/dirty_expire_centisecs";
constexpr const char* printk = "/proc/sys/kernel/printk";
constexpr const char* corePattern = "/proc/sys/kernel/core_pattern";

// Some rows worked out. 4097 bytes is one more than a 4096-byte page. "0x10" is read as
// hexadecimal and shown as 16. From "10 20\n" a single-number file takes "10" and the space after
// it, hence 3 bytes. Writing "3" to "4 4 1 7" replaces the first number alone, and the result is
// joined by tabs. An affinity mask keeps the width it had: "f" in a two-digit file shows as "0f",
// and "0000,00000003" shrinks to "03".
INSTANTIATE_TEST_SUITE_P(EachWrite, PlainKernelFiles,
                         ::testing::ValuesIn(std::vector<AttributeCase>{
                             AttributeCase{.name = "SysfsShorterOverLonger",
                                           .path = governor,
                                           .shown = "performance\n",
                                           .writes = {{"powersave"}},
                                           .shows = "powersave\n"},
                             AttributeCase{.name = "SysfsWithItsLineFeed",
                                           .path = governor,
                                           .shown = "performance\n",
                                           .writes = {{"powersave\n"}},
                                           .shows = "powersave\n"},
                             AttributeCase{.name = "SysfsNumberShorterOverLonger",
                                           .path = "/sys/kernel/mm/lru_gen/min_ttl_ms",
                                           .shown = "3000\n",
                                           .writes = {{"100"}},
                                           .shows = "100\n"},
                             AttributeCase{.name = "SysfsAnyValueShowsAsWritten",
                                           .path = "/sys/module/vendor/parameters/mode",
                                           .shown = "0\n",
                                           .writes = {{"any text, really"}},
                                           .shows = "any text, really\n"},
                             AttributeCase{.name = "SysfsTwoWritesOnOneDescriptorEachAStore",
                                           .path = governor,
                                           .shown = "performance\n",
                                           .writes = {{"power", 0}, {"save", 5}},
                                           .shows = "save\n"},
                             AttributeCase{.name = "SysfsPositionDoesNotCount",
                                           .path = governor,
                                           .shown = "performance\n",
                                           .writes = {{"powersave", 7}},
                                           .shows = "powersave\n"},
                             AttributeCase{.name = "SysfsNothingWrittenNothingStored",
                                           .path = governor,
                                           .shown = "performance\n",
                                           .writes = {{""}},
                                           .shows = "performance\n"},
                             AttributeCase{.name = "SysfsMoreThanAPageIsRefused",
                                           .path = governor,
                                           .shown = "performance\n",
                                           .writes = {{std::string(4097, 'x')}},
                                           .shows = "performance\n",
                                           .error = E2BIG},
                             AttributeCase{.name = "OtherProcFileAsSysfs",
                                           .path = "/proc/vendor/boost",
                                           .shown = "performance\n",
                                           .writes = {{"off", 3}},
                                           .shows = "off\n"},
                             AttributeCase{.name = "SysctlNumberShorterOverLonger",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"100"}},
                                           .shows = "100\n"},
                             AttributeCase{.name = "SysctlNumberWithItsLineFeed",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"100\n"}},
                                           .shows = "100\n"},
                             AttributeCase{.name = "SysctlStrictIgnoresASecondWriteOnTheDescriptor",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"10", 0}, {"20", 2}},
                                           .shows = "10\n"},
                             AttributeCase{.name = "SysctlStrictIgnoresAWriteAtAnOffset",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"100", 4}},
                                           .shows = "3000\n",
                                           .strict = "1\n"},
                             AttributeCase{.name = "SysctlWarnModeTakesAWriteAtAnOffset",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"10", 0}, {"20", 2}},
                                           .shows = "20\n",
                                           .strict = "0\n"},
                             AttributeCase{.name = "SysctlLegacyModeTakesAWriteAtAnOffset",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"100", 4}},
                                           .shows = "100\n",
                                           .strict = "-1\n"},
                             AttributeCase{.name = "SysctlNumberRefusesText",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"soon"}},
                                           .shows = "3000\n",
                                           .error = EINVAL},
                             AttributeCase{.name = "SysctlNumberRefusesATrailingWord",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"100ms"}},
                                           .shows = "3000\n",
                                           .error = EINVAL},
                             AttributeCase{.name = "SysctlNumberRefusesOnlySpace",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{" \n"}},
                                           .shows = "3000\n",
                                           .error = EINVAL},
                             AttributeCase{.name = "SysctlNumberTakesANegative",
                                           .path = "/proc/sys/kernel/perf_event_paranoid",
                                           .shown = "2\n",
                                           .writes = {{"-1"}},
                                           .shows = "-1\n"},
                             AttributeCase{.name = "SysctlNumberInCNotation",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"0x10"}},
                                           .shows = "16\n"},
                             AttributeCase{.name = "SysctlNumberPastItsRoomIsNotTaken",
                                           .path = expire,
                                           .shown = "3000\n",
                                           .writes = {{"10 20\n"}},
                                           .shows = "10\n",
                                           .taken = 3},
                             AttributeCase{.name = "SysctlListReplacesTheNumbersWritten",
                                           .path = printk,
                                           .shown = "4 4 1 7\n",
                                           .writes = {{"3"}},
                                           .shows = "3\t4\t1\t7\n"},
                             AttributeCase{.name = "SysctlListWholeShownTabSeparated",
                                           .path = printk,
                                           .shown = "4\t4\t1\t7\n",
                                           .writes = {{"7 4 1 7\n"}},
                                           .shows = "7\t4\t1\t7\n"},
                             AttributeCase{.name = "SysctlStringShorterOverLonger",
                                           .path = corePattern,
                                           .shown = "/data/core/%e.%p\n",
                                           .writes = {{"core"}},
                                           .shows = "core\n"},
                             AttributeCase{.name = "SysctlStringStrictWritesAppend",
                                           .path = corePattern,
                                           .shown = "core\n",
                                           .writes = {{"/data/", 0}, {"core", 6}},
                                           .shows = "/data/core\n"},
                             AttributeCase{.name = "SysctlStringPastItsEndTakesNothing",
                                           .path = corePattern,
                                           .shown = "core\n",
                                           .writes = {{"x", 9}},
                                           .shows = "core\n",
                                           .taken = 0},
                             AttributeCase{.name = "SysctlStringLegacyStartsAfresh",
                                           .path = corePattern,
                                           .shown = "core\n",
                                           .writes = {{"/data/", 0}, {"core", 6}},
                                           .shows = "core\n",
                                           .strict = "-1\n"},
                             // kernel/irq/proc.c: a mask parsed by bitmap_parse, shown with %*pb at the CPUs' width.
                             AttributeCase{.name = "AffinityShownAtTheCpusWidth",
                                           .path = "/proc/irq/130/smp_affinity",
                                           .shown = "ff\n",
                                           .writes = {{"f"}},
                                           .shows = "0f\n"},
                             AttributeCase{.name = "AffinityWiderWrittenNarrowed",
                                           .path = "/proc/irq/130/smp_affinity",
                                           .shown = "ff\n",
                                           .writes = {{"0000,00000003\n"}},
                                           .shows = "03\n"},
                             AttributeCase{.name = "AffinityInGroupsOfEight",
                                           .path = "/proc/irq/default_smp_affinity",
                                           .shown = "000000ff,ffffffff\n",
                                           .writes = {{"f0"}},
                                           .shows = "00000000,000000f0\n"},
                             AttributeCase{.name = "AffinityRefusesANonHexMask",
                                           .path = "/proc/irq/130/smp_affinity",
                                           .shown = "ff\n",
                                           .writes = {{"0-3"}},
                                           .shows = "ff\n",
                                           .error = EINVAL},
                             AttributeCase{.name = "SysctlStringEndsAtALineFeed",
                                           .path = corePattern,
                                           .shown = "core\n",
                                           .writes = {{"a\nb"}},
                                           .shows = "a\n"}}),
                         [](const ::testing::TestParamInfo<AttributeCase>& info) {
                             // Becomes the last part of the test's name, so a row's name must be
                             // unique in its list and use only letters, digits and underscores;
                             // GoogleTest rejects anything else.
                             return std::string(info.param.name);
                         });

// kernel/irq/proc.c: an interrupt's affinity, written as a mask or a list,
// shows in both forms, and its effective CPU is the first online one of the
// mask (irq-gic-v3.c gic_set_affinity); the effective files take no write.
struct AffinityCase {
    const char* name;
    // A name without a leading slash is taken relative to the interrupt's directory; the default
    // mask lies outside it and is given in full.
    const char* path;  // under /proc/irq/130 (or /proc/irq itself)
    const char* written;
    int error;
    // Keys follow the same rule as path. A file that a row leaves out is not compared, so a new
    // row should list the forms it depends on.
    std::map<std::string, std::string> shows;  // every file of the interrupt afterwards
};
void PrintTo(const AffinityCase& row, std::ostream* os) { *os << row.name; }

class InterruptAffinity : public ::testing::TestWithParam<AffinityCase> {};

TEST_P(InterruptAffinity, ShowsInEveryFormTheKernelGives) {
    const AffinityCase& c = GetParam();
    const std::string irq = "/proc/irq/130/";
    // An interrupt on an eight-CPU system, since "ff" is eight bits, currently served by CPU 0.
    // Only CPUs 4 and 5 have an online file, with 4 switched off; a CPU without such a file counts
    // as online, as CPU 2 does in the first row.
    std::map<std::string, std::string> files{{irq + "smp_affinity", "ff\n"},
                                             {irq + "smp_affinity_list", "0-7\n"},
                                             {irq + "effective_affinity", "01\n"},
                                             {irq + "effective_affinity_list", "0\n"},
                                             {"/proc/irq/default_smp_affinity", "ff\n"},
                                             {"/sys/devices/system/cpu/cpu4/online", "0\n"},
                                             {"/sys/devices/system/cpu/cpu5/online", "1\n"}};
    // Uses contains() and at() instead of files[path], which would insert an empty entry for a
    // path that was merely asked about. Such an entry would pass the contains() check below and
    // turn a file this device lacks into one it has.
    auto read = [&files](const std::string& path) { return files.contains(path) ? files.at(path) : std::string(); };
    std::string path = std::string(c.path).starts_with("/") ? c.path : irq + c.path;
    sandbox::WriteAnswer answer = sandbox::answerWrite(path, FileKind{}, files[path], c.written, 0, read);
    EXPECT_EQ(answer.error, c.error);
    // One write can change several files: answer.shown is the new text of the written one, and
    // alsoShown pairs other paths with theirs. Both are applied only on success, so a refused row
    // compares against the starting state.
    if (answer.error == 0) {
        files[path] = answer.shown;
        // The answer may name forms that a device does not have; those are skipped, so a write
        // never creates a file.
        for (const auto& [other, now] : answer.alsoShown)
            if (files.contains(other)) files[other] = now;
    }
    for (const auto& [file, shown] : c.shows)
        EXPECT_EQ(files[file.starts_with("/") ? file : irq + file], shown) << file;
}

// Some rows worked out. Mask 3c is binary 00111100, CPUs 2 to 5, so the list is "2-5" and the
// first CPU, 2, gives the effective mask 04. Mask 30 is CPUs 4 and 5; 4 is offline, so 5 takes the
// interrupt and the effective mask is 20. The list "0,2-3" sets bits worth 1, 4 and 8, which is
// 0d. "3-1" runs backwards and is refused with EINVAL, while the effective mask refuses a valid
// value with EIO. Writing the default mask leaves existing interrupts alone.
INSTANTIATE_TEST_SUITE_P(
    WritesAndForms, InterruptAffinity,
    ::testing::ValuesIn(std::vector<AffinityCase>{
        AffinityCase{"MaskShowsAsAListAndTheFirstCpuTakesIt",
                     "smp_affinity",
                     "3c",
                     0,
                     {{"smp_affinity", "3c\n"},
                      {"smp_affinity_list", "2-5\n"},
                      {"effective_affinity", "04\n"},
                      {"effective_affinity_list", "2\n"}}},
        AffinityCase{
            "AnOfflineCpuIsPassedOver",
            "smp_affinity",
            "30",
            0,
            {{"smp_affinity_list", "4-5\n"}, {"effective_affinity", "20\n"}, {"effective_affinity_list", "5\n"}}},
        AffinityCase{"ListShowsAsAMask",
                     "smp_affinity_list",
                     "0,2-3\n",
                     0,
                     {{"smp_affinity", "0d\n"}, {"smp_affinity_list", "0,2-3\n"}, {"effective_affinity_list", "0\n"}}},
        AffinityCase{"AListThatIsNoneRefused",
                     "smp_affinity_list",
                     "3-1",
                     EINVAL,
                     {{"smp_affinity_list", "0-7\n"}, {"smp_affinity", "ff\n"}}},
        AffinityCase{"TheEffectiveMaskTakesNoWrite", "effective_affinity", "02", EIO, {{"effective_affinity", "01\n"}}},
        AffinityCase{
            "TheDefaultAloneChanges",
            "/proc/irq/default_smp_affinity",
            "0f",
            0,
            {{"/proc/irq/default_smp_affinity", "0f\n"}, {"smp_affinity", "ff\n"}, {"effective_affinity", "01\n"}}}}),
    [](const ::testing::TestParamInfo<AffinityCase>& info) { return std::string(info.param.name); });

// block/elevator.c elv_iosched_show: up to Linux 6.1 "none" last unless
// selected, then first with a space after every name; since 6.2 "none"
// always first.
struct SchedulerCase {
    const char* name;
    // Also the only hint of which kernel's order applies: no version is passed in, so it has to be
    // told from where "none" stands and how the line ends.
    const char* shown;
    const char* written;
    const char* shows;
};
void PrintTo(const SchedulerCase& row, std::ostream* os) { *os << row.name; }

class SchedulerLists : public ::testing::TestWithParam<SchedulerCase> {};

TEST_P(SchedulerLists, ShowTheKernelsOrder) {
    const SchedulerCase& c = GetParam();
    description::Kinds kinds;
    // The alias lets the row that writes "deadline" select mq-deadline; the brackets then go
    // around the real name, not the alias.
    description::parseKindLine("list /sys/block/sda/queue/scheduler deadline=mq-deadline", kinds);
    // A list kind finds its choices in its own shown text, so these rows need no other file.
    auto read = [](const std::string&) { return std::string(); };
    sandbox::WriteAnswer answer = sandbox::answerWrite(
        "/sys/block/sda/queue/scheduler", kinds.at("/sys/block/sda/queue/scheduler"), c.shown, c.written, 0, read);
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.shown, c.shows);
}

// The space before the line feed is part of the expected text. Old order: selecting "none" moves
// it to the front and adds that space; leaving it moves "none" to the end and drops the space. New
// order: "none" stays first and the space stays. "[none] mq-deadline kyber bfq \n" is treated as
// the old order, whereas the EachKind row ListTakesADeclaredAlias starts from "[none]" without the
// space and keeps "none" in front.
INSTANTIATE_TEST_SUITE_P(
    BothKernels, SchedulerLists,
    ::testing::ValuesIn(std::vector<SchedulerCase>{
        SchedulerCase{"OldAnotherScheduler", "[mq-deadline] kyber bfq none\n", "bfq", "mq-deadline kyber [bfq] none\n"},
        SchedulerCase{"OldNoneComesFirst", "[mq-deadline] kyber bfq none\n", "none", "[none] mq-deadline kyber bfq \n"},
        SchedulerCase{"OldFromNoneNoneGoesLast", "[none] mq-deadline kyber bfq \n", "deadline",
                      "[mq-deadline] kyber bfq none\n"},
        SchedulerCase{"NewNoneStaysFirst", "none [mq-deadline] kyber \n", "kyber", "none mq-deadline [kyber] \n"},
        SchedulerCase{"NewNoneSelected", "none [mq-deadline] kyber \n", "none", "[none] mq-deadline kyber \n"},
        SchedulerCase{"WithoutNoneOnlyTheBracketsMove", "[mq-deadline] kyber\n", "kyber", "mq-deadline [kyber]\n"}}),
    [](const ::testing::TestParamInfo<SchedulerCase>& info) { return std::string(info.param.name); });

TEST(KernelAnswers, ARefusingFileAnswersItsErrnoToEveryWrite) {
    description::Kinds kinds;
    description::parseKindLine("refuses /proc/irq/3/smp_affinity EIO", kinds);
    const FileKind& kind = kinds.at("/proc/irq/3/smp_affinity");
    auto read = [](const std::string&) { return std::string(); };
    // "f" and "ff" are valid masks and "garbage" is not, yet the errno is the same: the refusal
    // comes before the value is parsed as an affinity, which would give EINVAL for the last one.
    for (const char* written : {"f", "ff", "garbage"}) {
        sandbox::WriteAnswer answer = sandbox::answerWrite("/proc/irq/3/smp_affinity", kind, "ff\n", written, 0, read);
        EXPECT_EQ(answer.error, EIO) << written;
        EXPECT_EQ(answer.shown, "ff\n");
        EXPECT_TRUE(answer.alsoShown.empty()) << "a refused write changes no other form";
    }
    // The errno is written back by name, not as a number, so the formatted line can be parsed
    // again.
    EXPECT_NE(description::formatKinds(kinds).find("kind refuses /proc/irq/3/smp_affinity EIO\n"), std::string::npos);
    // An unknown errno name and an absent one both have to throw; a refusing kind without an error
    // code would have nothing to answer.
    description::Kinds unknown;
    EXPECT_THROW(description::parseKindLine("refuses /proc/irq/3/smp_affinity ENOSUCH", unknown), std::runtime_error);
    EXPECT_THROW(description::parseKindLine("refuses /proc/irq/3/smp_affinity", unknown), std::runtime_error);
}

TEST(PlainKernelFiles, ASysctlNumberOfAKindIgnoresAWriteAtAnOffsetToo) {
    description::Kinds kinds;
    description::parseKindLine("number /proc/sys/vm/swappiness range 0 200", kinds);
    auto read = [](const std::string&) { return std::string(); };
    const FileKind& kind = kinds.at("/proc/sys/vm/swappiness");
    // The control for the call below: the same value at offset 0 is stored, so the range cannot be
    // the reason the later write has no effect.
    EXPECT_EQ(sandbox::answerWrite("/proc/sys/vm/swappiness", kind, "60\n", "100", 0, read).shown, "100\n");
    // At offset 2 the write is ignored without an error and all three bytes count as taken. The
    // offset rule for numeric sysctls thus holds for a file with a number kind as well, not only
    // for one without a kind. The reader supplies no sysctl_writes_strict value, so the default,
    // strict mode, applies.
    sandbox::WriteAnswer later = sandbox::answerWrite("/proc/sys/vm/swappiness", kind, "60\n", "100", 2, read);
    EXPECT_EQ(later.error, 0);
    EXPECT_EQ(later.shown, "60\n");
    EXPECT_EQ(later.taken, 3u);
}

}  // namespace
