/*
 * Turns the text of two kinds of frame dump into the same FrameStats. Both parsers walk the dump
 * line by line, and a figure that is absent or unreadable stays empty. The TimeStats parser adds
 * up all matching layers and derives percentiles and the frame rate from their merged histogram,
 * while the gfxinfo parser copies percentiles the dump already gives. Both return nullopt when no
 * frames were counted.
 */
#include "frames.hpp"

#include <charconv>
#include <map>
#include <vector>

namespace quarry {
namespace {

// The views point into the caller's text, which must outlive them. A final line feed adds no empty
// line after it.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t feed = text.find('\n');
        out.push_back(text.substr(0, feed));
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Reads the number at the front and ignores what follows it, so "3.45%)" gives 3.45. Text that
// does not start with a number, or one too large for the type, gives nullopt.
template <typename Number>
std::optional<Number> numberAt(std::string_view text) {
    text = trimmed(text);
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// "key = value" and, in older releases, "key= value".
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
    line = trimmed(line);
    if (!line.starts_with(key)) return std::nullopt;
    std::string_view rest = trimmed(line.substr(key.size()));
    if (!rest.starts_with('=')) return std::nullopt;
    return trimmed(rest.substr(1));
}

using Histogram = std::map<std::int64_t, std::int64_t>;  // milliseconds -> frames

// "0ms=0 1ms=3 ..."
void addHistogram(std::string_view line, Histogram& into) {
    while (!line.empty()) {
        std::size_t space = line.find(' ');
        std::string_view item = line.substr(0, space);
        std::size_t ms = item.find("ms=");
        if (ms != std::string_view::npos) {
            std::optional<std::int64_t> bucket = numberAt<std::int64_t>(item.substr(0, ms));
            std::optional<std::int64_t> count = numberAt<std::int64_t>(item.substr(ms + 3));
            // Adding to the bucket is what merges several layers. Empty buckets never enter the
            // map, and the bound of 2^40 keeps a single absurd figure from bringing total *
            // percent in percentile near overflow.
            if (bucket && count && *count > 0 && *count < (std::int64_t{1} << 40)) into[*bucket] += *count;
        }
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
}

// The lowest bucket by which the asked share of frames has been seen; the map's ascending order
// makes the running sum work. With 90 frames at 16 ms and 10 at 33 ms, the 50th percentile is 16,
// and the 95th is 33, since 90 is short of 95.
std::optional<double> percentile(const Histogram& histogram, int percent) {
    std::int64_t total = 0;
    for (const auto& [bucket, count] : histogram) total += count;
    if (total == 0) return std::nullopt;
    // Adding 99 rounds up: half of 3 frames needs 2, not 1.
    std::int64_t need = (total * percent + 99) / 100, seen = 0;
    for (const auto& [bucket, count] : histogram) {
        seen += count;
        if (seen >= need) return static_cast<double>(bucket);
    }
    // Not reached for a percent up to 100, where need is at most total.
    return static_cast<double>(histogram.rbegin()->first);
}

}  // namespace

const char* frameSourceName(FrameSource source) {
    return source == FrameSource::TimeStats ? "SurfaceFlinger TimeStats" : "gfxinfo";
}

std::optional<FrameStats> parseTimeStats(std::string_view dump, std::string_view package) {
    FrameStats stats;
    stats.source = FrameSource::TimeStats;
    Histogram presents;
    std::int64_t dropped = 0;
    // sawDropped tells a dump that reports no dropped frames from one that has no such line, so
    // that jankyPercent is 0 in the first case and empty in the second.
    bool inPackage = false, readHistogram = false, sawDropped = false;
    for (std::string_view line : linesOf(dump)) {
        // The line after the histogram's heading is taken whole, before any key is looked for. The
        // flag is set only inside the package, so other layers' histograms stay out.
        if (readHistogram) {
            addHistogram(trimmed(line), presents);
            readHistogram = false;
            continue;
        }
        // Each layer's block starts with its name; its package follows.
        if (valueOf(line, "layerName")) inPackage = false;
        // A layer with no packageName line counts for nothing, since inPackage was cleared at its
        // name.
        if (std::optional<std::string_view> name = valueOf(line, "packageName")) inPackage = *name == package;
        if (!inPackage) continue;
        if (std::optional<std::string_view> total = valueOf(line, "totalFrames")) {
            if (std::optional<std::int64_t> frames = numberAt<std::int64_t>(*total); frames && *frames > 0)
                stats.frames += *frames;
        } else if (std::optional<std::string_view> late = valueOf(line, "droppedFrames")) {
            if (std::optional<std::int64_t> frames = numberAt<std::int64_t>(*late); frames && *frames >= 0) {
                dropped += *frames;
                sawDropped = true;
            }
        } else if (trimmed(line) == "present2present histogram is as below:") {
            readHistogram = true;
        }
    }
    if (stats.frames == 0) return std::nullopt;
    // The share is of totalFrames over all the package's layers: 6 dropped against 300 frames
    // gives 2.0.
    if (sawDropped) stats.jankyPercent = 100.0 * static_cast<double>(dropped) / static_cast<double>(stats.frames);
    stats.p50Ms = percentile(presents, 50);
    stats.p90Ms = percentile(presents, 90);
    stats.p95Ms = percentile(presents, 95);
    stats.p99Ms = percentile(presents, 99);
    std::int64_t count = 0, sum = 0;
    for (const auto& [bucket, frames] : presents) {
        count += frames;
        sum += bucket * frames;
    }
    // Frames divided by the time they span, with each bucket's milliseconds standing for its
    // frames. 90 frames at 16 ms and 10 at 33 ms span 1770 ms, about 56.5 a second. If all are in
    // the 0 ms bucket, sum is 0 and no rate is given.
    if (count > 0 && sum > 0) stats.averageFps = 1000.0 * static_cast<double>(count) / static_cast<double>(sum);
    return stats;
}

std::optional<FrameStats> parseGfxinfo(std::string_view dump) {
    FrameStats stats;
    stats.source = FrameSource::Gfxinfo;
    bool sawTotal = false;
    for (std::string_view line : linesOf(dump)) {
        line = trimmed(line);
        // The process's figures come first; each window's own block repeats them.
        if (line.starts_with("Total frames rendered: ")) {
            if (sawTotal) break;
            sawTotal = true;
            // 23 is the length of the prefix just matched. An unreadable count becomes 0, which
            // ends in nullopt below.
            stats.frames = numberAt<std::int64_t>(line.substr(23)).value_or(0);
        } else if (!sawTotal) {
            continue;
        } else if (line.starts_with("Janky frames: ")) {
            // The percentage stands in brackets after the count: "Janky frames: 12 (3.45%)" gives
            // 3.45.
            std::size_t open = line.find('(');
            if (open != std::string_view::npos) stats.jankyPercent = numberAt<double>(line.substr(open + 1));
        } else {
            // Each prefix is paired with the field it fills, so one loop serves all four
            // percentiles.
            for (auto [prefix, into] : {std::pair{"50th percentile: ", &stats.p50Ms},
                                        {"90th percentile: ", &stats.p90Ms},
                                        {"95th percentile: ", &stats.p95Ms},
                                        {"99th percentile: ", &stats.p99Ms}}) {
                std::string_view key = prefix;
                if (line.starts_with(key)) *into = numberAt<double>(line.substr(key.size()));
            }
        }
    }
    if (stats.frames <= 0) return std::nullopt;
    return stats;
}

}  // namespace quarry
