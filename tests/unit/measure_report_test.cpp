// quarry measure's words and its kept runs.
#include "quarry/measure/options.hpp"
#include "quarry/measure/report.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace {

// The initializers double as the parser's expected defaults, so a row states just what differs: 3
// rounds, windows of 300 s and 30 s to settle. An empty error means the words must be accepted.
// Designated initializers have to follow the order of these fields.
struct OptionsCase {
    const char* name;
    std::vector<std::string> words;
    std::string error;
    std::vector<std::string> profiles = {};
    int rounds = 3, window = 300, settle = 30;
    std::string app = {};
    bool json = false;
};
void PrintTo(const OptionsCase& row, std::ostream* os) { *os << row.name; }

class MeasureOptionsParse : public testing::TestWithParam<OptionsCase> {};

TEST_P(MeasureOptionsParse, TakesTheWordsOrNamesTheWrongOne) {
    const OptionsCase& row = GetParam();
    quarry::ParsedMeasure parsed = quarry::parseMeasureOptions(row.words);
    EXPECT_EQ(parsed.error, row.error);
    // After a refusal the message is the whole result, and the options are not compared.
    if (!row.error.empty()) return;
    EXPECT_EQ(parsed.options.profiles, row.profiles);
    EXPECT_EQ(parsed.options.rounds, row.rounds);
    EXPECT_EQ(parsed.options.windowSeconds, row.window);
    EXPECT_EQ(parsed.options.settleSeconds, row.settle);
    EXPECT_EQ(parsed.options.app, row.app);
    EXPECT_EQ(parsed.options.json, row.json);
}

// Options and profiles may be mixed, and the profiles keep the order they were given in. Between
// them, every_option and bounds_high reach both ends of each range: rounds 2 to 20, window 5 to
// 3600, settle 0 to 600. Numbers must be whole words, so "3x" is refused, and one too big for 64
// bits is quoted back as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureOptionsParse,
    testing::ValuesIn(std::vector<OptionsCase>{
        {.name = "defaults", .words = {"game", "efficiency"}, .error = "", .profiles = {"game", "efficiency"}},
        {.name = "every_option",
         .words = {"--json", "game", "--rounds", "20", "mine", "--window", "5", "--settle", "0", "--app",
                   "com.example.game", "efficiency"},
         .error = "",
         .profiles = {"game", "mine", "efficiency"},
         .rounds = 20,
         .window = 5,
         .settle = 0,
         .app = "com.example.game",
         .json = true},
        {.name = "bounds_high",
         .words = {"a", "b", "--window", "3600", "--settle", "600", "--rounds", "2"},
         .error = "",
         .profiles = {"a", "b"},
         .rounds = 2,
         .window = 3600,
         .settle = 600},
        {.name = "one_profile",
         .words = {"game"},
         .error = "measure compares two or more profiles (quarry measure game efficiency)"},
        {.name = "twice",
         .words = {"game", "efficiency", "game"},
         .error = "measure names 'game' twice: each profile is measured once a round"},
        {.name = "window_past",
         .words = {"a", "b", "--window", "3601"},
         .error = "--window takes a whole number from 5 to 3600, not '3601'"},
        {.name = "settle_negative",
         .words = {"a", "b", "--settle", "-1"},
         .error = "--settle takes a whole number from 0 to 600, not '-1'"},
        {.name = "rounds_not_a_number",
         .words = {"a", "b", "--rounds", "3x"},
         .error = "--rounds takes a whole number from 2 to 20, not '3x'"},
        {.name = "rounds_huge",
         .words = {"a", "b", "--rounds", "99999999999999999999"},
         .error = "--rounds takes a whole number from 2 to 20, not '99999999999999999999'"},
        {.name = "missing_value", .words = {"a", "b", "--app"}, .error = "--app needs a value"},
        {.name = "unknown_option", .words = {"a", "b", "-v"}, .error = "measure: unknown option '-v'"},
    }),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

TEST(PackageName, IsWhatAndroidsParserAccepts) {
    // At least two parts joined by dots, each starting with a letter; digits and underscores may
    // follow.
    for (const char* good : {"com.example.game", "a.b", "com.Example_2.x9"})
        EXPECT_TRUE(quarry::isPackageName(good)) << good;
    // The rows break one rule each: no dot, an empty part at the start, middle or end, a digit
    // first, or a character outside ASCII letters, digits and underscore. The last one is "é" in
    // UTF-8.
    for (const char* bad :
         {"", "game", "com..x", ".com.x", "com.x.", "com.2x", "com.x y", "com.x;id", "com/x.y", "com.\xc3\xa9.x"})
        EXPECT_FALSE(quarry::isPackageName(bad)) << bad;
}

TEST(RunId, IsTheStartInUtcAndNothingElse) {
    // Date, dash, time: 1799081870 is 16:57:50 UTC on 4 January 2027. A local-time conversion
    // would fail wherever the zone is not UTC.
    EXPECT_EQ(quarry::runId(1799081870), "20270104-165750");
    EXPECT_TRUE(quarry::isRunId("20270104-165750"));
    // The form is matched from end to end, so a valid id followed by "/.." is still refused, as is
    // any id with a slash, a dot or a letter.
    for (const char* bad : {"", "../x", "20270104165750", "2027010a-165750", "20270104-165750/..", "20270104_165750"})
        EXPECT_FALSE(quarry::isRunId(bad)) << bad;
}

// A finished run of two profiles in two rounds, the second in reverse order. Game draws 500 and
// then 480 mW more than efficiency. Tests that change one window rely on the order of this list.
quarry::MeasureRun twoRounds() {
    quarry::MeasureRun run;
    run.id = "20270104-165750";
    run.time = 1799081870;
    run.options.profiles = {"game", "efficiency"};
    run.options.rounds = run.roundsDone = 2;
    run.ended = "done";
    auto window = [](const char* profile, int round, double mw) {
        quarry::WindowResult result;
        result.profile = profile;
        result.round = round;
        result.powerMw = mw;
        result.powerFrom = "charge_counter";
        return result;
    };
    run.windows = {window("game", 1, 1500), window("efficiency", 1, 1000), window("efficiency", 2, 1010),
                   window("game", 2, 1490)};
    return run;
}

TEST(KeptRun, ReadsBackWhatTheWriterKept) {
    quarry::MeasureRun run = twoRounds();
    // Quotes, markup and a newline all need care when written as JSON, and the text has to come
    // back unchanged.
    run.notMeasured = {"frames: \"none\" <b>here</b>\n"};
    // A kept run is the JSON followed by one newline, which the parser requires.
    std::string bytes = quarry::runJson(run) + "\n";
    quarry::KeptRun kept = quarry::parseKeptRun(run.id, bytes);
    EXPECT_FALSE(kept.damaged);
    EXPECT_EQ(kept.time, run.time);
    EXPECT_EQ(kept.profiles, (std::vector<std::string>{"game", "efficiency"}));
    EXPECT_EQ(kept.ended, "done");
    EXPECT_EQ(kept.text, quarry::runText(run));
    // Differences of 500 and 480 have a mean of 490 and s = 14.14. With two rounds the half width
    // is 12.706 · 14.14 / √2 = 127.
    EXPECT_NE(kept.text.find("game draws 490 ± 127 mW more than efficiency"), std::string::npos) << kept.text;
}

TEST(KeptRun, AnythingElseIsDamaged) {
    std::string good = quarry::runJson(twoRounds()) + "\n";
    // In order: nothing, a cut start, the last ten bytes missing, just the final newline missing,
    // two runs in one, and a stray byte in front. The fourth row makes the newline the mark that
    // the write was finished.
    for (const std::string& bytes : {std::string(), std::string("{\"id\":\"2"), good.substr(0, good.size() - 10),
                                     good.substr(0, good.size() - 1), good + good, "x" + good})
        EXPECT_TRUE(quarry::parseKeptRun("20270104-165750", bytes).damaged) << bytes.substr(0, 40);
    // The bytes are intact here. They are refused because the id asked for is one second later
    // than the id they hold.
    EXPECT_TRUE(quarry::parseKeptRun("20270104-165751", good).damaged) << "another run's file";
}

// A disturbed window is kept but paired with nothing.
TEST(PerRound, LeavesADisturbedWindowOut) {
    quarry::MeasureRun run = twoRounds();
    // Index 2 is efficiency in round 2.
    run.windows[2].disturbed = {"screen"};
    std::vector<double> efficiency =
        quarry::perRound(run, "efficiency", [](const quarry::WindowResult& w) { return w.powerMw; });
    // The disturbed round keeps its place as NaN. Dropping it would shorten the list and pair
    // later rounds of one profile with the wrong rounds of the other.
    ASSERT_EQ(efficiency.size(), 2u);
    EXPECT_EQ(efficiency[0], 1000);
    EXPECT_TRUE(std::isnan(efficiency[1]));
    std::string text = quarry::runText(run);
    EXPECT_NE(text.find("round 2, efficiency: disturbed (screen changed), left out of the verdicts"), std::string::npos)
        << text;
    // With round 2 gone a single pair is left, 500 mW apart, and one pair has no interval. So no
    // difference is claimed, although the text still counts both rounds.
    EXPECT_NE(text.find("game and efficiency: no difference measured in 2 rounds"), std::string::npos) << text;
}

}  // namespace
