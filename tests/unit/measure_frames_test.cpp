// Android's frame statistics as its dumps print them.
#include "quarry/measure/frames.hpp"

#include <gtest/gtest.h>

namespace {

// The shape of `dumpsys SurfaceFlinger --timestats -dump`, after
// frameworks/native services/surfaceflinger/TimeStats/timestatsproto/
// TimeStatsHelper.cpp (TimeStatsGlobal::toString, TimeStatsLayer::toString,
// Histogram::toString: "%dms=%d " per bucket). Older releases print
// "totalFrames= %d"; newer ones "totalFrames = %d" and droppedFrames.
const char* timeStats =
    "SurfaceFlinger TimeStats:\n"
    "statsStart = 1000\n"
    "statsEnd = 6000\n"
    "totalFrames = 900\n"
    "missedFrames = 4\n"
    "TimeStats for each layer is as below:\n"
    "layerName = SurfaceView[com.example.game/com.example.game.Main]#0\n"
    "packageName = com.example.game\n"
    "totalFrames = 300\n"
    "droppedFrames = 6\n"
    "averageFPS = 59.001\n"
    "present2present histogram is as below:\n"
    "0ms=0 16ms=200 17ms=70 33ms=20 50ms=10\n"
    "post2present histogram is as below:\n"
    "0ms=0 1ms=999\n"
    "layerName = com.example.game/com.example.game.Main#1\n"
    "packageName = com.example.game\n"
    "totalFrames= 100\n"
    "present2present histogram is as below:\n"
    "0ms=0 16ms=100\n"
    "layerName = StatusBar#0\n"
    "packageName = StatusBar\n"
    "totalFrames = 500\n"
    "present2present histogram is as below:\n"
    "0ms=0 1000ms=500\n";

// Two layers belong to the package, and their counts are added: 300 + 100 = 400, with
// "totalFrames=" read with or without a space before the sign. The 900 ahead of the first layer is
// the global figure and must not be added, nor may the status bar's 500.
TEST(TimeStats, TakesThePackagesLayersTogether) {
    std::optional<quarry::FrameStats> stats = quarry::parseTimeStats(timeStats, "com.example.game");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->source, quarry::FrameSource::TimeStats);
    EXPECT_EQ(stats->frames, 400);
    ASSERT_TRUE(stats->jankyPercent);
    // Six dropped frames of 400 are 1.5 percent. The second layer has no droppedFrames line and
    // adds nothing.
    EXPECT_DOUBLE_EQ(*stats->jankyPercent, 1.5);
    // 400 presents: 300 at 16 ms, 70 at 17, 20 at 33, 10 at 50.
    EXPECT_EQ(stats->p50Ms, 16);
    // Percentiles come from the summed present2present buckets, whose running totals are 300, 370,
    // 390 and 400. The 360th frame (90 %) falls in the 17 ms bucket, the 380th in 33 ms and the
    // 396th in 50 ms. The post2present histogram must stay out, as its 999 entries at 1 ms would
    // swamp the rest.
    EXPECT_EQ(stats->p90Ms, 17);
    EXPECT_EQ(stats->p95Ms, 33);
    EXPECT_EQ(stats->p99Ms, 50);
    ASSERT_TRUE(stats->averageFps);
    // Worked out from the buckets, not copied from averageFPS, which covers one layer: 400 frames
    // in 7150 ms are about 55.9 per second.
    EXPECT_NEAR(*stats->averageFps, 1000.0 * 400 / (300 * 16 + 70 * 17 + 20 * 33 + 10 * 50), 1e-9);
}

// An absent package, an empty dump and a dump with no statistics all give no result, so a caller
// never gets a FrameStats full of zeros that looks like a measurement.
TEST(TimeStats, NothingForAPackageWithoutFrames) {
    EXPECT_FALSE(quarry::parseTimeStats(timeStats, "com.example.reader"));
    EXPECT_FALSE(quarry::parseTimeStats("", "com.example.game"));
    EXPECT_FALSE(quarry::parseTimeStats("TimeStats is disabled\n", "com.example.game"));
    // A package name that is another's prefix is not that package.
    EXPECT_FALSE(quarry::parseTimeStats(timeStats, "com.example"));
}

// The shape of `dumpsys gfxinfo PACKAGE`, after frameworks/base
// libs/hwui/ProfileData.cpp (ProfileData::dump): the process's figures,
// then each window's.
const char* gfxinfo =
    "Applications Graphics Acceleration Info:\n"
    "Uptime: 1000 Realtime: 1000\n"
    "\n"
    "** Graphics info for pid 5000 [com.example.reader] **\n"
    "\n"
    "Stats since: 752958278148ns\n"
    "Total frames rendered: 820\n"
    "Janky frames: 41 (5.00%)\n"
    "Janky frames (legacy): 90 (10.98%)\n"
    "50th percentile: 8ms\n"
    "90th percentile: 13ms\n"
    "95th percentile: 17ms\n"
    "99th percentile: 34ms\n"
    "Number Missed Vsync: 3\n"
    "HISTOGRAM: 5ms=100 6ms=300\n"
    "\n"
    "Window: com.example.reader/com.example.reader.Main\n"
    "Stats since: 752958278148ns\n"
    "Total frames rendered: 10\n"
    "Janky frames: 9 (90.00%)\n"
    "50th percentile: 700ms\n";

// The window section repeats the same labels with other numbers, so the first match of each has to
// stand. If later lines overwrote earlier ones, the frames would be 10 and the median 700 ms.
TEST(Gfxinfo, TakesTheProcesssOwnFigures) {
    std::optional<quarry::FrameStats> stats = quarry::parseGfxinfo(gfxinfo);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->source, quarry::FrameSource::Gfxinfo);
    EXPECT_EQ(stats->frames, 820);
    // "Janky frames (legacy)" starts with the same words, so the label has to be matched with its
    // colon. 41 of 820 frames are 5 percent.
    EXPECT_EQ(stats->jankyPercent, 5.0) << "not the legacy count";
    EXPECT_EQ(stats->p50Ms, 8);
    EXPECT_EQ(stats->p90Ms, 13);
    EXPECT_EQ(stats->p95Ms, 17);
    EXPECT_EQ(stats->p99Ms, 34);
    // This dump states no average rate, and the field stays empty instead of being estimated.
    EXPECT_FALSE(stats->averageFps);
}

// The second input is well formed but counts zero frames, and percentages of nothing say nothing.
// In the third the count is not a number, which is refused and not taken as 0 frames measured.
TEST(Gfxinfo, NothingWhereNoFrameWasRendered) {
    EXPECT_FALSE(quarry::parseGfxinfo("No process found for: com.example.none\n"));
    EXPECT_FALSE(quarry::parseGfxinfo("Total frames rendered: 0\nJanky frames: 0 (0.00%)\n"));
    EXPECT_FALSE(quarry::parseGfxinfo("Total frames rendered: lots\n"));
}

}  // namespace
