/*
 * Pins down when decideCacheDrop asks for the cache to be dropped and how long a pause it gives. A
 * table of chosen figures covers the borders and the units, then a sweep compares the same
 * function with integer arithmetic over many totals. Both pass their figures in directly, so the
 * machine's real memory plays no part.
 */
#include "memory.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace thorq {
namespace {

constexpr std::uint64_t MiB = 1048576;

// Amounts count units of memUnit bytes, so a row holds bytes when memUnit is 1 and 4 KiB pages
// when it is 4096.
struct PressureCase {
    const char* name;
    std::uint64_t totalram, freeram, bufferram, memUnit;
    bool drop;
    unsigned pause;
};
void PrintTo(const PressureCase& row, std::ostream* os) { *os << row.name; }

class CacheDecisions : public testing::TestWithParam<PressureCase> {};

TEST_P(CacheDecisions, FollowTheFreeShareOfMemory) {
    const PressureCase& c = GetParam();
    CacheDecision decision = decideCacheDrop(c.totalram, c.freeram, c.bufferram, c.memUnit);
    EXPECT_EQ(decision.dropCache, c.drop);
    EXPECT_EQ(decision.pauseMicroseconds, c.pause);
}

// Free and buffer memory count together and both limits are strict: 150 + 49 = 199 MiB of 1000 is
// under a fifth and drops, exactly 200 does not. Below a tenth, as with 90 + 9 = 99, the pause
// doubles. A total under one MiB gives no drop, even with nothing free.
INSTANTIATE_TEST_SUITE_P(Figures, CacheDecisions,
                         testing::ValuesIn(std::vector<PressureCase>{
                             PressureCase{"just_under_a_fifth", 1000 * MiB, 150 * MiB, 49 * MiB, 1, true, 100000},
                             PressureCase{"exactly_a_fifth", 1000 * MiB, 200 * MiB, 0, 1, false, 100000},
                             PressureCase{"exactly_a_tenth", 1000 * MiB, 100 * MiB, 0, 1, true, 100000},
                             PressureCase{"under_a_tenth", 1000 * MiB, 90 * MiB, 9 * MiB, 1, true, 200000},
                             PressureCase{"plenty_free", 1000 * MiB, 800 * MiB, 0, 1, false, 100000},
                             // 2097152 pages of 4096 bytes are 8192 MiB; a fifth is 1638.4 MiB.
                             PressureCase{"pages_of_4k_under", 2097152, 1638 * 256, 0, 4096, true, 100000},
                             PressureCase{"pages_of_4k_over", 2097152, 1639 * 256, 0, 4096, false, 100000},
                             PressureCase{"less_than_one_mib_total", MiB - 1, 0, 0, 1, false, 100000},
                             PressureCase{"zero_total", 0, 0, 0, 1, false, 100000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CacheDecisions, SinglePrecisionAgreesWithExactArithmetic) {
    // The ratio is taken in float; for every total a phone can have it must
    // decide as 5 * free < total and 10 * free < total do.
    for (std::uint64_t total = 1; total <= 1 << 20; total += (total < 70000 ? 1 : 997)) {
        for (std::uint64_t free :
             {total / 5 - 1, total / 5, total / 5 + 1, total / 10 - 1, total / 10, total / 10 + 1}) {
            // For small totals the subtraction in the list wraps: total 4 gives 4 / 5 - 1, the
            // largest 64-bit value, which this line throws out before it is multiplied.
            if (free > total) continue;
            CacheDecision decision = decideCacheDrop(total * MiB, free * MiB, 0, 1);
            ASSERT_EQ(decision.dropCache, 5 * free < total) << total << " " << free;
            ASSERT_EQ(decision.pauseMicroseconds, 10 * free < total ? 200000u : 100000u) << total << " " << free;
        }
    }
}

}  // namespace
}  // namespace thorq
