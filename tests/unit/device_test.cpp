/*
 * Checks the text form of a device in both directions: parseDevice reads lines into a Device,
 * formatDevice writes one back, and withEndLine adds the closing count that marks a saved state as
 * whole. Round-trip tests build or parse a Device, format it, parse the result and compare the
 * fields. Others edit a Device through its chained builders, then look at it with find, read and
 * resolve. Refusals arrive as std::runtime_error, whose text starts with the name given as
 * parseDevice's second argument.
 */
#include "description/device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

namespace description {
namespace {

// Two levels of escapes are at work: "\\n" in this source is a backslash and an n in the
// description, which the parser turns into a line feed, while "\n" ends the entry.
TEST(DeviceDescription, ParsesEveryEntryKind) {
    Device device = parseDevice(
        "# a comment\n"
        "prop ro.hardware mt6785\n"
        "setting global/window_animation_scale 1.0\n"
        "service display/modes 1080x2400@60.000004 1080x2400@120.00001\n"
        "service power/wakefulness Dozing\n"
        "file /sys/a/b 300000\\n\n"
        "xfile 444 /sys/a/ro 1\n"
        "file /sys/empty \n"
        "file /sys/spaced  two  spaces\n"
        "dir /data/adb/service.d 700\n"
        "link /sys/c ../a\n"
        "file /sys/bin \\x00\\xff\\t\\\\\n"
        "memory 8012345 1234567 234567 1024\n",
        "test");
    EXPECT_EQ(device.properties.at("ro.hardware"), "mt6785");
    EXPECT_EQ(device.settings.at("global/window_animation_scale"), "1.0");
    EXPECT_EQ(device.services.at("display/modes"), "1080x2400@60.000004 1080x2400@120.00001");
    EXPECT_EQ(device.services.at("power/wakefulness"), "Dozing");
    EXPECT_EQ(device.read("/sys/a/b"), "300000\n");
    // Modes are written in octal without a leading zero, so the text 444 has to come back as 0444.
    EXPECT_EQ(device.find("/sys/a/ro")->mode, 0444u);
    EXPECT_EQ(device.read("/sys/empty"), "");
    // One space ends the path and the rest of the line is content, untrimmed: of the two spaces
    // after /sys/spaced, the second is the content's first byte.
    EXPECT_EQ(device.read("/sys/spaced"), " two  spaces");
    EXPECT_EQ(device.find("/sys/a")->type, NodeType::Directory) << "parents are created";
    EXPECT_EQ(device.find("/data/adb/service.d")->mode, 0700u);
    EXPECT_EQ(device.find("/sys/c")->content, "../a");
    // The length is given because the content starts with a NUL, where a plain C string would end.
    EXPECT_EQ(device.read("/sys/bin"), std::string("\0\xff\t\\", 4));
    EXPECT_EQ(device.memory, (Memory{8012345, 1234567, 234567, 1024}));
    EXPECT_FALSE(parseDevice("file /sys/x 1\n", "plain").memory) << "no line, no figures of its own";
}

// These are values a line format easily loses: control bytes, a trailing space, an empty service
// state. The string of 10 bytes is given its length, which has to change with the literal.
TEST(DeviceDescription, FormatsBackToTheSameDevice) {
    Device device;
    device.prop("ro.hardware", "qcom").file("/sys/x", std::string("a b \n\r\t\x01\xfe\\", 10)).link("/sys/l", "x");
    device.file("/proc/ro", "7", 0400).dir("/data/d", 0711).file("/sys/trailing", "ends in space ");
    device.settings["system/peak_refresh_rate"] = "120";
    device.services["display/modes"] = "";
    device.services["power/wakefulness"] = "Awake";
    // The first figure is 2^64 - 1, the largest a 64-bit unsigned number holds;
    // RejectsMalformedLinesWithTheirNumber shows that one more is refused.
    device.reportsMemory(18446744073709551615ull, 0, 7, 4096);
    Device again = parseDevice(formatDevice(device), "again");
    EXPECT_EQ(again.services, device.services);
    EXPECT_EQ(again.memory, device.memory);
    EXPECT_EQ(again.nodes, device.nodes);
    EXPECT_EQ(again.properties, device.properties);
    EXPECT_EQ(again.settings, device.settings);
}

TEST(DeviceDescription, RejectsMalformedLinesWithTheirNumber) {
    EXPECT_THROW(parseDevice("bogus /sys/x 1\n", "d"), std::runtime_error);
    // A service's state becomes a file of the sandbox's: one plain word each side.
    for (const char* service : {"service power Awake\n", "service /power/x 1\n", "service power/ 1\n",
                                "service ../x/y 1\n", "service power/../../x 1\n", "service power/.x 1\n"})
        EXPECT_THROW(parseDevice(service, "d"), std::runtime_error) << service;
    // Paths have to be absolute and free of ".." steps, so an entry cannot name a place outside
    // the tree it seems to be in.
    EXPECT_THROW(parseDevice("file relative/path 1\n", "d"), std::runtime_error);
    EXPECT_THROW(parseDevice("file /sys/../etc/passwd 1\n", "d"), std::runtime_error);
    EXPECT_THROW(parseDevice("file /sys/x \\q\n", "d"), std::runtime_error);
    // A memory line takes exactly four unsigned figures with one space between them. The fourth is
    // refused at 2^32 and the first at 2^64, rather than wrapped round.
    for (const char* memory : {"memory 1 2 3\n", "memory 1 2 3 4 5\n", "memory 1 -2 3 4\n", "memory 1 2 3 4096x\n",
                               "memory 1 2 3 4294967296\n", "memory 18446744073709551616 0 0 1\n", "memory  1 2 3 4\n"})
        EXPECT_THROW(parseDevice(memory, "d"), std::runtime_error) << memory;
    // Comment lines count towards the number reported: the entry below /sys/ok is the second entry
    // but the third line, hence "d:3:".
    try {
        parseDevice("# fine\nfile /sys/ok 1\nfile /sys/ok/below 1\n", "d");
        FAIL() << "a file cannot hold another";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("d:3:"), std::string::npos) << error.what();
    }
}

// What a failed adb command leaves, and a binary file handed over by mistake.
struct RefusedText {
    // A std::string rather than a pointer, as one row holds NUL bytes that belong to the text.
    std::string text;
    std::string message;  // the error's text after "NAME:"
};
// PrintToString shows control bytes as escapes, so a failing row does not send them raw to the
// terminal.
void PrintTo(const RefusedText& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class DeviceDescriptionRefuses : public testing::TestWithParam<RefusedText> {};

TEST_P(DeviceDescriptionRefuses, WithAMessageOfPrintableBytesOnly) {
    try {
        parseDevice(GetParam().text, "phone");
        FAIL() << "taken as a device";
    } catch (const std::runtime_error& error) {
        std::string what = error.what();
        EXPECT_EQ(what, "phone:" + GetParam().message);
        // Where char is signed, bytes from 0x80 up are negative and caught by the first
        // comparison; where it is unsigned, the second one catches them.
        EXPECT_EQ(std::count_if(what.begin(), what.end(), [](char c) { return c < 0x20 || c >= 0x7f; }), 0) << what;
    }
}

// A text with no entries has no line to blame, so its message has no number. The ELF literal is
// split because "\x7fE" would be read as one longer hex escape, and its 17 bytes are 11 of header
// and 6 of " rest\n". An unknown word is quoted up to its first space and cut after 64 characters,
// with "..." to show it.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceDescriptionRefuses,
    testing::ValuesIn(std::vector<RefusedText>{
        RefusedText{"", " empty, not a device description"}, RefusedText{"\n\n", " empty, not a device description"},
        RefusedText{"# before.dev\n", " empty, not a device description"},
        RefusedText{std::string("\x7f"
                                "ELF\x02\x01\x01\0\0\0\0 rest\n",
                                17),
                    "1: unknown entry '\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00'"},
        RefusedText{"file /sys/\xc3\x28 1\nfile /sys/\xc3\x28/x 1\n",
                    "2: device: /sys/\\xc3( is not a directory but holds /sys/\\xc3(/x"},
        RefusedText{"file /sys/x \\\x01\n", "1: device: unknown escape \\\\x01"},
        RefusedText{std::string(100, 'A') + "\n", "1: unknown entry '" + std::string(64, 'A') + "...'"}}));

// The count takes in the absent, unknown and setting lines but not the comment, which makes 3.
TEST(SavedState, RecordsWhatWasAbsentOrUnknownAndEndsWithItsCount) {
    Device state = parseDevice(
        "# saved by restore --save\n"
        "absent /data/adb/service.d/.touch.sh\n"
        "unknown setting system/peak_refresh_rate\n"
        "setting global/window_animation_scale null\n"
        "end 3\n",
        "state");
    EXPECT_TRUE(state.ended);
    EXPECT_EQ(state.absent, (std::set<std::string>{"/data/adb/service.d/.touch.sh"}));
    EXPECT_EQ(state.unknownSettings, (std::set<std::string>{"system/peak_refresh_rate"}));
    EXPECT_EQ(state.find("/data/adb/service.d/.touch.sh"), nullptr);
    EXPECT_FALSE(parseDevice("file /sys/x 1\n", "plain").ended) << "an ordinary description needs no end line";

    // Parsing again also checks withEndLine's count, since a number that differs from the entries
    // read is refused.
    Device again = parseDevice(withEndLine(formatDevice(state)), "again");
    EXPECT_EQ(again.absent, state.absent);
    EXPECT_EQ(again.unknownSettings, state.unknownSettings);
    EXPECT_TRUE(again.ended);
}

// The end line has to be the last entry and carry one number equal to the entries before it, so a
// state cut short or added to is noticed. A path cannot be both absent and present.
TEST(SavedState, RejectsAWrongEndAndWhatContradictsItself) {
    for (const char* text : {"file /sys/x 1\nend 2\n", "file /sys/x 1\nend 1\nfile /sys/y 1\n", "end\n", "end 0 0\n",
                             "absent /sys/x\nfile /sys/x 1\n", "absent relative\n", "absent /sys/x /sys/y\n",
                             "unknown prop ro.x\n", "unknown setting\n", "unknown setting a b\n"})
        EXPECT_THROW(parseDevice(text, "bad"), std::runtime_error) << text;
}

// A scan from "/sys" that stops at the first name outside the subtree would stop at the sibling
// and leave /sys/block behind. The leftover would then sit below a file, which parseDevice
// refuses.
TEST(DeviceBuilders, RemoveTakesTheWholeSubtreePastSiblingsThatSortBetween) {
    // "/sys\tx" sorts between "/sys" and "/sys/..." ('\t' < '/').
    Device device;
    device.file("/sys/block/sda/queue/scheduler", "noop\n").file("/sys\tx", "sibling");
    device.file("/sys", "a file now");
    EXPECT_EQ(device.find("/sys/block"), nullptr);
    EXPECT_EQ(device.find("/sys/block/sda/queue/scheduler"), nullptr);
    EXPECT_EQ(device.read("/sys\tx"), "sibling");
    Device again = parseDevice(withEndLine(formatDevice(device)), "again");
    EXPECT_EQ(again.nodes, device.nodes);
}

TEST(DeviceBuilders, ReplaceAndRemoveWholeSubtrees) {
    Device device;
    device.file("/sys/block/sda/queue/scheduler", "none\n").file("/sys/block/sda/queue/nr_requests", "64\n");
    device.dir("/sys/block/sda/queue/scheduler");  // a directory in the file's place
    EXPECT_EQ(device.find("/sys/block/sda/queue/scheduler")->type, NodeType::Directory);
    // Removal takes the node and what lies below it but leaves the parent, so /sys/block is still
    // found afterwards.
    device.remove("/sys/block/sda");
    EXPECT_EQ(device.find("/sys/block/sda/queue/nr_requests"), nullptr);
    EXPECT_NE(device.find("/sys/block"), nullptr);
    // For a path that leads nowhere, read gives this marker text instead of failing; find tells a
    // missing node from a file that holds the same words.
    EXPECT_EQ(device.read("/sys/block/sda/queue/nr_requests"), "<missing>");
}

}  // namespace
}  // namespace description

namespace description {
namespace {

// A relative target starts from the directory that holds the link: "../cpufreq/policy0" in
// .../cpu/cpu1 leads to .../cpu/cpufreq/policy0. Links are followed at lookup, so ddr may be
// linked before its target exists. A link to itself resolves to an empty string instead of looping
// for ever.
TEST(DeviceResolve, FollowsLinksAsTheKernelLaysThemOut) {
    Device device;
    device.file("/sys/devices/system/cpu/cpufreq/policy0/scaling_governor", "schedutil\n");
    device.link("/sys/devices/system/cpu/cpu1/cpufreq", "../cpufreq/policy0");
    device.link("/sys/class/devfreq/ddr", "../../devices/platform/soc/devfreq/ddr");
    device.file("/sys/devices/platform/soc/devfreq/ddr/min_freq", "100\n");
    device.link("/sys/loop", "/sys/loop");
    EXPECT_EQ(device.read("/sys/devices/system/cpu/cpu1/cpufreq/scaling_governor"), "schedutil\n");
    EXPECT_EQ(device.read("/sys/class/devfreq/ddr/min_freq"), "100\n");
    EXPECT_EQ(device.resolve("/sys/class/devfreq/ddr"), "/sys/devices/platform/soc/devfreq/ddr");
    EXPECT_EQ(device.resolve("/sys/loop/x"), "");
    EXPECT_EQ(device.read("/sys/loop/x"), "<missing>");
}

}  // namespace
}  // namespace description

namespace description {
namespace {

// Names a phone can hold: each must come back as it was from the format.
struct AwkwardName {
    // Names the test, because the bytes themselves hold characters a test name may not have.
    const char* label;
    std::string bytes;
};
void PrintTo(const AwkwardName& row, std::ostream* os) { *os << row.label; }

class AwkwardNames : public testing::TestWithParam<AwkwardName> {};

// The same bytes serve as path component, link target, key and value, so an entry kind that
// escapes one of its fields but not another fails here.
TEST_P(AwkwardNames, RoundTripInEveryEntryThatHoldsAName) {
    const std::string name = GetParam().bytes;
    Device device;
    device.file("/sys/class/devfreq/" + name + "/max_freq", "800000000\n")
        .link("/sys/class/" + name, "../devices/" + name)
        .dir("/data/" + name, 0700)
        .prop("persist." + name, name)
        .file("/sys/v", name);
    device.settings["global/" + name] = name;
    device.absent.insert("/data/adb/service.d/" + name);
    device.unknownFiles.insert("/sys/busy/" + name);
    device.unknownSettings.insert("system/" + name);
    device.identity["ro.serialno"] = name;
    std::string text = withEndLine(formatDevice(device));
    // One entry a line, each line printable.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string kind = line.substr(0, line.find(' '));
        EXPECT_TRUE(
            std::set<std::string>({"identity", "prop", "setting", "unknown", "absent", "dir", "link", "file", "end"})
                .contains(kind))
            << line;
        // The loop variable is unsigned so that bytes from 0x80 up compare as large numbers and
        // are caught by the upper bound.
        for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "a raw byte " << int(c) << " in " << line;
    }
    Device again = parseDevice(text, "again");
    // Checks what the line checks above cannot: a raw line feed in a name would leave "file
    // /sys/evil 1" as a printable entry of an accepted kind, but the nodes would differ.
    EXPECT_EQ(again.nodes, device.nodes);
    EXPECT_EQ(again.properties, device.properties);
    EXPECT_EQ(again.settings, device.settings);
    EXPECT_EQ(again.absent, device.absent);
    EXPECT_EQ(again.unknownFiles, device.unknownFiles);
    EXPECT_EQ(again.unknownSettings, device.unknownSettings);
    EXPECT_EQ(again.identity, device.identity);
    EXPECT_TRUE(again.ended);
}

// The backslash row holds the characters \x41 as plain text. Written without escaping its
// backslash, it would come back as the letter A.
INSTANTIATE_TEST_SUITE_P(Names, AwkwardNames,
                         testing::ValuesIn(std::vector<AwkwardName>{
                             AwkwardName{"space", "ddr bus"}, AwkwardName{"tab", "a\tb"},
                             AwkwardName{"backslash", "a\\x41b\\"}, AwkwardName{"line_feed", "a\nfile /sys/evil 1"},
                             AwkwardName{"escape", "\x1b[2J"}, AwkwardName{"non_utf8", "\xff\xfe\x80"},
                             AwkwardName{"trailing_space", "name "}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Saved files in this older form still have to load, so a change to the escaping must leave plain
// words, colons and commas with their present meaning.
TEST(DeviceDescription, LoadsWhatEarlierVersionsWrote) {
    // A state saved before names were escaped: plain words, and no identity.
    Device device = parseDevice(
        "prop ro.hardware qcom\n"
        "setting system/peak_refresh_rate 120\n"
        "unknown setting global/window_animation_scale\n"
        "absent /data/adb/service.d/.touch.sh\n"
        "link /sys/class/devfreq/soc:qcom,cpubw ../../devices/platform/soc/soc:qcom,cpubw/devfreq/soc:qcom,cpubw\n"
        "xfile 755 /data/adb/service.d/.lockfps.sh #!/system/bin/sh\\n\n"
        "end 6\n",
        "old");
    EXPECT_TRUE(device.identity.empty());
    EXPECT_EQ(device.find("/sys/class/devfreq/soc:qcom,cpubw")->content,
              "../../devices/platform/soc/soc:qcom,cpubw/devfreq/soc:qcom,cpubw");
    EXPECT_EQ(device.find("/data/adb/service.d/.lockfps.sh")->mode, 0755u);
    EXPECT_TRUE(device.unknownSettings.contains("global/window_animation_scale"));
    EXPECT_TRUE(device.ended);
}

// 100755 is a regular file's whole st_mode in octal, type bits included; masking with 07777 leaves
// the permissions, 0755. A prefix, a sign, a digit above 7, an empty field or a number too large
// for a mode is refused.
TEST(DeviceDescription, TakesAWholeStModeAndRefusesOtherModes) {
    EXPECT_EQ(parseDevice("xfile 100755 /data/s x\n", "d").find("/data/s")->mode & 07777, 0755u);
    for (const char* bad : {"xfile 0x755 /data/s x\n", "xfile +755 /data/s x\n", "xfile 789 /data/s x\n",
                            "xfile  /data/s x\n", "dir /data/d 7 55\n", "xfile 77777777 /data/s x\n"})
        EXPECT_THROW(parseDevice(bad, "d"), std::runtime_error) << bad;
}

// An unknown path is kept in unknownFiles, apart from the nodes, so having it in both would
// contradict itself.
TEST(DeviceDescription, RefusesAPathBothUnknownAndPresent) {
    EXPECT_THROW(parseDevice("file /sys/a 1\nunknown file /sys/a\n", "d"), std::runtime_error);
    EXPECT_THROW(parseDevice("unknown file relative\n", "d"), std::runtime_error);
    EXPECT_THROW(parseDevice("unknown other /sys/a\n", "d"), std::runtime_error);
}

}  // namespace
}  // namespace description
