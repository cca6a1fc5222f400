#pragma once
// color: display colour modes through SurfaceFlinger transactions.
#include <array>
#include <cstdint>

namespace color {

struct ColorPreset {
    std::int32_t color_mode;
    float saturation;
    std::int32_t has_matrix;
    std::array<float, 16> matrix;  // 4x4, flat; elements 0, 5, 10, 15 are the diagonal
};

extern const std::array<ColorPreset, 7> presets;

int run(const char* command);
// Formats into a 256-byte command buffer (a longer line is cut) and runs it.
int sf_call(const char* format, ...) __attribute__((format(printf, 1, 2)));
void baseline();
void refresh();
void apply_mode(int mode, const char* name);

}  // namespace color
