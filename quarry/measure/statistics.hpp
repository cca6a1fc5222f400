#pragma once
// The arithmetic of a measure: means with Student's t intervals over rounds,
// paired differences between two profiles measured in the same rounds, the
// order the rounds run in, and the verdict a difference supports.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quarry {

// A mean and its 95 % interval; `known` is false where fewer than two
// finite values were given (no interval can be drawn from one).
struct Interval {
    double mean = 0, low = 0, high = 0;
    bool known = false;
};

// Student's t for a two-sided 95 % interval with `freedom` degrees of freedom (>= 1).
double studentT95(std::size_t freedom);

Interval meanInterval(std::span<const double> values);

// b minus a, round by round: a round measures both profiles under the same
// conditions, so its difference is the figure; the rounds' spread is the error.
// Rounds where either value is not finite are left out.
Interval pairedDifference(std::span<const double> a, std::span<const double> b);

// The interval widened by `margin` on each side: the resolution of the
// figures it rests on, which no spread of the rounds can narrow.
Interval widened(Interval interval, double margin);

// True only where the interval is known and excludes zero: anything less is
// "no difference measured".
bool differenceMeasured(const Interval& difference);

// The order of the profiles in each round: the list rotated by one each
// round (A B, B A, A B; A B C, B C A, C A B), so that a draining battery or
// a warming phone favours none of them.
std::vector<std::vector<std::size_t>> roundOrders(std::size_t profiles, std::size_t rounds);

// One verdict line on power for the pair (a, b), for example
// "game draws 410 ± 60 mW more than efficiency", or
// "no difference measured in 3 rounds" where the interval holds zero.
std::string powerVerdict(const std::string& a, const std::string& b, const Interval& difference, std::size_t rounds);

}  // namespace quarry
