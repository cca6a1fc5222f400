/*
 * Checks the settings code from its arithmetic up to whole tables of rows. The percentage and
 * governor-name checks are parameterized: one body runs over a list of rows, and PrintTo supplies
 * the text that names a row when it fails. The file checks instead build a small tree in a
 * TempDir, call the function on real files there and read the files back. Their seed values are
 * chosen so that the text left behind tells whether a file was written, and with what.
 */
#include "settings.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace thorq {
namespace {

// One input and its answer: percent of the way from min to max. For 300000..2000000 at 40 the span
// is 1700000, its 40% is 680000, and adding the minimum gives 980000.
struct PointCase {
    std::int64_t min;
    std::int64_t max;
    int percent;
    std::int64_t expected;
};
void PrintTo(const PointCase& row, std::ostream* os) { *os << row.min << ".." << row.max << ' ' << row.percent << '%'; }

class PointBetween : public testing::TestWithParam<PointCase> {};

// The fraction is dropped, not rounded: 100..205 at 90 is 105 * 90 / 100 = 94.5, so the answer is
// 194.
TEST_P(PointBetween, TruncatesLikeTheWideFormula) {
    const PointCase& c = GetParam();
    EXPECT_EQ(pointBetween(c.min, c.max, c.percent), c.expected);
}

// With a maximum this large, span * percent no longer fits in 64 bits, so rows using it fail if
// the function forms that product directly.
constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();

// The equal bounds 1000..1000 must give 1000 at 40 percent. In the last row the span is -999 and
// half of it is -499.5, which truncates to -499 and gives 1501; rounding down would give 1500.
INSTANTIATE_TEST_SUITE_P(
    Windows, PointBetween,
    testing::ValuesIn(std::vector<PointCase>{
        PointCase{300000, 2000000, 100, 2000000}, PointCase{300000, 2000000, 40, 980000},
        PointCase{300000, 2000000, 90, 1830000}, PointCase{300000, 2000000, 20, 640000},
        PointCase{300000, 2000000, 80, 1660000}, PointCase{300000, 1804801, 40, 901920},
        PointCase{300000, 1804801, 90, 1654320}, PointCase{1000, 1000, 40, 1000}, PointCase{100, 200, 90, 190},
        PointCase{100, 205, 90, 194}, PointCase{100, 205, 80, 184}, PointCase{400000000, 2133000000, 90, 1959700000},
        PointCase{400000000, 2133000000, 80, 1786400000}, PointCase{1, big, 100, big}, PointCase{1, big, 0, 1},
        // An inverted range moves down from the minimum, truncating toward zero.
        PointCase{2000, 1000, 100, 1000}, PointCase{2000, 1001, 50, 1501}}));

#ifdef __SIZEOF_INT128__  // 64-bit targets: compare with 128-bit arithmetic
// Covers spans near the 64-bit limit at every whole percentage, where a formula that divides first
// could lose the remainder.
TEST(PointBetween, MatchesExactArithmeticForHugeSpans) {
    for (std::int64_t max : {big, big - 1, big / 3, std::int64_t{1} << 62}) {
        for (int percent = 0; percent <= 100; ++percent) {
            // The cast has to come before the multiplication. For the largest maximum, a 64-bit
            // product would already overflow at 2 percent.
            __int128 exact = 1 + (static_cast<__int128>(max - 1) * percent) / 100;
            EXPECT_EQ(pointBetween(1, max, percent), static_cast<std::int64_t>(exact)) << max << " " << percent;
        }
    }
}
#endif

// A text as read, whether a usable name is found in it, and that name. The name is compared only
// when kept is true, so refused rows leave it empty.
struct NameCase {
    const char* text;
    bool kept;
    const char* name;
};
// PrintToString escapes unprintable bytes, which keeps rows with non-ASCII text readable in the
// failure output.
void PrintTo(const NameCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class GovernorNames : public testing::TestWithParam<NameCase> {};

TEST_P(GovernorNames, KeepOnlyTheLeadingLettersDashesAndUnderscores) {
    // The function shortens its argument in place, so it gets a writable copy, not the row's
    // string literal. The longest row has 24 characters and fits with its terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s", GetParam().text);
    EXPECT_EQ(keepGovernorName(buffer), GetParam().kept) << GetParam().text;
    // For a refused text only the return value is fixed; what the buffer then holds is left open.
    if (GetParam().kept) {
        EXPECT_STREQ(buffer, GetParam().name);
    }
}

// The name ends at the first character outside the permitted set: "my-gov_x.y" stops at the dot
// and "powersave2" loses its digit. If the very first character is outside it, as with a space, a
// digit or a non-ASCII byte, nothing is left and the text is refused.
INSTANTIATE_TEST_SUITE_P(Texts, GovernorNames,
                         testing::ValuesIn(std::vector<NameCase>{
                             NameCase{"schedutil", true, "schedutil"},
                             NameCase{"conservative # my choice", true, "conservative"},
                             NameCase{"powersave2", true, "powersave"}, NameCase{"my-gov_x.y", true, "my-gov_x"},
                             NameCase{" performance", false, ""}, NameCase{"", false, ""}, NameCase{"1", false, ""},
                             NameCase{"\xc3\xa9lan", false, ""}, NameCase{"ok;rm -rf /", true, "ok"}}));

// One character is written over two, so a match ends as "f0". That shows both that the file was
// reached and that it was not truncated first.
TEST(WriteToEachMatch, WritesEveryNumberedMatchThatHasTheFile) {
    TempDir dir;
    for (const char* irq : {"1", "2", "10", "130"}) dir.write(std::string("irq/") + irq + "/smp_affinity", "00");
    dir.write("irq/default_smp_affinity", "00");
    dir.write("irq/01/smp_affinity", "00");       // not how the kernel names interrupts
    dir.write("irq/7/smp_affinity_list", "0-7");  // no smp_affinity file
    // A numbered directory without the file: the write must not create one there.
    std::filesystem::create_directories(dir.path("irq/3"));
    writeToEachMatch(dir.path("irq/*/smp_affinity").c_str(), "f");
    for (const char* irq : {"1", "2", "10", "130"}) {
        EXPECT_EQ(dir.read(std::string("irq/") + irq + "/smp_affinity"), "f0");
    }
    EXPECT_EQ(dir.read("irq/01/smp_affinity"), "00");
    EXPECT_FALSE(std::filesystem::exists(dir.path("irq/3/smp_affinity")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("irq/7/smp_affinity")));
    EXPECT_EQ(dir.read("irq/default_smp_affinity"), "00");
}

// What stands in for the star must be digits, and the text before it must start the name. So
// "cpufreq" fails on "freq", and "xcpu1" fails because "cpu" is not at its beginning.
TEST(WriteToEachMatch, MatchesThePrefixOfTheNameOnly) {
    TempDir dir;
    dir.write("cpu/cpu0/isolated", "0");
    dir.write("cpu/cpu11/isolated", "0");
    dir.write("cpu/cpufreq/isolated", "0");
    dir.write("cpu/xcpu1/isolated", "0");
    writeToEachMatch(dir.path("cpu/cpu*/isolated").c_str(), "1");
    EXPECT_EQ(dir.read("cpu/cpu0/isolated"), "1");
    EXPECT_EQ(dir.read("cpu/cpu11/isolated"), "1");
    EXPECT_EQ(dir.read("cpu/cpufreq/isolated"), "0");
    EXPECT_EQ(dir.read("cpu/xcpu1/isolated"), "0");
}

TEST(ApplySettings, WritesEachRowsValueForTheProfileAndHonoursGuards) {
    TempDir dir;
    // The rows below keep pointers into these strings, so the strings must live as long as the
    // table is used.
    std::string a = dir.write("a", "-");
    std::string b = dir.path("b");  // missing: IfExists passes over it, None tries and fails silently
    std::string c = dir.path("c");
    std::filesystem::create_directories(c);
    // The day-to-day profile takes the second value of a row and efficiency the third. A null
    // value means that the row is skipped for that profile, which leaves the "d" of the earlier
    // call in place.
    const std::array<Setting, 3> table{{
        {a.c_str(), {"g", "d", nullptr}, Guard::None},
        {b.c_str(), {"g", "d", "e"}, Guard::IfExists},
        {c.c_str(), {"g", "d", "e"}, Guard::IfExists},
    }};
    // Capture spans both calls, so a message from either one makes the later comparison with an
    // empty text fail.
    testing::internal::CaptureStderr();
    applySettings(table, PROFILE_DAYTODAY);
    EXPECT_EQ(dir.read("a"), "d");
    applySettings(table, PROFILE_EFFICIENCY);  // the row has no value for efficiency
    EXPECT_EQ(dir.read("a"), "d");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a directory fails the IfExists guard, unopened";
    EXPECT_FALSE(std::filesystem::exists(b));
}

// Both tables hold the same path text and differ in their guard, so the guard alone decides
// whether the star is a pattern or a plain character.
TEST(ApplySettings, OnlyAPatternRowIsExpanded) {
    TempDir dir;
    dir.write("irq/1/smp_affinity", "0");
    dir.write("irq/2/smp_affinity", "0");
    std::string literal = dir.write("irq/*/smp_affinity", "0");  // a name that happens to hold a star
    std::string pattern = dir.path("irq/*/smp_affinity");
    const std::array<Setting, 1> asPattern{{{pattern.c_str(), {"f", "f", "7"}, Guard::EachMatch}}};
    const std::array<Setting, 1> asPath{{{literal.c_str(), {"3", "3", "3"}, Guard::None}}};
    // The literal row runs first, while the numbered files still hold "0"; any expansion of the
    // star would show up in them as "3".
    applySettings(asPath, PROFILE_GAME);
    EXPECT_EQ(dir.read("irq/*/smp_affinity"), "3");
    EXPECT_EQ(dir.read("irq/1/smp_affinity"), "0");
    EXPECT_EQ(dir.read("irq/2/smp_affinity"), "0");
    applySettings(asPattern, PROFILE_EFFICIENCY);
    EXPECT_EQ(dir.read("irq/1/smp_affinity"), "7");
    EXPECT_EQ(dir.read("irq/2/smp_affinity"), "7");
    EXPECT_EQ(dir.read("irq/*/smp_affinity"), "3") << "the literal name is no digit run";
}

}  // namespace
}  // namespace thorq
