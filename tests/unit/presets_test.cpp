/*
 * Guards the colour preset table against slips in its literals. One parameterised test takes
 * single values out of the table and compares each with its expected bit pattern and its printed
 * decimals; a second walks the rows and checks mode, matrix flag and matrix shape. Rows and matrix
 * cells are addressed by index, so reordering the table breaks both.
 */
#include "color.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string format(const char* conversion, float value) {
    char text[32];
    std::snprintf(text, sizeof text, conversion, static_cast<double>(value));
    return text;
}

struct Inexact {
    float value;
    std::uint32_t bits;
    const char* two;
    const char* four;
};
void PrintTo(const Inexact& row, std::ostream* os) { *os << row.value; }

class PresetValues : public testing::TestWithParam<Inexact> {};

TEST_P(PresetValues, AreTheNearestSinglesAndPrintBackAsTheirDecimals) {
    const Inexact& c = GetParam();
    // Bits are compared because the decimals alone would let a neighbouring float through: one
    // step off 0.88 still prints as 0.8800.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.value), c.bits);
    EXPECT_EQ(format("%.2f", c.value), c.two);
    EXPECT_EQ(format("%.4f", c.value), c.four);
}

// The table's own values, read back from it, so a typo in the table fails here.
INSTANTIATE_TEST_SUITE_P(Table, PresetValues,
                         testing::ValuesIn(std::vector<Inexact>{
                             Inexact{color::presets[3].matrix[10], 0x3F6147AE, "0.88", "0.8800"},
                             Inexact{color::presets[3].matrix[5], 0x3F6B851F, "0.92", "0.9200"},
                             Inexact{color::presets[3].saturation, 0x3F7AE148, "0.98", "0.9800"},
                             Inexact{color::presets[2].matrix[0], 0x3F7AE148, "0.98", "0.9800"},
                             Inexact{color::presets[1].matrix[5], 0x3F83D70A, "1.03", "1.0300"},
                             Inexact{color::presets[2].saturation, 0x3F83D70A, "1.03", "1.0300"},
                             Inexact{color::presets[4].saturation, 0x3F866666, "1.05", "1.0500"},
                             Inexact{color::presets[1].saturation, 0x3F8A3D71, "1.08", "1.0800"},
                             Inexact{color::presets[5].matrix[10], 0x3F8CCCCD, "1.10", "1.1000"},
                             Inexact{color::presets[5].saturation, 0x3F8F5C29, "1.12", "1.1200"}}));

TEST(Presets, RowsHoldTheirModesAndOnlyDiagonalMatrices) {
    // One entry per table row, in table order; the loop runs to presets.size(), so a new row needs
    // an entry in both lists.
    const int modes[] = {0, 9, 1, 2, 10, 11, 3};
    const int matrices[] = {0, 1, 1, 1, 1, 1, 0};
    for (std::size_t row = 0; row < color::presets.size(); ++row) {
        const color::ColorPreset& preset = color::presets[row];
        EXPECT_EQ(preset.color_mode, modes[row]) << row;
        EXPECT_EQ(preset.has_matrix, matrices[row]) << row;
        for (std::size_t i = 0; i < 16; ++i) {
            // In a 4x4 matrix stored flat the diagonal sits at 0, 5, 10 and 15.
            bool diagonal = i % 5 == 0;
            if (!diagonal) {
                // The bit test is stricter than == 0: it also turns down -0.0, whose sign bit is
                // set.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(preset.matrix[i]), 0u) << row << " " << i;
            }
        }
        if (preset.has_matrix) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(preset.matrix[15]), 0x3F800000u) << row;
        }
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(color::presets[6].saturation), 0u);
}

}  // namespace
