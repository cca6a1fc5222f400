// The accounting record: its lines, a cut or damaged line, the cap, and the
// drain per profile and screen it supports.
#include "quarry/measure/stats.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

using quarry::RecordEntry;

// One row serves both directions: entry is what the line must parse to, or nullopt where the
// parser has to refuse the whole line.
struct LineCase {
    const char* name;
    std::string line;
    std::optional<RecordEntry> entry;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name for a
// parameter instead of dumping its bytes.
void PrintTo(const LineCase& row, std::ostream* os) { *os << row.name; }

class RecordLine : public testing::TestWithParam<LineCase> {};

TEST_P(RecordLine, ParsesWholeOrNotAtAll) {
    const LineCase& row = GetParam();
    EXPECT_EQ(quarry::parseRecordLine(row.line), row.entry);
    // A refused row has no entry to format. The parser takes a line without its newline while the
    // formatter adds one, hence the "\n" in the comparison.
    if (row.entry) {
        EXPECT_EQ(quarry::formatRecordLine(*row.entry), row.line + "\n") << "formats back to the same line";
    }
}

// The words are time, profile, screen, charging, charge, capacity and temperature, with one space
// between them. A "-" parses to nullopt, except for the profile, which keeps it as its text.
// Charging is 0 or 1. Temperature is in tenths of a degree, so 312 is 31.2 °C and 2001 is just
// past the limit. The twenty-digit charge overflows a 64-bit integer and must be refused, not
// wrapped or clamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLine,
    testing::ValuesIn(std::vector<LineCase>{
        {"full", "1767225600 game on 0 2871000 80 312", RecordEntry{1767225600, "game", true, false, 2871000, 80, 312}},
        {"unknowns", "1767225600 - - 1 - - -", RecordEntry{1767225600, "-", std::nullopt, true, {}, {}, {}}},
        {"a_users_profile", "5 my-cool_2 off 0 100 3 -12", RecordEntry{5, "my-cool_2", false, false, 100, 3, -12}},
        {"too_few_words", "1767225600 game on 0 2871000 80", std::nullopt},
        {"too_many_words", "1767225600 game on 0 2871000 80 312 9", std::nullopt},
        {"markup_for_a_profile", "1 <b>x</b> on 0 1 1 1", std::nullopt},
        {"capacity_past_100", "1 game on 0 1 101 1", std::nullopt},
        {"temperature_past_200_c", "1 game on 0 1 50 2001", std::nullopt},
        {"a_number_too_big", "1 game on 0 99999999999999999999 50 300", std::nullopt},
        {"not_a_number", "1 game on 0 NaN 50 300", std::nullopt},
        {"negative_time", "-1 game on 0 1 50 300", std::nullopt},
        {"charging_word", "1 game on yes 1 50 300", std::nullopt},
        {"two_spaces", "1 game  on 0 1 50 300", std::nullopt},
    }),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(Record, SkipsAndCountsDamagedLinesAndACutLastOne) {
    // The garbage line and the last line, cut after "29" with no newline, make the two damaged
    // ones. The empty line between them adds nothing to either count.
    quarry::Record record = quarry::parseRecord(
        "100 game on 0 3000000 80 300\n"
        "garbage \x1b[2J\n"
        "\n"
        "200 game on 0 2990000 80 300\n"
        "300 game on 0 29");
    // Fatal, because the next check indexes entries[1].
    ASSERT_EQ(record.entries.size(), 2u);
    EXPECT_EQ(record.entries[1].time, 200);
    EXPECT_EQ(record.damaged, 2u);
}

TEST(Record, AppendsALineAfterACutOneAndKeepsToItsCap) {
    TempDir dir;
    // The file ends in the middle of a line. An append that did not start a new line first would
    // run 300 onto the "29" and lose the new reading along with the cut one.
    std::string path = dir.write("record", "100 game on 0 3000000 80 300\n200 game on 0 29");
    ASSERT_TRUE(quarry::appendRecord(path.c_str(), RecordEntry{300, "game", true, false, 2980000, 79, 301}));
    quarry::Record record = quarry::parseRecord(dir.read("record"));
    ASSERT_EQ(record.entries.size(), 2u) << dir.read("record");
    EXPECT_EQ(record.entries[1].time, 300);
    EXPECT_EQ(record.damaged, 1u) << "only the cut line is lost";

    // Each line written below is 30 bytes, as in "400 efficiency off 0 1 50 300" and its newline.
    // Forty of them make 1200 bytes against a cap of 400, so at most 13 can stay and old ones have
    // to go.
    const std::size_t cap = 400;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(
            quarry::appendRecord(path.c_str(), RecordEntry{400 + i, "efficiency", false, false, 1, 50, 300}, cap));
    std::string text = dir.read("record");
    EXPECT_LE(text.size(), cap);
    record = quarry::parseRecord(text);
    // Zero damage shows two things: trimming removes whole lines, and the cut line from the first
    // half has gone with the oldest.
    EXPECT_EQ(record.damaged, 0u) << text;
    ASSERT_FALSE(record.entries.empty());
    EXPECT_EQ(record.entries.back().time, 439) << "the newest line is kept";
    // Time 400 belongs to the first line of the loop, so even some of the loop's own lines were
    // dropped.
    EXPECT_GT(record.entries.front().time, 400) << "the oldest lines went";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask strips the file type bits. What remains must be read and write for the owner alone,
    // also after the appends that trimmed the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Stats, DrainPerProfileAndScreenFromTheIntervalsOnBattery) {
    // game, screen on, 2 h: 800 mAh and 20 % gone; then a switch to
    // efficiency with the screen off for 4 h: 200 mAh and 8 %. A charger for
    // an hour, a gap of a day and a line going back in time count for nothing.
    quarry::Record record = quarry::parseRecord(
        "0 game on 0 4000000 90 300\n"
        "3600 game on 0 3600000 80 340\n"
        "7200 efficiency off 0 3200000 70 320\n"
        "21600 efficiency off 0 3000000 62 300\n"
        "25200 efficiency off 1 3500000 70 300\n"
        "28800 efficiency off 0 3600000 72 300\n"
        "150000 efficiency off 0 3500000 71 300\n"
        "140000 efficiency off 0 3400000 70 300\n"
        "bad line\n");
    // An interval belongs to the profile and screen of the reading that opens it: 3600 to 7200
    // counts for game although efficiency closes it. The two intervals that touch the charging
    // reading at 25200 are both dropped.
    quarry::Stats stats = quarry::summarize(record);
    // The damaged line is included: eight readings and one bad line.
    EXPECT_EQ(stats.lines, 9u);
    EXPECT_EQ(stats.damaged, 1u);
    ASSERT_EQ(stats.rows.size(), 2u);
    // Rows do not follow the order of the readings: efficiency comes first although game was
    // recorded first.
    const quarry::StatsRow& efficiency = stats.rows[0];
    const quarry::StatsRow& game = stats.rows[1];
    EXPECT_EQ(game.profile, "game");
    EXPECT_EQ(game.screenOn, true);
    EXPECT_DOUBLE_EQ(game.hours, 2);
    EXPECT_EQ(game.intervals, 2u);
    ASSERT_TRUE(game.drainMa);
    // The charge falls from 4000000 to 3200000 µAh, which is 800 mAh over 2 h.
    EXPECT_DOUBLE_EQ(*game.drainMa, 400);
    ASSERT_TRUE(game.percentPerHour);
    EXPECT_DOUBLE_EQ(*game.percentPerHour, 10);
    ASSERT_TRUE(game.tempMeanC);
    EXPECT_DOUBLE_EQ(*game.tempMeanC, 32);
    EXPECT_DOUBLE_EQ(*game.tempMaxC, 34);
    EXPECT_EQ(efficiency.screenOn, false);
    // Just 7200 to 21600 counts, so 200 mAh over 4 h gives 50 mA, and 70 to 62 % gives 2 % an
    // hour.
    EXPECT_DOUBLE_EQ(efficiency.hours, 4);
    ASSERT_TRUE(efficiency.drainMa);
    EXPECT_DOUBLE_EQ(*efficiency.drainMa, 50);
    EXPECT_DOUBLE_EQ(*efficiency.percentPerHour, 2);
}

TEST(Stats, SaysWhatItCouldNotMeasure) {
    // The capacity is the one figure known here, and an unknown screen still gets a row of its
    // own. From 50 to 49 % in 3600 s is 1 % an hour.
    quarry::Stats stats = quarry::summarize(quarry::parseRecord("0 daytoday - 0 - 50 -\n3600 daytoday - 0 - 49 -\n"));
    ASSERT_EQ(stats.rows.size(), 1u);
    EXPECT_FALSE(stats.rows[0].drainMa);
    EXPECT_FALSE(stats.rows[0].tempMeanC);
    EXPECT_EQ(quarry::statsText(stats),
              "Drain on battery, from 2 readings:\n"
              "  daytoday     screen unknown mA not measured, 1.00 %/h, temperature not measured; over 1.00 h, 1 "
              "intervals\n");
    // Figures without data are null, not 0. The hours behind the drain are kept apart from the
    // row's hours: 0.00 against 1.00, since no interval had a charge at both ends.
    EXPECT_EQ(quarry::statsJson(stats),
              "{\"readings\":2,\"damaged\":0,\"rows\":[{\"profile\":\"daytoday\",\"screen\":\"unknown\",\"hours\":1.00,"
              "\"intervals\":1,\"drain_ma\":null,\"drain_hours\":0.00,\"percent_per_hour\":1.00,"
              "\"battery_temp_c\":{\"mean\":null,\"max\":null}}]}\n");
    EXPECT_EQ(quarry::statsText(quarry::summarize(quarry::parseRecord(""))),
              "Drain on battery, from 0 readings:\n  nothing yet: two readings on battery make the first figure\n");
}

}  // namespace
