/*
 * Pins down the text format of custom profiles: which names are accepted, how a file is read or
 * refused with the number of the bad line, and how single entries are set and removed. In the
 * tables an empty error text means success. A good file is parsed, compared, formatted back to
 * text and parsed again, which holds parser and formatter to one format. The last test changes a
 * profile in memory, with no text involved.
 */
#include "custom_profile.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarry {
namespace {

struct NameCase {
    const char* name;
    std::string text;
    std::string why;  // "" when the name is good
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// NameCase; a failing row then shows its name and not a dump of its bytes.
void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

class ProfileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProfileNames, AreShortLowerCaseWordsAndNoneOfQuarrysOwn) {
    EXPECT_EQ(badProfileName(GetParam().text), GetParam().why);
}

// The lengths 32 and 33 sit on either side of the limit. The name ".." breaks both the
// first-letter rule and the character rule, and the first-letter message is the one expected, so
// the order of the checks matters here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileNames,
    ::testing::ValuesIn(std::vector<NameCase>{
        NameCase{.name = "plain", .text = "cool", .why = ""},
        NameCase{.name = "digits_dash_underscore", .text = "g2-lite_x", .why = ""},
        NameCase{.name = "thirty_two", .text = std::string(32, 'a'), .why = ""},
        NameCase{.name = "thirty_three", .text = std::string(33, 'a'), .why = "a profile name is 1 to 32 characters"},
        NameCase{.name = "empty", .text = "", .why = "a profile name is 1 to 32 characters"},
        NameCase{.name = "digit_first", .text = "2fast", .why = "a profile name starts with a letter (a-z)"},
        NameCase{.name = "dot_dot", .text = "..", .why = "a profile name starts with a letter (a-z)"},
        NameCase{.name = "slash", .text = "a/b", .why = "a profile name holds only a-z, 0-9, _ and -"},
        NameCase{.name = "temporary_file", .text = "cool.tmp.42", .why = "a profile name holds only a-z, 0-9, _ and -"},
        NameCase{.name = "capital", .text = "cOol", .why = "a profile name holds only a-z, 0-9, _ and -"},
        NameCase{.name = "game", .text = "game", .why = "'game' is quarry's own word"},
        NameCase{.name = "efficiency", .text = "efficiency", .why = "'efficiency' is quarry's own word"},
        NameCase{.name = "off", .text = "off", .why = "'off' is quarry's own word"}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// A row that expects an error leaves base and entries empty, since they are compared just for
// files that parse.
struct FileCase {
    const char* name;
    std::string text;
    std::string error;
    std::string base;
    std::vector<std::pair<std::string, std::string>> entries;
};
void PrintTo(const FileCase& row, std::ostream* os) { *os << row.name; }

class ProfileFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(ProfileFiles, AreReadWholeOrRefusedByLine) {
    // The name "mine" is part of the test: the row with "from mine" is refused because its base
    // equals the name given here.
    ParsedProfile parsed = parseCustomProfile("mine", GetParam().text);
    EXPECT_EQ(parsed.error, GetParam().error);
    if (!GetParam().error.empty()) return;
    EXPECT_EQ(parsed.profile.base, GetParam().base);
    std::vector<std::pair<std::string, std::string>> entries;
    // Copied into pairs for comparison with the row; the vectors compare in order, so entries must
    // keep the order of their lines.
    for (const ProfileEntry& entry : parsed.profile.entries) entries.emplace_back(entry.key, entry.value);
    EXPECT_EQ(entries, GetParam().entries);
    // What is written back reads the same.
    ParsedProfile again = parseCustomProfile("mine", formatCustomProfile(parsed.profile));
    // The second reading is compared by error, base and number of entries, which would show a line
    // lost or split on the way through the formatter.
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.profile.base, parsed.profile.base);
    EXPECT_EQ(again.profile.entries.size(), parsed.profile.entries.size());
}

// A plain key is one word, but "file" and "prop" take their target into the key: "file
// /proc/sys/kernel/printk 0 0 0 0" gives the key "file /proc/sys/kernel/printk" and the value "0 0
// 0 0". That is why "file /proc/sys/vm/x" is refused although it has two words. A file with no
// base at all gets an error without a line number, as no single line is at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileFiles,
    ::testing::ValuesIn(std::vector<FileCase>{
        FileCase{.name = "keys_and_comments",
                 .text = "# mine\nfrom game\n\ncpu.policy4.max_mhz 2400\n  # throttles above\nvm.swappiness 60\n",
                 .base = "game",
                 .entries = {{"cpu.policy4.max_mhz", "2400"}, {"vm.swappiness", "60"}}},
        FileCase{.name = "raw_forms_keep_their_target",
                 .text = "from efficiency\nfile /proc/sys/vm/page-cluster 0\nprop debug.hwui.renderer skiagl\n",
                 .base = "efficiency",
                 .entries = {{"file /proc/sys/vm/page-cluster", "0"}, {"prop debug.hwui.renderer", "skiagl"}}},
        FileCase{.name = "a_value_with_spaces",
                 .text = "from game\nfile /proc/sys/kernel/printk 0 0 0 0\n",
                 .base = "game",
                 .entries = {{"file /proc/sys/kernel/printk", "0 0 0 0"}}},
        FileCase{.name = "on_another_profile", .text = "from cool\n", .base = "cool"},
        FileCase{.name = "crlf_line_ends",
                 .text = "from game\r\nvm.swappiness 60\r\n",
                 .base = "game",
                 .entries = {{"vm.swappiness", "60"}}},
        FileCase{.name = "no_base", .text = "# nothing\n", .error = "no \"from BASE\" line"},
        FileCase{.name = "key_before_base",
                 .text = "vm.swappiness 60\nfrom game\n",
                 .error = "line 1: the first line is \"from BASE\""},
        FileCase{.name = "itself_as_base", .text = "from mine\n", .error = "line 1: a profile cannot be its own base"},
        FileCase{.name = "base_no_name", .text = "from ../x\n", .error = "line 1: no profile can be named '../x'"},
        FileCase{.name = "key_without_value", .text = "from game\nvm.swappiness\n", .error = "line 2: not KEY VALUE"},
        FileCase{
            .name = "raw_without_value", .text = "from game\nfile /proc/sys/vm/x\n", .error = "line 2: not KEY VALUE"},
        FileCase{.name = "key_twice",
                 .text = "from game\nvm.swappiness 1\nvm.swappiness 2\n",
                 .error = "line 3: a key given twice"},
        FileCase{.name = "control_byte",
                 .text = "from game\nvm.swappiness 1\x1b[2J\n",
                 .error = "line 2: a control byte in the value"},
        FileCase{.name = "value_too_long",
                 .text = "from game\nfile /x " + std::string(256, 'a') + "\n",
                 .error = "line 2: a value longer than 255 bytes"}}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ProfileEntries, SetReplacesInPlaceAndUnsetRemovesOnlyThatKey) {
    CustomProfile profile{"mine", "game", {}};
    // The result tells whether the key was there before: false when the entry is added, true when
    // an old value is replaced.
    EXPECT_FALSE(setEntry(profile, {"vm.swappiness", "60"}));
    EXPECT_FALSE(setEntry(profile, {"io.scheduler", "kyber"}));
    EXPECT_TRUE(setEntry(profile, {"vm.swappiness", "10"}));
    // An assertion that stops the test, because the next lines index into the vector. Three calls
    // leave two entries, and vm.swappiness keeps index 0 with its new value.
    ASSERT_EQ(profile.entries.size(), 2u);
    EXPECT_EQ(profile.entries[0].value, "10");
    EXPECT_TRUE(unsetEntry(profile, "vm.swappiness"));
    // Removing a key that is already gone changes nothing and reports false.
    EXPECT_FALSE(unsetEntry(profile, "vm.swappiness"));
    ASSERT_EQ(profile.entries.size(), 1u);
    EXPECT_EQ(profile.entries[0].key, "io.scheduler");
}

}  // namespace
}  // namespace quarry
