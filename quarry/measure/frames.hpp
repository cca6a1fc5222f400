#pragma once
// Android's own frame statistics, read from its dumps at a window's start
// and end: SurfaceFlinger's TimeStats (every layer, SurfaceView games too)
// and the HWUI renderer's gfxinfo (views-based apps).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarry {

enum class FrameSource { TimeStats, Gfxinfo };

struct FrameStats {
    FrameSource source = FrameSource::TimeStats;
    std::int64_t frames = 0;
    std::optional<double> jankyPercent;                // gfxinfo's janky frames; TimeStats' dropped ones
    std::optional<double> p50Ms, p90Ms, p95Ms, p99Ms;  // frame times
    std::optional<double> averageFps;                  // TimeStats only
};

const char* frameSourceName(FrameSource source);

// `dumpsys SurfaceFlinger --timestats -dump` (TimeStatsHelper's toString):
// the layers of `package` taken together, their present-to-present
// histograms merged for the frame times. nullopt where no layer of the
// package drew a frame.
std::optional<FrameStats> parseTimeStats(std::string_view dump, std::string_view package);

// `dumpsys gfxinfo PACKAGE` (HWUI's ProfileData::dump): the process's own
// figures, the first block of the dump. nullopt where it rendered none.
std::optional<FrameStats> parseGfxinfo(std::string_view dump);

}  // namespace quarry
