/*
 * Checks how a chip maker is recognised from text, once for a user's override and once for a
 * hardware name. Each lookup runs over its own rows, since the two accept different keywords:
 * "qcom" is known as hardware but not as an override. The last test covers the case-insensitive
 * substring search by itself.
 */
#include "soc.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace thorq {
namespace {

struct SocCase {
    const char* text;
    SocType soc;
};
void PrintTo(const SocCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class OverrideKeywords : public testing::TestWithParam<SocCase> {};
TEST_P(OverrideKeywords, FirstKeywordInTableOrderDecides) {
    EXPECT_EQ(socFromOverride(GetParam().text), GetParam().soc) << GetParam().text;
}
// When a text holds two keywords, the order of the table decides and not the order in the text. A
// keyword split by a space does not match.
INSTANTIATE_TEST_SUITE_P(Texts, OverrideKeywords,
                         testing::ValuesIn(std::vector<SocCase>{
                             SocCase{"qualcomm", SOC_QUALCOMM}, SocCase{"MediaTek", SOC_MEDIATEK},
                             SocCase{"my phone: EXYNOS 990", SOC_EXYNOS}, SocCase{"unisoc\n", SOC_UNISOC},
                             SocCase{"Google Tensor G2", SOC_TENSOR}, SocCase{"Tensor or Mediatek", SOC_MEDIATEK},
                             SocCase{"auto", SOC_UNKNOWN}, SocCase{"", SOC_UNKNOWN}, SocCase{"qcom", SOC_UNKNOWN},
                             SocCase{"Media tek", SOC_UNKNOWN}}));

class HardwareKeywords : public testing::TestWithParam<SocCase> {};
TEST_P(HardwareKeywords, FirstKeywordInTableOrderDecides) {
    EXPECT_EQ(socFromHardware(GetParam().text), GetParam().soc) << GetParam().text;
}
// Keywords match anywhere in the name, so "gemtek" counts through the "mt" inside it. "mtgs" holds
// both "mt" and "gs", and "mt" wins because it is tried earlier.
INSTANTIATE_TEST_SUITE_P(
    Texts, HardwareKeywords,
    testing::ValuesIn(std::vector<SocCase>{
        SocCase{"qcom", SOC_QUALCOMM}, SocCase{"mt6785", SOC_MEDIATEK}, SocCase{"MT6893", SOC_MEDIATEK},
        SocCase{"exynos990", SOC_EXYNOS}, SocCase{"gs101", SOC_TENSOR}, SocCase{"tensor", SOC_TENSOR},
        SocCase{"spreadtrum", SOC_UNISOC}, SocCase{"ums512_unisoc", SOC_UNISOC}, SocCase{"qcom_mt", SOC_QUALCOMM},
        SocCase{"mtgs", SOC_MEDIATEK}, SocCase{"gemtek", SOC_MEDIATEK}, SocCase{"s9863a1h10", SOC_UNKNOWN},
        SocCase{"ranchu", SOC_UNKNOWN}, SocCase{"", SOC_UNKNOWN}}));

// An empty search text is found in any string, while a null string contains nothing. The accented
// capital is two UTF-8 bytes and must not fold to a plain "e".
TEST(ContainsIgnoringCase, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(containsIgnoringCase("xxQCOMxx", "qcom"));
    EXPECT_TRUE(containsIgnoringCase("abc", ""));
    EXPECT_FALSE(containsIgnoringCase("qco", "qcom"));
    EXPECT_FALSE(containsIgnoringCase("\xc3\x89xynos", "exynos"));
    EXPECT_FALSE(containsIgnoringCase(nullptr, "mt"));
}

}  // namespace
}  // namespace thorq
