/*
 * Checks the small file and text primitives against real files: writing a value, reading a whole
 * file or one line, testing for a regular file, and classifying or parsing characters. Return
 * values are compared together with the file or buffer left behind, because several failures
 * differ only there. Standard error is captured around the calls that must stay silent, and around
 * the one that must print an exact message.
 */
#include "sysfs.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace thorq {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The second write puts one byte over "performance" and leaves "1erformance". On a regular file
// this shows that the old content is not cut off before the write.
TEST(WriteToSysfs, WritesTheValueBytesWithoutLineFeedAndNeverTruncates) {
    TempDir dir;
    std::string path = dir.write("scaling_governor", "schedutil\n");
    CaptureStderr();
    EXPECT_EQ(writeToSysfs(path.c_str(), "performance"), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    // 11 bytes written in place over the old 10: no line feed, no O_TRUNC.
    EXPECT_EQ(dir.read("scaling_governor"), "performance");
    EXPECT_EQ(writeToSysfs(path.c_str(), "1"), 1);
    EXPECT_EQ(dir.read("scaling_governor"), "1erformance");
}

// Nothing to write or nowhere to write it gives 0 without a message, which lets callers try files
// that may not exist.
TEST(WriteToSysfs, PassesOverMissingFilesAndEmptyValuesSilently) {
    TempDir dir;
    std::string present = dir.write("present", "x");
    CaptureStderr();
    EXPECT_EQ(writeToSysfs(dir.path("missing").c_str(), "1"), 0);
    EXPECT_EQ(writeToSysfs(present.c_str(), ""), 0);
    EXPECT_EQ(writeToSysfs(nullptr, "1"), 0);
    EXPECT_EQ(writeToSysfs(present.c_str(), nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing"))) << "a missing file must never be created";
    EXPECT_EQ(dir.read("present"), "x");
}

// A directory exists but cannot be opened for writing, so this failure is reported, unlike a
// missing file.
TEST(WriteToSysfs, ReportsOtherOpenErrorsWithTheSystemText) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("queue"));
    CaptureStderr();
    EXPECT_EQ(writeToSysfs(dir.path("queue").c_str(), "1"), 0);
    EXPECT_EQ(GetCapturedStderr(), "Failed to open " + dir.path("queue") + ": Is a directory\n");
}

// Shared by the suites for whole files and for single lines. The size is what the function is
// told, which can be less than the real buffer, and the text is what must remain after stripping.
// The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct ReadCase {
    const char* name;
    std::string content;
    std::size_t size;
    int result;
    std::string text;
};
void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

class ReadFileCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadFileCases, ReadsOnceAndStripsTrailingLineEnds) {
    const ReadCase& c = GetParam();
    TempDir dir;
    std::string path = dir.write("file", c.content);
    char buffer[64];
    // Filling the buffer with a visible character exposes a missing terminator: the string read
    // back would run on into the marks. That matters most for the rows that expect an empty text.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(readFile(path.c_str(), buffer, c.size), c.result);
    EXPECT_EQ(std::string(buffer), c.text);
}

// A size of 32 leaves room for 31 characters. Stripping repeats over any mix of line ends, so
// "7\n\r\n\r" becomes "7", but it stops at a space or tab. A file of line feeds alone still
// returns 1, since something was read, while an empty file returns 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadFileCases,
    testing::ValuesIn(std::vector<ReadCase>{
        ReadCase{"forty_characters_cut_to_31", std::string(40, 'a'), 32, 1, std::string(31, 'a')},
        ReadCase{"number_with_crlf", "1804801\r\n", 32, 1, "1804801"}, ReadCase{"only_line_feeds", "\n\n\n", 32, 1, ""},
        ReadCase{"mixed_line_ends", "7\n\r\n\r", 32, 1, "7"}, ReadCase{"spaces_and_tabs_stay", "a \t\n", 32, 1, "a \t"},
        ReadCase{"empty_file", "", 32, 0, ""}, ReadCase{"size_one_reads_nothing", "abc", 1, 0, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller may put a default in the buffer beforehand: when the file cannot be opened, the default
// survives.
TEST(ReadFile, LeavesTheBufferUntouchedWhenTheFileIsMissing) {
    TempDir dir;
    char buffer[8] = "keep";
    CaptureStderr();
    EXPECT_EQ(readFile(dir.path("missing").c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(readFile(nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(readFile(dir.path("missing").c_str(), buffer, 0), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_STREQ(buffer, "keep");
}

// Unlike a missing file, a directory can be opened for reading and fails only at the read. By then
// the buffer counts as used, so it comes back empty and the old text is gone.
TEST(ReadFile, ADirectoryReadsAsEmptyWithoutAMessage) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("d"));
    char buffer[8] = "keep";
    CaptureStderr();
    EXPECT_EQ(readFile(dir.path("d").c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_STREQ(buffer, "");
}

class ReadOneLineCases : public testing::TestWithParam<ReadCase> {};

// This variant strips trailing spaces as well as line ends, but keeps tabs. The text is compared
// only on success; after a failure the buffer's content is left open.
TEST_P(ReadOneLineCases, ReadsTheFirstLineAndStripsLineEndsAndSpaces) {
    const ReadCase& c = GetParam();
    TempDir dir;
    std::string path = dir.write("file", c.content);
    char buffer[64] = {};
    EXPECT_EQ(readOneLine(path.c_str(), buffer, c.size), c.result);
    if (c.result == 1) {
        EXPECT_EQ(std::string(buffer), c.text);
    }
}

// A blank first line is a successful read of an empty text, and the search does not go on to the
// next line. With a size of 1 the result depends on the file: "abc" gives 1 with an empty text,
// where the whole-file reader gives 0, and an empty file gives 0.
INSTANTIATE_TEST_SUITE_P(Texts, ReadOneLineCases,
                         testing::ValuesIn(std::vector<ReadCase>{
                             ReadCase{"trailing_spaces", "schedutil   \nnext\n", 32, 1, "schedutil"},
                             ReadCase{"leading_blank_line", "\nperformance\n", 32, 1, ""},
                             ReadCase{"crlf_and_spaces", "powersave \r\n", 32, 1, "powersave"},
                             ReadCase{"tabs_stay", "gov\t\n", 32, 1, "gov\t"},
                             ReadCase{"long_line_cut", std::string(40, 'g') + "\n", 32, 1, std::string(31, 'g')},
                             ReadCase{"no_line_feed", "ondemand", 32, 1, "ondemand"},
                             ReadCase{"empty_file", "", 32, 0, ""}, ReadCase{"no_room_empty_file", "", 1, 0, ""},
                             ReadCase{"no_room_reads_nothing", "abc\n", 1, 1, ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadOneLine, FailsSilentlyOnMissingFilesAndBadArguments) {
    TempDir dir;
    char buffer[8];
    CaptureStderr();
    EXPECT_EQ(readOneLine(dir.path("missing").c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(readOneLine(nullptr, buffer, sizeof buffer), 0);
    // The file exists here, so the null buffer alone causes the failure.
    EXPECT_EQ(readOneLine(dir.write("f", "x").c_str(), nullptr, 8), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// Links are followed and the target decides: a link to a file counts, while one to a directory or
// to nothing does not. The last file checked is a character device, which is not regular either.
TEST(FileExists, CountsRegularFilesAndLinksToThemOnly) {
    TempDir dir;
    std::string file = dir.write("file", "1");
    std::filesystem::create_directory(dir.path("dir"));
    std::filesystem::create_symlink(file, dir.path("link"));
    std::filesystem::create_symlink(dir.path("nowhere"), dir.path("dangling"));
    std::filesystem::create_symlink(dir.path("dir"), dir.path("dirlink"));
    EXPECT_EQ(fileExists(file.c_str()), 1);
    EXPECT_EQ(fileExists(dir.path("link").c_str()), 1);
    EXPECT_EQ(fileExists(dir.path("dir").c_str()), 0);
    EXPECT_EQ(fileExists(dir.path("dangling").c_str()), 0);
    EXPECT_EQ(fileExists(dir.path("dirlink").c_str()), 0);
    EXPECT_EQ(fileExists("/dev/null"), 0);
    EXPECT_EQ(fileExists(nullptr), 0);
}

// The result must be exactly 1 or 0, not just nonzero. The ranges are written out here so that the
// expectation does not depend on the locale.
TEST(CharacterTests, AreAsciiOnlyForEveryByteValue) {
    for (int c = 0; c < 256; ++c) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        EXPECT_EQ(isalpha(c), letter ? 1 : 0) << c;
        EXPECT_EQ(isdigit(c), digit ? 1 : 0) << c;
    }
    // A negative argument, such as an end-of-file value, is not a letter.
    EXPECT_EQ(isalpha(-1), 0);
}

struct NumberCase {
    const char* text;
    std::int64_t value;
};
void PrintTo(const NumberCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class KernelNumbers : public testing::TestWithParam<NumberCase> {};

// Leading blanks and a sign are accepted, digits are read up to the first other character, and a
// text without digits gives 0. "+7kHz" is therefore 7.
TEST_P(KernelNumbers, ParseLikeAtolButSaturate) {
    EXPECT_EQ(parseKernelNumber(GetParam().text), GetParam().value) << GetParam().text;
}

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// The rows at the limits sit on both sides of the edge: 9223372036854775807 fits exactly and one
// more stays at the maximum, while -9223372036854775808 is itself the minimum. The text with raw
// bytes is split into two literals because a hex escape would otherwise take the following "12" as
// more of its digits.
INSTANTIATE_TEST_SUITE_P(Texts, KernelNumbers,
                         testing::ValuesIn(std::vector<NumberCase>{
                             NumberCase{"2000000", 2000000}, NumberCase{"  \t300000\n", 300000}, NumberCase{"-5", -5},
                             NumberCase{"+7kHz", 7}, NumberCase{"abc", 0}, NumberCase{"", 0}, NumberCase{"-", 0},
                             NumberCase{"\x01\xff"
                                        "12",
                                        0},
                             NumberCase{"123456789012345678901234567890", int64Max},
                             NumberCase{"-123456789012345678901234567890", int64Min},
                             NumberCase{"9223372036854775807", int64Max}, NumberCase{"9223372036854775808", int64Max},
                             NumberCase{"-9223372036854775808", int64Min}}));

}  // namespace
}  // namespace thorq
