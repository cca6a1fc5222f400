/*
 * Pins two text functions on values built in memory: formatDescription turns a DescriptionFacts
 * into one status line, and withDescription puts such a line into the text of a properties file.
 * Both are driven by tables whose rows go to a TEST_P body, and the lambda closing each table
 * turns the row's name into the test's name. Names therefore have to be unique within a table and
 * hold no spaces or dashes. The length limit has a test of its own.
 */
#include "description.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarry::DescriptionFacts;

// ValuesIn copies its rows out of a temporary vector, so facts is held by value and the two
// pointers refer to string literals, which live as long as the program.
struct Line {
    const char* name;
    DescriptionFacts facts;
    const char* expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Line's namespace;
// otherwise a failing row is printed as raw bytes.
void PrintTo(const Line& row, std::ostream* os) { *os << row.name; }

class DescriptionLine : public testing::TestWithParam<Line> {};

TEST_P(DescriptionLine, SaysTheKeptStateInOneLine) {
    EXPECT_EQ(quarry::formatDescription(GetParam().facts), GetParam().expected);
}

// Leaves running, line and profile at their defaults; a row that needs them writes the AutoStatus
// out, as TheRulesProfileInForce does.
quarry::AutoStatus automatic(bool on, bool held, const char* rule) {
    quarry::AutoStatus status;
    status.on = on;
    status.held = held;
    status.rule = rule;
    return status;
}

// An app rule is shortened to its package, while a battery rule is shown whole. With running set,
// the rule's profile takes the head of the line: game is shown although daytoday is kept. In the
// last row the backslash becomes a slash, and the line feed and carriage return become one space
// each, which is why two spaces stand before the next dot.
INSTANTIATE_TEST_SUITE_P(
    Facts, DescriptionLine,
    testing::ValuesIn(std::vector<Line>{
        Line{"Nothing", {}, "■ no profile kept · no baseline"},
        Line{"AppRule",
             {.profile = "game", .automatic = automatic(true, false, "app com.example.game game"), .baseline = true},
             "▶ game · auto: com.example.game · baseline saved"},
        Line{"OtherRule",
             {.profile = "daytoday", .automatic = automatic(true, false, "battery below 20 efficiency")},
             "▶ daytoday · auto: battery below 20 efficiency · no baseline"},
        Line{"TheRulesProfileInForce",
             {.profile = "daytoday",
              .automatic =
                  {.on = true, .running = true, .rule = "app com.example.game game", .line = 1, .profile = "game"}},
             "▶ game · auto: com.example.game · no baseline"},
        Line{"Held",
             {.profile = "efficiency", .automatic = automatic(true, true, "")},
             "▶ efficiency · auto: paused, profile held · no baseline"},
        Line{"AutoOffShowsNothingOfIt",
             {.profile = "game", .automatic = automatic(false, false, "app a.b game")},
             "▶ game · no baseline"},
        // The thermal guard's word comes right after the profile and the automatic mode, where a cut line keeps it.
        Line{"ThermalZonesWatched",
             {.profile = "game", .baseline = true, .thermalWatched = true},
             "▶ game · thermal zones off, guard watching · baseline saved"},
        Line{"ThermalZonesHeld",
             {.profile = "game",
              .automatic = automatic(true, false, "app com.example.game game"),
              .thermalWatched = true,
              .thermalHeld = true},
             "▶ game · auto: com.example.game · too hot: thermal zones back on · no baseline"},
        Line{"ColourFailureAndGuard",
             {.profile = "game",
              .color = "hdr+",
              .lastApply = quarry::LastApply{.time = 1, .what = "game", .source = "boot", .status = 1},
              .guardStopped = true,
              .baseline = true},
             "▶ game · colour hdr+ · last apply failed (exit 1) · boot re-apply stopped · baseline saved"},
        // The kernel's known refusals are no failure; other refusals are said.
        Line{"KnownRefusalsOnly",
             {.profile = "game",
              .lastApply =
                  quarry::LastApply{.time = 1, .what = "game", .source = "auto", .status = 0, .refusedKnown = 6}},
             "▶ game · no baseline"},
        Line{"OtherRefusals",
             {.profile = "game",
              .lastApply =
                  quarry::LastApply{
                      .time = 1, .what = "game", .source = "use", .status = 0, .refusedKnown = 6, .refusedOther = 2}},
             "▶ game · last apply: 2 refused by the kernel · no baseline"},
        // What a rules file holds reaches the line only as printable text.
        Line{"NoBackslashOrLineBreak",
             {.profile = "game", .automatic = automatic(true, false, "temp\\above\n42\r")},
             "▶ game · auto: temp/above 42  · no baseline"}}),
    [](const testing::TestParamInfo<Line>& info) { return std::string(info.param.name); });

// The expected line is 4 + 154 + 1 = 159 bytes. Cutting by bytes alone would leave half a UTF-8
// character at the end.
TEST(DescriptionLine, IsCutAtItsLimitBetweenCharacters) {
    DescriptionFacts facts;
    facts.profile = std::string(154, 'x');
    facts.color = "vivid";
    std::string line = quarry::formatDescription(facts);
    EXPECT_LE(line.size(), quarry::descriptionLimit);
    // "▶ " is 4 bytes, so byte 160 is the second of the two of the "·" after
    // the profile: the cut takes the whole character.
    EXPECT_EQ(line, "▶ " + std::string(154, 'x') + " ");
}

struct Prop {
    const char* name;
    const char* prop;
    const char* expected;
};
void PrintTo(const Prop& row, std::ostream* os) { *os << row.name; }

class ModuleProp : public testing::TestWithParam<Prop> {};

TEST_P(ModuleProp, GetsTheDescriptionAndKeepsEveryOtherLine) {
    EXPECT_EQ(quarry::withDescription(GetParam().prop, "▶ game"), GetParam().expected);
}

// A replaced line keeps its own ending, be it CRLF, a line feed or none. When no line has the key,
// one is appended with a line feed, after an unfinished last line has been closed. The key has to
// match up to the '=', so descriptionX stays.
INSTANTIATE_TEST_SUITE_P(Files, ModuleProp,
                         testing::ValuesIn(std::vector<Prop>{
                             Prop{"Replaced", "id=thornquarry\nname=T\ndescription=Old text\nauthor=A\n",
                                  "id=thornquarry\nname=T\ndescription=▶ game\nauthor=A\n"},
                             Prop{"NoFinalLineFeed", "id=t\ndescription=Old", "id=t\ndescription=▶ game"},
                             Prop{"Missing", "id=t\nname=T", "id=t\nname=T\ndescription=▶ game\n"},
                             Prop{"CrlfKeptAndNearNamesUntouched", "id=t\r\ndescriptionX=keep\r\ndescription=Old\r\n",
                                  "id=t\r\ndescriptionX=keep\r\ndescription=▶ game\r\n"},
                             Prop{"EveryDescriptionLine", "description=a\nid=t\ndescription=b\n",
                                  "description=▶ game\nid=t\ndescription=▶ game\n"},
                             Prop{"Empty", "", "description=▶ game\n"}}),
                         [](const testing::TestParamInfo<Prop>& info) { return std::string(info.param.name); });

}  // namespace
