// quarry's pure parts: the choice file, the status JSON's strings, the CPU
// lists, getprop's listing, the log's cap and the verify verdicts.
#include "apply.hpp"
#include "choice.hpp"
#include "hardware.hpp"
#include "json.hpp"
#include "log.hpp"
#include "properties.hpp"
#include "seen.hpp"
#include "temp_dir.hpp"
#include "verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

// The initial values are what a file that says nothing yields, so a row names just what differs. A
// row with an error leaves the other members at these values, and that is how the test proves that
// a good line before a bad one is thrown away too.
struct ChoiceCase {
    std::string text = {};
    std::string profile = {}, color = {}, error = {};
    int guardSeconds = quarry::defaultGuardSeconds;
    bool thermalGuard = true;
    int thermalGuardCelsius = quarry::defaultThermalGuardCelsius;
};
// Some texts hold an escape or a zero byte; PrintToString writes them as escapes and keeps the
// terminal and the report readable.
void PrintTo(const ChoiceCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class ChoiceParse : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceParse, ReadsAWholeFileOrNothing) {
    // The result carries the choice and the error together. The choice is checked even when an
    // error is expected, so a half-filled one would fail.
    quarry::ChoiceFile file = quarry::parseChoice(GetParam().text);
    EXPECT_EQ(file.error, GetParam().error);
    EXPECT_EQ(file.choice.profile, GetParam().profile);
    EXPECT_EQ(file.choice.color, GetParam().color);
    EXPECT_EQ(file.choice.guardSeconds, GetParam().guardSeconds);
    EXPECT_EQ(file.choice.thermalGuard, GetParam().thermalGuard);
    EXPECT_EQ(file.choice.thermalGuardCelsius, GetParam().thermalGuardCelsius);
}

// A carriage return before the newline is accepted, and so is a last line with no newline. Other
// control bytes are refused. The text with a zero byte is given its length, 14, because a plain
// literal would end at "game". Both ends of each temperature range are covered, 30 and 60
// accepted, 29 and 61 refused, and 99999999999 does not fit a 32-bit int, so it must not wrap into
// the range. The 5000 number signs would pass as a comment, which shows that the size alone
// refuses the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceParse,
    testing::ValuesIn(std::vector<ChoiceCase>{
        ChoiceCase{.text = "profile=game\ncolor=hdr+\n", .profile = "game", .color = "hdr+"},
        ChoiceCase{.text = "# mine\n\nprofile=efficiency\r\n", .profile = "efficiency"},
        ChoiceCase{.text = "profile=daytoday", .profile = "daytoday"},
        // One of the user's is kept by a name its file could have; the file is read where it is applied.
        ChoiceCase{.text = "profile=cool-2\ncolor=warm\n", .profile = "cool-2", .color = "warm"},
        ChoiceCase{.text = "guard_seconds=5\n", .guardSeconds = 5}, ChoiceCase{.text = "", .profile = ""},
        // One bad line and nothing of the file is used.
        ChoiceCase{.text = "profile=game\nprofile=Turbo\n", .error = "line 2: unknown profile"},
        ChoiceCase{.text = "profile=off\n", .error = "line 1: unknown profile"},
        ChoiceCase{.text = "profile=../game\n", .error = "line 1: unknown profile"},
        ChoiceCase{.text = "color=Vivid\n", .error = "line 1: unknown colour mode"},
        ChoiceCase{.text = "profile=game\n/data/Thornquarry/thorq --game\n", .error = "line 2: not key=value"},
        ChoiceCase{.text = "profile=game;reboot\n", .error = "line 1: unknown profile"},
        ChoiceCase{.text = "profile=game\nmode=fast\n", .error = "line 2: unknown key"},
        ChoiceCase{.text = "profile=game\x1b[2J\n", .error = "line 1: holds a control byte"},
        ChoiceCase{.text = std::string("profile=game\0\n", 14), .error = "line 1: holds a control byte"},
        ChoiceCase{.text = "guard_seconds=0\n", .error = "line 1: guard_seconds is not 1 to 86400"},
        ChoiceCase{.text = "guard_seconds=99999999999\n", .error = "line 1: guard_seconds is not 1 to 86400"},
        ChoiceCase{.text = std::string(5000, '#'), .error = "larger than 4 KiB"},
        // The thermal guard's two keys, set by hand.
        ChoiceCase{.text = "profile=game\nthermal_guard=off\n", .profile = "game", .thermalGuard = false},
        ChoiceCase{.text = "thermal_guard=on\nthermal_guard_c=40\n", .thermalGuardCelsius = 40},
        ChoiceCase{.text = "thermal_guard_c=30\n", .thermalGuardCelsius = 30},
        ChoiceCase{.text = "thermal_guard_c=60\n", .thermalGuardCelsius = 60},
        ChoiceCase{.text = "thermal_guard=no\n", .error = "line 1: thermal_guard is not on or off"},
        ChoiceCase{.text = "thermal_guard_c=29\n", .error = "line 1: thermal_guard_c is not 30 to 60"},
        ChoiceCase{.text = "thermal_guard_c=61\n", .error = "line 1: thermal_guard_c is not 30 to 60"},
        ChoiceCase{.text = "thermal_guard_c=45.5\n", .error = "line 1: thermal_guard_c is not 30 to 60"}}));

TEST(ChoiceFormat, WritesWhatItReadsBack) {
    // The thermal keys are left at their defaults and so do not appear in the text below.
    quarry::Choice choice{.profile = "game", .color = "grayscale", .guardSeconds = 30};
    std::string text = quarry::formatChoice(choice);
    // The text is compared exactly, because the order of the keys and the final newline are part
    // of the format.
    EXPECT_EQ(text, "profile=game\ncolor=grayscale\nguard_seconds=30\n");
    quarry::ChoiceFile back = quarry::parseChoice(text);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.choice.profile, "game");
    EXPECT_EQ(back.choice.color, "grayscale");
    EXPECT_EQ(back.choice.guardSeconds, 30);
    // A choice with nothing set gives an empty text, which parses back to the same defaults.
    EXPECT_EQ(quarry::formatChoice({}), "");
}

// quarry use rewrites the file whole: the guard's keys a user set by hand stay.
TEST(ChoiceFormat, KeepsTheThermalGuardsKeys) {
    // guardSeconds keeps its default here, so the text gets no line for it, while both thermal
    // values differ from theirs and must be written.
    quarry::Choice choice{.profile = "game", .thermalGuard = false, .thermalGuardCelsius = 41};
    std::string text = quarry::formatChoice(choice);
    EXPECT_EQ(text, "profile=game\nthermal_guard=off\nthermal_guard_c=41\n");
    quarry::ChoiceFile back = quarry::parseChoice(text);
    EXPECT_EQ(back.error, "");
    // Were the key lost in the rewrite, the parser would fall back to its default, and a guard
    // turned off by hand would be on again.
    EXPECT_FALSE(back.choice.thermalGuard);
    EXPECT_EQ(back.choice.thermalGuardCelsius, 41);
}

// literal is the whole JSON token, with its surrounding quotes.
struct JsonCase {
    std::string text, literal;
};
void PrintTo(const JsonCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class JsonStrings : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStrings, EscapeWhatAReaderWouldMisread) {
    EXPECT_EQ(quarry::jsonString(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonStrings,
                         testing::ValuesIn(std::vector<JsonCase>{
                             JsonCase{"schedutil", "\"schedutil\""}, JsonCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
                             JsonCase{"line\nnext\t\x01", "\"line\\u000anext\\u0009\\u0001\""},
                             JsonCase{"\x7f", "\"\\u007f\""}, JsonCase{"°C ✓", "\"°C ✓\""},
                             // Bytes that are not UTF-8 become the character of the same number.
                             JsonCase{"\xff\xc3", "\"\\u00ff\\u00c3\""},
                             JsonCase{"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate
                             JsonCase{"\xc0\xaf", "\"\\u00c0\\u00af\""},             // overlong
                             JsonCase{std::string("a\0b", 3), "\"a\\u0000b\""}}));

TEST(JsonWriter, SeparatesMembersAndNests) {
    quarry::Json json;
    // The writer has to track where a comma belongs: before the second and later members, but not
    // after a key or an opening bracket. Closing the array must return to the object's own state,
    // so that the next key gets its comma.
    json.beginObject().key("a").number(-1).key("b").beginArray().number(1).null().boolean(true).endArray();
    // An empty object still counts as a value, so a comma follows it, and stringOrNull writes null
    // for an empty text instead of a pair of quotes.
    json.key("c").beginObject().endObject().key("d").stringOrNull("").endObject();
    EXPECT_EQ(json.text(), "{\"a\":-1,\"b\":[1,null,true],\"c\":{},\"d\":null}");
}

struct RangeCase {
    std::string list, ranges;
};
void PrintTo(const RangeCase& row, std::ostream* os) { *os << testing::PrintToString(row.list); }
class CpuRanges : public testing::TestWithParam<RangeCase> {};
TEST_P(CpuRanges, JoinRuns) { EXPECT_EQ(quarry::cpuRanges(GetParam().list), GetParam().ranges); }
// The numbers are sorted before they are joined, so "3 1 2" becomes 1-3. Two neighbours are enough
// for a range: "0 2 3 5" gives 0,2-3,5. An empty list gives an empty text.
INSTANTIATE_TEST_SUITE_P(Cases, CpuRanges,
                         testing::ValuesIn(std::vector<RangeCase>{
                             RangeCase{"0 1 2 3\n", "0-3"}, RangeCase{"4 5 6", "4-6"}, RangeCase{"7", "7"},
                             RangeCase{"0 2 3 5", "0,2-3,5"}, RangeCase{"3 1 2", "1-3"}, RangeCase{"", ""},
                             RangeCase{"0-3", "0-3"}}));  // already a range: kept

TEST(PropertyListing, ReadsNamesAndValuesAndPassesOverTheRest) {
    // The name ends at the first "]: [" and the value at the line's last bracket, so the value of
    // "with" may itself contain brackets. The line "cut" has no closing bracket and is passed over
    // with the garbage, and the carriage return at the end is not part of a value.
    auto values = quarry::parsePropertyListing(
        "[ro.hardware]: [mt6789]\n[empty]: []\n[with]: [a]: [b]]\ngarbage\n[cut]: [x\n[dalvik.vm.heapsize]: "
        "[512m]\r\n");
    // Checked before the lookups below, since operator[] of a standard map adds a name it does not
    // find and would hide a missing one.
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values["ro.hardware"], "mt6789");
    EXPECT_EQ(values["empty"], "");
    EXPECT_EQ(values["with"], "a]: [b]");
    EXPECT_EQ(values["dalvik.vm.heapsize"], "512m");
}

TEST(LogCap, KeepsTheNewestWholeLinesWithinHalfTheCap) {
    // With its newline each line is exactly 100 bytes, which makes the whole-line check below a
    // plain remainder.
    std::string line(99, 'x');
    line += '\n';
    std::string log;
    while (log.size() + line.size() <= quarry::logLimit) log += line;
    // The second argument is the number of bytes about to be added; it counts toward the room the
    // log needs.
    EXPECT_EQ(quarry::keptTail(log, 10), log) << "below the cap nothing goes";
    // The loop stopped because one more line would pass the limit, so adding it here is sure to
    // exceed the cap.
    std::string full = log + line;
    // A view owns no bytes, so the text it was cut from is kept in a named string until the last
    // check.
    std::string_view kept = quarry::keptTail(full, 100);
    // The 100 bytes still to come must fit in the half as well, so what is kept is smaller than
    // half the cap by at least that much.
    EXPECT_LE(kept.size() + 100, quarry::logLimit / 2);
    EXPECT_EQ(kept.size() % line.size(), 0u) << "whole lines only";
    // What goes is the start of the log, and the newest lines remain in place.
    EXPECT_TRUE(std::string_view(full).ends_with(kept));
    // Guards against cutting too much. 100 bytes are reserved for the addition and fewer than 100
    // are lost with a line cut in two, so a margin of 300 below the half is enough.
    EXPECT_GT(kept.size(), quarry::logLimit / 2 - 300);
}

// path takes part in the verdict, because the same kind of difference means different things for
// different files.
struct VerdictCase {
    std::string path, written, shown;
    quarry::Verdict verdict;
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.written << ' ' << testing::PrintToString(c.shown); }
class Verdicts : public testing::TestWithParam<VerdictCase> {};
TEST_P(Verdicts, TellHoldDriftClampAndUnverifiableApart) {
    EXPECT_EQ(quarry::judgeFile(GetParam().path, GetParam().written, GetParam().shown), GetParam().verdict);
}
using quarry::Verdict;
// A switch shown as Y holds a written 1. For the cpufreq limits a different number is Clamped, in
// either direction: 1800000 shown as 1500000, or 300000 shown as 900000. The same kind of
// difference in swappiness is Drifted. An empty text and a table of several lines cannot be
// compared with one value, so they are Unverifiable and not counted as drift.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    testing::ValuesIn(std::vector<VerdictCase>{
        VerdictCase{"/sys/block/sda/queue/scheduler", "none", "mq-deadline kyber [none]\n", Verdict::Hold},
        VerdictCase{"/sys/block/sda/queue/scheduler", "none", "[mq-deadline] none\n", Verdict::Drifted},
        VerdictCase{"/proc/sys/vm/swappiness", "100", "60\n", Verdict::Drifted},
        VerdictCase{"/sys/module/x/parameters/on", "1", "Y\n", Verdict::Hold},
        VerdictCase{"/sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "1800000", "1500000\n",
                    Verdict::Clamped},
        VerdictCase{"/sys/devices/system/cpu/cpu4/cpufreq/scaling_min_freq", "300000", "900000\n", Verdict::Clamped},
        VerdictCase{"/sys/kernel/x", "1", "", Verdict::Unverifiable},
        VerdictCase{"/sys/kernel/table", "1", "a 1\nb 2\n", Verdict::Unverifiable}}));

// The kernel's refusals that are no failure: a value the file's own list or
// the list beside it does not offer, a file with no store. The lists as the
// kernel documents them: a queue's scheduler file names the selected one in
// brackets (Documentation/block/switching-sched.rst), cpufreq lists
// scaling_available_governors beside scaling_governor
// (Documentation/admin-guide/pm/cpufreq.rst), devfreq available_governors
// beside governor (Documentation/ABI/testing/sysfs-class-devfreq).
struct RefusalCase {
    // Becomes the end of the test's name, so it must be unique among the rows and hold just
    // letters, digits or underscores.
    std::string name;
    std::string file, content;       // the refusing file, under a temporary folder
    std::string beside, besideText;  // a list beside it ("" for none)
    std::string value;
    // The default lets the owner write. A row with 0444 stands for a kernel file that has no
    // store.
    mode_t mode = 0644;
    bool expected;
};
void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreExpectedOnlyWhereTheKernelNeverTakesTheValue) {
    const RefusalCase& row = GetParam();
    TempDir dir;
    std::string path = dir.write(row.file, row.content);
    // Set after the text is written, since a file made read-only first could refuse its own
    // content.
    chmod(path.c_str(), row.mode);
    // Rows that name no list leave the folder without one, which is a case of its own: with no
    // list there is no proof that the value is not offered.
    if (!row.beside.empty()) dir.write(row.beside, row.besideText);
    // The answer is a reason in words, and an empty one means the refusal is a real failure. The
    // test checks whether there is a reason, not its wording.
    std::string why = quarry::expectedRefusal(path, row.value);
    EXPECT_EQ(!why.empty(), row.expected) << why;
}

// An offered name must match as a whole word: deadline is part of mq-deadline and still not
// offered. The governor lists end in a space before the newline, as the kernel prints them, and
// that must not spoil the last name. The rows come in pairs, an absent value and an offered one
// for the same file, so that a check which accepts everything or nothing would fail.
INSTANTIATE_TEST_SUITE_P(Cases, Refusals,
                         testing::ValuesIn(std::vector<RefusalCase>{
                             RefusalCase{.name = "ASchedulerTheListLacks",
                                         .file = "queue/scheduler",
                                         .content = "[mq-deadline] kyber bfq none\n",
                                         .value = "noop",
                                         .expected = true},
                             RefusalCase{.name = "APrefixOfAnOfferedNameIsNotOffered",
                                         .file = "queue/scheduler",
                                         .content = "[mq-deadline] kyber bfq none\n",
                                         .value = "deadline",
                                         .expected = true},
                             RefusalCase{.name = "AnOfferedSchedulerRefusedIsAFailure",
                                         .file = "queue/scheduler",
                                         .content = "[mq-deadline] kyber bfq none\n",
                                         .value = "kyber",
                                         .expected = false},
                             RefusalCase{.name = "AGovernorTheListBesideLacks",
                                         .file = "policy0/scaling_governor",
                                         .content = "schedutil\n",
                                         .beside = "policy0/scaling_available_governors",
                                         .besideText = "performance powersave schedutil \n",
                                         .value = "interactive",
                                         .expected = true},
                             RefusalCase{.name = "AnOfferedGovernorRefusedIsAFailure",
                                         .file = "policy0/scaling_governor",
                                         .content = "schedutil\n",
                                         .beside = "policy0/scaling_available_governors",
                                         .besideText = "performance powersave schedutil \n",
                                         .value = "performance",
                                         .expected = false},
                             RefusalCase{.name = "ADevfreqGovernorTheListBesideLacks",
                                         .file = "devfreq/ddr/governor",
                                         .content = "simple_ondemand\n",
                                         .beside = "devfreq/ddr/available_governors",
                                         .besideText = "simple_ondemand performance\n",
                                         .value = "schedutil",
                                         .expected = true},
                             RefusalCase{.name = "AGovernorWithNoListBesideIsAFailure",
                                         .file = "policy0/scaling_governor",
                                         .content = "schedutil\n",
                                         .value = "interactive",
                                         .expected = false},
                             RefusalCase{.name = "AFileWithoutAStore",
                                         .file = "parameters/power_efficient",
                                         .content = "Y\n",
                                         .value = "N",
                                         .mode = 0444,
                                         .expected = true},
                             RefusalCase{.name = "APlainNumberRefusedIsAFailure",
                                         .file = "vm/dirty_ratio",
                                         .content = "20\n",
                                         .value = "10",
                                         .expected = false}}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(Refusals, TheLineNamesEachFileAndValueOnceWithItsCount) {
    // The third member is the reason; the empty one on dirty_ratio makes that entry a failure
    // among expected refusals.
    std::vector<quarry::RefusedWrite> refused{
        {"/sys/block/sda/queue/scheduler", "noop", "the kernel does not offer it"},
        {"/sys/block/sdb/queue/scheduler", "noop", "the kernel does not offer it"},
        {"/proc/sys/vm/dirty_ratio", "10", ""},
        {"/sys/module/workqueue/parameters/power_efficient", "N", "read-only: the kernel takes no value here"}};
    // Files are named by their last path part, so sda and sdb fall together as one scheduler entry
    // with x2. The leading 3 counts the writes, not the two names listed after it.
    EXPECT_EQ(quarry::expectedRefusalsLine(refused),
              "3 values refused by the kernel as expected (it does not offer or take them): scheduler \"noop\" x2, "
              "power_efficient \"N\"");
    // The same split as numbers: three entries have a reason, one has none.
    quarry::RefusalCounts counts = quarry::countRefusals(refused);
    EXPECT_EQ(counts.known, 3);
    EXPECT_EQ(counts.other, 1);
    EXPECT_EQ(quarry::expectedRefusalsLine({{"/proc/sys/vm/dirty_ratio", "10", ""}}), "")
        << "a failure is no expected refusal";
    // The failures, for an apply by difference that has no thorq lines to show them.
    EXPECT_EQ(quarry::otherRefusalsLine(refused), "1 value refused by the kernel: dirty_ratio \"10\"");
    // The single entry has a reason, so the line for failures stays empty.
    EXPECT_EQ(quarry::otherRefusalsLine({refused[0]}), "");
}

TEST(Refusals, ThorqsLinesGiveTheRefusedFilesWithTheValuesThePlanWrites) {
    // dirty_ratio is planned twice with different values, to show which of them is reported, and
    // the last entry is a property, which no line below mentions.
    std::vector<thorq::PlannedWrite> plan{{"/sys/block/sda/queue/scheduler", "noop", false},
                                          {"/proc/sys/vm/dirty_ratio", "10", false},
                                          {"/proc/sys/vm/dirty_ratio", "12", false},
                                          {"/sys/kernel/x", "1", false},
                                          {"dalvik.vm.usejit", "true", true}};
    // Three forms count as a refused write: a failed write, a partial write and a failed open. The
    // open "for reading" does not, nor does a path the plan lacks, nor a line that names no path.
    std::string errors =
        "Failed to write to /sys/block/sda/queue/scheduler: Invalid argument\n"
        "Failed to open /sys/kernel/y for reading: Permission denied\n"
        "Partial write to /proc/sys/vm/dirty_ratio: only 1 bytes written\n"
        "Failed to open /sys/kernel/x: Device or resource busy\n"
        "Failed to write to /sys/not/planned: Invalid argument\n"
        "Unknown SOC type, skipping SOC-specific optimizations\n";
    std::vector<std::string> out;
    for (const thorq::PlannedWrite& write : quarry::refusalsReported(errors, plan))
        out.push_back(write.target + "=" + write.value);
    // The lines give a path but no value, so the value is taken from the plan. For dirty_ratio
    // that is 12, the last one planned, because later writes replace earlier ones.
    EXPECT_EQ(out, (std::vector<std::string>{"/sys/block/sda/queue/scheduler=noop", "/proc/sys/vm/dirty_ratio=12",
                                             "/sys/kernel/x=1"}));
}

// Quiet, thorq's lines of the refusals the kernel always makes are counted,
// not shown; every other line of its standard error is a failure, and stays.
TEST(Refusals, OnlyTheKnownOnesLeaveThorqsErrorLines) {
    // Three of the four entries have a reason and may be hidden; dirty_ratio has none, so its line
    // has to stay.
    std::vector<quarry::RefusedWrite> refused{
        {"/sys/block/sda/queue/scheduler", "noop", "the kernel does not offer it"},
        {"/sys/block/sdb/queue/scheduler", "noop", "the kernel does not offer it"},
        {"/proc/sys/vm/dirty_ratio", "10", ""},
        {"/sys/module/workqueue/parameters/power_efficient", "N", "read-only: the kernel takes no value here"}};
    // sdb appears twice on purpose: once as a failed read, which is no refusal of a value, and
    // once as a failed write, which is. The last line has no newline and must still be recognised.
    std::string errors =
        "Failed to write to /sys/block/sda/queue/scheduler: Invalid argument\n"
        "Failed to write to /proc/sys/vm/dirty_ratio: Device or resource busy\n"
        "Failed to open /sys/module/workqueue/parameters/power_efficient: Permission denied\n"
        "Failed to open /sys/block/sdb/queue/scheduler for reading: Permission denied\n"
        "Failed to write to /sys/block/sdb/queue/scheduler: Invalid argument";  // no newline at the end
    // Of the five lines, those for the sda write, power_efficient and the sdb write go. The other
    // two keep their order and their newlines.
    EXPECT_EQ(quarry::withoutExpectedRefusals(errors, refused),
              "Failed to write to /proc/sys/vm/dirty_ratio: Device or resource busy\n"
              "Failed to open /sys/block/sdb/queue/scheduler for reading: Permission denied\n");
    // The text comes back byte for byte, with its last line still lacking a newline.
    EXPECT_EQ(quarry::withoutExpectedRefusals(errors, {}), errors) << "nothing refused as expected: all stay";
    EXPECT_EQ(quarry::refusalCountsText(quarry::countRefusals(refused)),
              "3 refused by the kernel as expected, 1 refused");
    // A count of zero is left out together with its words, and with both at zero the text is
    // empty, so a caller has nothing to print.
    EXPECT_EQ(quarry::refusalCountsText({.known = 0, .other = 2}), "2 refused");
    EXPECT_EQ(quarry::refusalCountsText({}), "");
}

// out is the whole standard output of a run, not a single line.
struct DetectedCase {
    std::string out;
    thorq::SocType soc;
};
void PrintTo(const DetectedCase& row, std::ostream* os) { *os << testing::PrintToString(row.out); }

class SocThorqDetected : public testing::TestWithParam<DetectedCase> {};

TEST_P(SocThorqDetected, IsReadFromItsOwnLine) {
    EXPECT_EQ(quarry::socThorqDetected(GetParam().out), GetParam().soc) << GetParam().out;
}

// The line may stand anywhere in the output and may lack its newline, but the name must fill the
// rest of it: "MediaTekX" is unknown, not MediaTek. An output without the line gives the same
// result as one that says Unknown, so the two cannot be told apart from the return value.
INSTANTIATE_TEST_SUITE_P(Lines, SocThorqDetected,
                         testing::ValuesIn(std::vector<DetectedCase>{
                             DetectedCase{"Detected SOC: Qualcomm\nApplying game optimizations\n", thorq::SOC_QUALCOMM},
                             DetectedCase{"Detected SOC: MediaTek\n", thorq::SOC_MEDIATEK},
                             DetectedCase{"x\nDetected SOC: Exynos\n", thorq::SOC_EXYNOS},
                             DetectedCase{"Detected SOC: Unisoc", thorq::SOC_UNISOC},
                             DetectedCase{"Detected SOC: Tensor\n", thorq::SOC_TENSOR},
                             DetectedCase{"Detected SOC: Unknown\n", thorq::SOC_UNKNOWN},
                             DetectedCase{"Detected SOC: MediaTekX\n", thorq::SOC_UNKNOWN},
                             DetectedCase{"", thorq::SOC_UNKNOWN}}));

}  // namespace
