// A measure's arithmetic: intervals over rounds, paired differences, the
// rounds' order and the verdict a difference supports.
#include "quarry/measure/statistics.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

// Stands for a round without a figure.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// When known is false there is no interval, and low and high both equal the mean.
struct IntervalCase {
    const char* name;
    std::vector<double> values;
    bool known;
    double mean, low, high;
};
void PrintTo(const IntervalCase& row, std::ostream* os) { *os << row.name; }

class MeanInterval : public testing::TestWithParam<IntervalCase> {};

// Figures worked by hand: mean ± t(0.975, n-1) · s / √n.
TEST_P(MeanInterval, IsStudentsTOverTheRounds) {
    const IntervalCase& row = GetParam();
    quarry::Interval got = quarry::meanInterval(row.values);
    EXPECT_EQ(got.known, row.known);
    // The mean is exact arithmetic. The bounds get a wider tolerance because the t values have
    // three decimals and the expected figures are rounded to four.
    EXPECT_NEAR(got.mean, row.mean, 1e-9);
    EXPECT_NEAR(got.low, row.low, 1e-3);
    EXPECT_NEAR(got.high, row.high, 1e-3);
}

// Values that are not finite are dropped before n is taken: {1, NaN, 2, INFINITY, 3} gives the
// same interval as {1, 2, 3}, with t for 2 degrees of freedom, not 4. Equal values have s = 0 and
// a known interval of no width, unlike a single value, whose interval is unknown. An empty list
// gives zeros, with no division by n.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeanInterval,
    testing::ValuesIn(std::vector<IntervalCase>{
        // s = 1, t(2) = 4.303: half width 4.303 / √3 = 2.4843.
        {.name = "three_rounds", .values = {1, 2, 3}, .known = true, .mean = 2, .low = -0.4843, .high = 4.4843},
        // s = √2 for {10, 12}: half width 12.706 · √2 / √2.
        {.name = "two_rounds", .values = {10, 12}, .known = true, .mean = 11, .low = -1.706, .high = 23.706},
        {.name = "same_every_round", .values = {5, 5, 5, 5}, .known = true, .mean = 5, .low = 5, .high = 5},
        {.name = "one_round_has_no_interval", .values = {7}, .known = false, .mean = 7, .low = 7, .high = 7},
        {.name = "none", .values = {}, .known = false, .mean = 0, .low = 0, .high = 0},
        {.name = "a_round_not_measured_is_left_out",
         .values = {1, nan, 2, INFINITY, 3},
         .known = true,
         .mean = 2,
         .low = -0.4843,
         .high = 4.4843},
    }),
    [](const testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

TEST(StudentT95, FollowsTheTableAndTendsToTheNormal) {
    // The argument is degrees of freedom, one less than the rounds. The 2 to 20 rounds a measure
    // accepts need 1 to 19, and both ends are checked exactly.
    EXPECT_DOUBLE_EQ(quarry::studentT95(1), 12.706);
    EXPECT_DOUBLE_EQ(quarry::studentT95(19), 2.093);
    // Larger values are held to 0.001, which leaves room for an approximation.
    EXPECT_NEAR(quarry::studentT95(40), 2.021, 0.001);
    EXPECT_NEAR(quarry::studentT95(120), 1.980, 0.001);
    // No degrees of freedom means no bound at all, so the factor is infinite.
    EXPECT_TRUE(std::isinf(quarry::studentT95(0)));
}

// a[i] and b[i] come from the same round. In the verdicts a is efficiency and b is game.
struct PairCase {
    const char* name;
    std::vector<double> a, b;
    bool measured;
    std::string verdict;
};
void PrintTo(const PairCase& row, std::ostream* os) { *os << row.name; }

class PairedDifference : public testing::TestWithParam<PairCase> {};

TEST_P(PairedDifference, ClaimsOnlyWhatTheIntervalHolds) {
    const PairCase& row = GetParam();
    // The difference is b minus a, so 1400 against 1000 is +400 and a positive mean says that game
    // draws more.
    quarry::Interval difference = quarry::pairedDifference(row.a, row.b);
    EXPECT_EQ(quarry::differenceMeasured(difference), row.measured)
        << difference.mean << " [" << difference.low << ", " << difference.high << "]";
    // The names go in the order of a and b, and the verdict swaps them when the mean is negative,
    // so the figure it prints is positive. The count is the rounds run, not the pairs used: the
    // row with a NaN still says 2 rounds.
    EXPECT_EQ(quarry::powerVerdict("efficiency", "game", difference, row.a.size()), row.verdict);
}

// A difference is claimed when the interval leaves out zero. The drift row has differences 50, 52
// and 48: s = 2, half width 4.303 · 2 / √3 = 5, well clear of zero. The identical profiles differ
// by 10, -10 and 0: mean 0 with a half width of 24.8, so nothing is claimed. In the last row one
// pair remains, and even 500 mW is no verdict without an interval.
INSTANTIATE_TEST_SUITE_P(Cases, PairedDifference,
                         testing::ValuesIn(std::vector<PairCase>{
                             // Differences 400, 410, 420: s = 10, half width 4.303 · 10 / √3 = 24.8.
                             {.name = "game_draws_more",
                              .a = {1000, 1100, 900},
                              .b = {1400, 1510, 1320},
                              .measured = true,
                              .verdict = "game draws 410 ± 25 mW more than efficiency"},
                             {.name = "game_draws_less",
                              .a = {1400, 1510, 1320},
                              .b = {1000, 1100, 900},
                              .measured = true,
                              .verdict = "efficiency draws 410 ± 25 mW more than game"},
                             // The battery drains faster in later rounds: unpaired means would
                             // overlap, yet each round shows the same difference.
                             {.name = "a_drift_the_pairs_cancel",
                              .a = {1000, 1500, 2000},
                              .b = {1050, 1552, 2048},
                              .measured = true,
                              .verdict = "game draws 50 ± 5 mW more than efficiency"},
                             {.name = "identical_profiles",
                              .a = {1000, 1200, 900},
                              .b = {1010, 1190, 900},
                              .measured = false,
                              .verdict = "efficiency and game: no difference measured in 3 rounds"},
                             {.name = "one_measured_round",
                              .a = {1000, nan},
                              .b = {1500, 1600},
                              .measured = false,
                              .verdict = "efficiency and game: no difference measured in 2 rounds"},
                         }),
                         [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// Round r starts at profile r modulo the number of profiles and wraps around.
TEST(RoundOrders, RotateSoEachProfileTakesEachPlace) {
    using Orders = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(quarry::roundOrders(2, 3), (Orders{{0, 1}, {1, 0}, {0, 1}}));
    EXPECT_EQ(quarry::roundOrders(3, 3), (Orders{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}));
    // The fourth round of three profiles starts the cycle again, so places are shared evenly just
    // when the rounds are a multiple of the profiles.
    EXPECT_EQ(quarry::roundOrders(3, 4), (Orders{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 1, 2}}));
}

}  // namespace
