/*
 * Checks how rule text becomes decisions. parseRules turns the text into rules, or into one error
 * line and no rules, asking a lookup about the user's own profiles. RuleEvaluator then answers
 * each Situation with the first rule that matches, or with none. Threshold rules remember that
 * they were entered, so decide calls on one evaluator build on one another and the order of
 * readings inside a test matters.
 */
#include "rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarry {
namespace {

// The profiles of the user's these tests know: "cool" reads, "shared" is
// refused by the trust checks, every other is missing.
LoadedProfile someProfiles(const std::string& name) {
    if (name == "cool") return {CustomProfile{"cool", "game", {}}, false, ""};
    if (name == "shared") return {std::nullopt, false, "/data/Thornquarry/.conf/profiles/shared: writable by others"};
    // The names game, daytoday and efficiency would come out as missing here too, yet rules that
    // name them parse, so they do not depend on this lookup.
    return {std::nullopt, true, ""};
}

TEST(ParseRules, ReadsEachFormWithCommentsAndBlankLines) {
    ParsedRules parsed = parseRules(
        "# my rules\n"
        "app com.example.game game          # a listed package\n"
        "\n"
        "screen off efficiency\n"
        "\ttemp  above 42 efficiency\r\n"
        "charging daytoday\n"
        "battery below 20 efficiency\n"
        "default daytoday\n"
        "app com.example.maps cool  # one of the user's",
        someProfiles);
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.rules.size(), 7u);
    EXPECT_EQ(parsed.rules[0].condition, Condition::App);
    EXPECT_EQ(parsed.rules[0].package, "com.example.game");
    EXPECT_EQ(parsed.rules[0].profile, "game");
    EXPECT_EQ(parsed.rules[0].line, 2);
    EXPECT_EQ(parsed.rules[0].text, "app com.example.game game");
    EXPECT_EQ(parsed.rules[2].condition, Condition::TempAbove);
    EXPECT_EQ(parsed.rules[2].mark, 42);
    // Rebuilt from the words: the tab, the double space and the carriage return of the input are
    // gone.
    EXPECT_EQ(parsed.rules[2].text, "temp above 42 efficiency");
    EXPECT_EQ(parsed.rules[4].mark, 20);
    EXPECT_EQ(parsed.rules[5].condition, Condition::Default);
    EXPECT_EQ(parsed.rules[5].line, 8);
    EXPECT_EQ(parsed.rules[6].profile, "cool");
    EXPECT_EQ(parsed.rules[6].text, "app com.example.maps cool");
}

TEST(ParseRules, AnEmptyFileHasNoRules) {
    EXPECT_EQ(parseRules("").rules.size(), 0u);
    EXPECT_EQ(parseRules("# nothing\n\n   \n").error, "");
}

struct BadCase {
    const char* text;
    const char* error;
};
void PrintTo(const BadCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class BadRules : public testing::TestWithParam<BadCase> {};

TEST_P(BadRules, OneLineNamingTheLineAndNoRules) {
    ParsedRules parsed = parseRules(GetParam().text, someProfiles);
    EXPECT_EQ(parsed.error, GetParam().error);
    EXPECT_TRUE(parsed.rules.empty()) << "a bad file gives no rules at all, not the good ones above the error";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadRules,
    testing::ValuesIn(std::vector<BadCase>{
        BadCase{"app com.a game\nap com.b game\n",
                "rules line 2: unknown rule \"ap\" (app, screen off, temp above, charging, battery below, default)"},
        BadCase{"app com.a gaem\n",
                "rules line 1: unknown profile \"gaem\" (game, daytoday, efficiency or one of yours)"},
        BadCase{"default cool\ncharging Turbo!\n",
                "rules line 2: unknown profile \"Turbo!\" (game, daytoday, efficiency or one of yours)"},
        BadCase{"screen off shared\n",
                "rules line 1: profile shared cannot be used: /data/Thornquarry/.conf/profiles/shared: writable by "
                "others"},
        BadCase{"default off\n", "rules line 1: unknown profile \"off\" (game, daytoday, efficiency or one of yours)"},
        BadCase{"app com.a\n", "rules line 1: expected \"app PACKAGE PROFILE\""},
        BadCase{"screen on game\n", "rules line 1: expected \"screen off PROFILE\""},
        BadCase{"\n\nbattery below 20%\n", "rules line 3: expected \"battery below PERCENT PROFILE\""},
        BadCase{"battery below 101 efficiency\n", "rules line 1: \"101\" is not a whole number from 0 to 100"},
        BadCase{"temp above -3 efficiency\n", "rules line 1: \"-3\" is not a whole number from 0 to 150"},
        BadCase{"app com.a;reboot game\n", "rules line 1: \"com.a;reboot\" is not a package name"},
        BadCase{"app \x1b[2Jx game\n", "rules line 1: \"?[2Jx\" is not a package name"},
        BadCase{"charging daytoday extra\n", "rules line 1: expected \"charging PROFILE\""},
        BadCase{"default daytoday\n\x7f"
                "ELF\x02\x01\x01",
                "rules line 2: unknown rule \"?ELF???\" (app, screen off, temp above, charging, battery below, "
                "default)"}}));

TEST(ParseRules, RefusesAHugeFileAndTooManyRules) {
    // One byte over the limit and all of it a comment, so nothing but the size can refuse it.
    std::string huge(maxRulesBytes + 1, '#');
    EXPECT_EQ(parseRules(huge).error, "rules: the file is larger than 65536 bytes");
    std::string many;
    // The <= adds one line more than maxRules, and the error names that line, 513.
    for (std::size_t i = 0; i <= maxRules; ++i) many += "charging game\n";
    EXPECT_EQ(parseRules(many).error, "rules line 513: more than 512 rules");
    // The length is passed because a string built from the pointer alone would stop at the NUL
    // after x.
    EXPECT_EQ(parseRules(std::string("default game\nx\0y game\n", 23)).error,
              "rules line 2: a NUL byte: this is not a text file");
}

// ASSERT works only in functions that return void, so a parse error here is recorded and the test
// goes on with no rules.
RuleEvaluator evaluator(const char* text) {
    ParsedRules parsed = parseRules(text);
    EXPECT_EQ(parsed.error, "");
    return RuleEvaluator(parsed.rules);
}

// Takes the evaluator by plain reference because decide changes what it remembers: each call
// counts as a reading. A null rule means that none matched.
std::string chosen(RuleEvaluator& rules, const Situation& situation) {
    Decision decision = rules.decide(situation);
    return decision.rule == nullptr ? "kept" : decision.rule->text;
}

TEST(RuleEvaluator, TheFirstRuleThatMatchesWins) {
    RuleEvaluator rules =
        evaluator("app com.example.game game\nscreen off efficiency\ncharging daytoday\nbattery below 20 efficiency\n");
    // Both the app rule and the charging rule match this, so their order in the text decides.
    Situation charging{.foreground = {"com.example.game"}, .charging = true, .batteryLevel = 10};
    EXPECT_EQ(chosen(rules, charging), "app com.example.game game");
    charging.foreground = {"com.other"};
    EXPECT_EQ(chosen(rules, charging), "charging daytoday");
    EXPECT_EQ(chosen(rules, {.screenOff = true, .charging = true}), "screen off efficiency");
    EXPECT_EQ(chosen(rules, {.batteryLevel = 50}), "kept") << "no default rule: the kept profile";
    Decision decision = rules.decide({.foreground = {"com.example.game"}});
    EXPECT_EQ(decision.reason, "com.example.game is in the foreground");
}

// Entered strictly below the mark and left at the mark plus 3: with 20 the rule starts at 19,
// holds through 22 and ends at 23. The same level, 22, therefore gives either answer, depending on
// the readings before it.
TEST(RuleEvaluator, ABatteryRuleEnteredBelowItsMarkIsLeftThreePercentAbove) {
    RuleEvaluator rules = evaluator("battery below 20 efficiency\ndefault daytoday\n");
    EXPECT_EQ(chosen(rules, {.batteryLevel = 20}), "default daytoday");
    EXPECT_EQ(chosen(rules, {.batteryLevel = 19}), "battery below 20 efficiency");
    for (int level : {20, 19, 20, 21, 22, 20}) {
        EXPECT_EQ(chosen(rules, {.batteryLevel = level}), "battery below 20 efficiency") << level << " %";
    }
    EXPECT_EQ(rules.decide({.batteryLevel = 22}).reason, "battery at 22 %, entered below 20 %");
    EXPECT_EQ(chosen(rules, {.batteryLevel = 23}), "default daytoday");
    EXPECT_EQ(chosen(rules, {.batteryLevel = 22}), "default daytoday") << "left: entered again only below 20";
    EXPECT_EQ(chosen(rules, {.batteryLevel = 19}), "battery below 20 efficiency");
    EXPECT_EQ(chosen(rules, {.charging = true, .batteryLevel = 19}), "default daytoday") << "not while charging";
}

// Readings are in tenths of a degree and the mark in whole degrees: 42 is 420, entered at 421 and
// left at 400. The 415 comes after leaving and is not above 420, so it does not enter again.
TEST(RuleEvaluator, ATemperatureRuleIsLeftTwoDegreesBelowItsMark) {
    RuleEvaluator rules = evaluator("temp above 42 efficiency\n");
    EXPECT_EQ(chosen(rules, {.tempTenths = 420}), "kept");
    EXPECT_EQ(chosen(rules, {.tempTenths = 421}), "temp above 42 efficiency");
    EXPECT_EQ(chosen(rules, {.tempTenths = 401}), "temp above 42 efficiency");
    EXPECT_EQ(chosen(rules, {.tempTenths = 400}), "kept");
    EXPECT_EQ(chosen(rules, {.tempTenths = 415}), "kept");
    EXPECT_EQ(chosen(rules, {}), "kept") << "no battery: no temperature rule";
}

// A threshold has to be updated even when an earlier rule wins. Were decide to stop at the match,
// the reading of 15 would go unseen, and 21, which is not below 20, would give default daytoday.
TEST(RuleEvaluator, AThresholdBelowAMatchedRuleStillFollowsTheReadings) {
    RuleEvaluator rules = evaluator("app com.g game\nbattery below 20 efficiency\ndefault daytoday\n");
    EXPECT_EQ(chosen(rules, {.foreground = {"com.g"}, .batteryLevel = 15}), "app com.g game");
    // Entered while the game held the phone: it holds at 21 % once the game is gone.
    EXPECT_EQ(chosen(rules, {.batteryLevel = 21}), "battery below 20 efficiency");
}

// The answer comes from the rules alone, before any reading is given; a single charging rule is
// enough to make it true.
TEST(RuleEvaluator, SaysWhetherPowerIsRead) {
    EXPECT_FALSE(evaluator("app com.g game\nscreen off efficiency\ndefault daytoday\n").needsPower());
    EXPECT_TRUE(evaluator("app com.g game\ncharging daytoday\n").needsPower());
}

}  // namespace
}  // namespace quarry
