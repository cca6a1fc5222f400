// Colour modes: Normal and Grayscale are fixed sequences, the others come
// from the preset table.
#include "color.hpp"

#include <cstdio>

namespace color {

// clang-format off
const std::array<ColorPreset, 7> presets{{
    {0,  1.0f,  0, {0.0f,  0, 0, 0,  0, 0.0f,  0, 0,  0, 0, 0.0f,  0,  0, 0, 0, 0.0f}},  // Normal (fixed sequence)
    {9,  1.08f, 1, {1.05f, 0, 0, 0,  0, 1.03f, 0, 0,  0, 0, 1.03f, 0,  0, 0, 0, 1.0f}},  // Vivid
    {1,  1.03f, 1, {0.98f, 0, 0, 0,  0, 1.0f,  0, 0,  0, 0, 1.08f, 0,  0, 0, 0, 1.0f}},  // Ocean
    {2,  0.98f, 1, {1.05f, 0, 0, 0,  0, 0.92f, 0, 0,  0, 0, 0.88f, 0,  0, 0, 0, 1.0f}},  // Warm
    {10, 1.05f, 1, {1.05f, 0, 0, 0,  0, 1.05f, 0, 0,  0, 0, 1.05f, 0,  0, 0, 0, 1.0f}},  // HDR
    {11, 1.12f, 1, {1.08f, 0, 0, 0,  0, 1.08f, 0, 0,  0, 0, 1.10f, 0,  0, 0, 0, 1.0f}},  // HDR+
    {3,  0.0f,  0, {0.0f,  0, 0, 0,  0, 0.0f,  0, 0,  0, 0, 0.0f,  0,  0, 0, 0, 0.0f}},  // Grayscale (fixed sequence)
}};
// clang-format on

namespace {

// Does not go through baseline, because it sends 1036 and 1023 with 1 where baseline sends 0.
void applyNormal() {
    sf_call("service call SurfaceFlinger 1006 i64 0 i64 0");
    sf_call("service call SurfaceFlinger 1008 i32 0");
    sf_call("service call SurfaceFlinger 1036 i32 1");
    sf_call("service call SurfaceFlinger 1023 i32 1");
    sf_call("service call SurfaceFlinger 1022 f 1.0");
}

void applyGrayscale() {
    sf_call("service call SurfaceFlinger 1008 i32 3");
    sf_call("service call SurfaceFlinger 1022 f 0.0");
    sf_call("service call SurfaceFlinger 1036 i32 0");
    sf_call("service call SurfaceFlinger 1023 i32 0");
}

// Sends the shared baseline first, then the row's own values on top: Vivid gives "1008 i32 9" and
// then "1022 f 1.08". A row without a matrix ends there.
void applyPreset(const ColorPreset& preset) {
    baseline();
    sf_call("service call SurfaceFlinger 1008 i32 %d", preset.color_mode);
    sf_call("service call SurfaceFlinger 1022 f %.2f", static_cast<double>(preset.saturation));
    if (preset.has_matrix == 0) return;
    // Each element adds 9 characters, such as " f 1.0500", so the text is 10 + 16 * 9 = 154 long.
    // With the 28 characters put before it, the line has 182, and the limit to watch is sf_call's
    // 256 bytes, not this buffer's 512.
    char matrix[512];
    int used = std::snprintf(matrix, sizeof matrix, "1015 i32 1");
    for (float element : preset.matrix) {
        // snprintf returns the length it wanted, not what fitted, so used can pass the end of the
        // buffer. Testing it first keeps the pointer and the remaining size below in range.
        if (used < 0 || static_cast<std::size_t>(used) >= sizeof matrix) break;
        int piece = std::snprintf(matrix + used, sizeof matrix - static_cast<std::size_t>(used), " f %.4f",
                                  static_cast<double>(element));
        if (piece < 0) break;
        used += piece;
    }
    sf_call("service call SurfaceFlinger %s", matrix);
}

}  // namespace

// Modes 0 and 6 branch off before the table is used, so their rows in presets only hold the places
// that keep index and mode number equal.
void apply_mode(int mode, const char* name) {
    if (mode == 0) {
        applyNormal();
    } else if (mode == 6) {
        applyGrayscale();
    } else if (mode >= 1 && mode <= 5) {
        applyPreset(presets[static_cast<std::size_t>(mode)]);
    }
    std::printf("\u2713 Mode: %s applied.\n", name);
    refresh();
}

}  // namespace color
