/*
 * Computes means with 95 % intervals, compares two profiles round by round, and words the result.
 * Values that are not finite stand for missing rounds and are dropped before any sum, in
 * pairedDifference as whole pairs so that the rest still match. pairedDifference feeds
 * meanInterval, and the caller may widen its result before differenceMeasured and powerVerdict
 * judge it.
 */
#include "statistics.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace quarry {
namespace {

// The 0.975 quantile of Student's t for 1 to 30 degrees of freedom.
constexpr std::array<double, 30> t975{12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                      2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                      2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};

std::vector<double> finite(std::span<const double> values) {
    std::vector<double> out;
    for (double value : values)
        if (std::isfinite(value)) out.push_back(value);
    return out;
}

long rounded(double value) { return std::lround(value); }

}  // namespace

double studentT95(std::size_t freedom) {
    // An infinite factor says that no interval can be drawn; meanInterval returns before it would
    // ask for this.
    if (freedom == 0) return INFINITY;
    if (freedom <= t975.size()) return t975[freedom - 1];
    // Past 30 the quantile is within 0.05 of the normal's; this series
    // (Cornish-Fisher, first two terms) keeps it within 0.001.
    double z = 1.959964, n = static_cast<double>(freedom);
    // For 40 degrees of freedom the terms are 1.9600 + 0.0593 + 0.0018, about 2.021.
    return z + (z * z * z + z) / (4 * n) + (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * n * n);
}

Interval meanInterval(std::span<const double> values) {
    std::vector<double> kept = finite(values);
    Interval out;
    if (kept.empty()) return out;
    double sum = 0;
    for (double value : kept) sum += value;
    // A single value leaves low and high equal to the mean with `known` false, so a zero width is
    // no sign of precision.
    out.mean = out.low = out.high = sum / static_cast<double>(kept.size());
    if (kept.size() < 2) return out;
    double squares = 0;
    for (double value : kept) squares += (value - out.mean) * (value - out.mean);
    double n = static_cast<double>(kept.size());
    // 400, 410 and 420 have mean 410 and deviation 10; with t = 4.303 for 2 degrees, half is about
    // 24.8.
    double half = studentT95(kept.size() - 1) * std::sqrt(squares / (n - 1)) / std::sqrt(n);
    // Squares that overflow leave the mean without an interval.
    if (!std::isfinite(half)) return out;
    out.low = out.mean - half;
    out.high = out.mean + half;
    out.known = true;
    return out;
}

Interval pairedDifference(std::span<const double> a, std::span<const double> b) {
    std::vector<double> differences;
    // The index is the round, so gaps must not be removed before this point.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (std::isfinite(a[i]) && std::isfinite(b[i])) differences.push_back(b[i] - a[i]);
    }
    return meanInterval(differences);
}

Interval widened(Interval interval, double margin) {
    // Written as a negation so that a NaN margin changes nothing either.
    if (!interval.known || !(margin > 0)) return interval;
    interval.low -= margin;
    interval.high += margin;
    return interval;
}

bool differenceMeasured(const Interval& difference) {
    // A bound of exactly zero is not enough.
    return difference.known && (difference.low > 0 || difference.high < 0);
}

std::vector<std::vector<std::size_t>> roundOrders(std::size_t profiles, std::size_t rounds) {
    std::vector<std::vector<std::size_t>> orders(rounds);
    for (std::size_t round = 0; round < rounds; ++round) {
        // Three profiles in round 1 (the second) give 1, 2, 0.
        for (std::size_t i = 0; i < profiles; ++i) orders[round].push_back((round + i) % profiles);
    }
    return orders;
}

std::string powerVerdict(const std::string& a, const std::string& b, const Interval& difference, std::size_t rounds) {
    char line[256];
    if (!differenceMeasured(difference)) {
        std::snprintf(line, sizeof line, "%s and %s: no difference measured in %zu rounds", a.c_str(), b.c_str(),
                      rounds);
        return line;
    }
    // The difference is b minus a: a positive one means b draws more.
    bool bMore = difference.mean > 0;
    // Includes any widening. From -470 to -350.8 the mean is -410.4 and half is 59.6, so a "draws
    // 410 ± 60 mW more" than b.
    double half = (difference.high - difference.low) / 2;
    std::snprintf(line, sizeof line, "%s draws %ld ± %ld mW more than %s", (bMore ? b : a).c_str(),
                  rounded(std::fabs(difference.mean)), rounded(half), (bMore ? a : b).c_str());
    return line;
}

}  // namespace quarry
