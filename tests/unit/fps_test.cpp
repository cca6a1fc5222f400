/*
 * Pins how kov::parseRate reads a rate from text: leading blanks, a plus sign and trailing text
 * such as "Hz" are accepted, while zero, negative, non-numeric or too large values give 0.
 */
#include "kov.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

struct RateCase {
    const char* text;
    int rate;
};
// GoogleTest finds this by argument-dependent lookup; PrintToString escapes control characters, so
// a failing row shows its tab or line feed.
void PrintTo(const RateCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class Rates : public testing::TestWithParam<RateCase> {};

TEST_P(Rates, ParseLikeAtoiAndRejectWhatIsNotAPositiveInt) {
    EXPECT_EQ(kov::parseRate(GetParam().text), GetParam().rate) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, Rates,
                         testing::ValuesIn(std::vector<RateCase>{
                             RateCase{"120\n", 120}, RateCase{"90", 90}, RateCase{"   60\n", 60},
                             RateCase{"\t144Hz", 144}, RateCase{"+120", 120}, RateCase{"0", 0}, RateCase{"-60", 0},
                             RateCase{"abc\n", 0}, RateCase{"", 0}, RateCase{"12345678", 12345678},
                             RateCase{"2147483647", INT_MAX}, RateCase{"2147483648", 0}, RateCase{"99999999999", 0},
                             RateCase{"999999999999999", 0}, RateCase{"- 60", 0}}));

}  // namespace
