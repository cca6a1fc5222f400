// Game, compositor and UI renderer properties.
#include "settings.hpp"

#include <array>

namespace thorq {
namespace {

// The cache sizes fall from the first column to the third. Width and height of a text cache are
// separate rows that multiply: the small one goes from 2048 by 2048 to 768 by 768, about a seventh
// of the area, and the large one from 3072 to 1024 a side, a ninth. Change both sides together,
// and keep the small cache no larger than the large one, as in each column now.
constexpr std::array<PropertySetting, 23> graphicsProperties{{
    {"persist.sys.game.reduce_frame_drops", {"true", "false", "false"}},
    {"persist.sys.game.performance", {"1", "0", "0"}},
    {"persist.sys.game.optimize_memory", {"true", "true", "false"}},
    {"debug.sf.latch_unsignaled", {"1", "1", "0"}},
    {"debug.sf.disable_backpressure", {"1", "1", "0"}},
    {"debug.hwui.texture_cache_size", {"256", "192", "128"}},
    {"debug.hwui.layer_cache_size", {"96", "72", "40"}},
    {"debug.hwui.path_cache_size", {"32", "24", "12"}},
    {"debug.hwui.fbo_cache_size", {"24", "16", "6"}},
    {"debug.hwui.drop_shadow_cache_size", {"8", "6", "3"}},
    {"debug.hwui.buffer_cache_size", {"12", "8", "4"}},
    {"debug.hwui.patch_cache_size", {"768", "512", "192"}},
    {"debug.hwui.shape_cache_size", {"4", "3", "1"}},
    {"hwui.render_dirty_regions", {"false", "true", "false"}},
    {"hwui.force_dark", {"false", "true", "false"}},
    {"debug.hwui.r_buffer_cache_size", {"16", "12", "6"}},
    {"debug.hwui.text_small_cache_width", {"2048", "1536", "768"}},
    {"debug.hwui.text_small_cache_height", {"2048", "1536", "768"}},
    {"debug.hwui.text_large_cache_width", {"3072", "2048", "1024"}},
    {"debug.hwui.text_large_cache_height", {"3072", "2048", "1024"}},
    {"debug.hwui.use_partial_updates", {"false", "true", "true"}},
    {"debug.hwui.disable_vsync", {"false", "false", "true"}},
    {"debug.hwui.profile_gpu_rendering", {"false", "false", "false"}},
}};

}  // namespace

// The profile only selects a column; no row here depends on the chip.
void optimizeGraphicsSettings(TuningProfile profile) { applyProperties(graphicsProperties, profile); }

}  // namespace thorq
