/*
 * Turns a measure's windows into figures per profile and per pair of profiles, renders them as
 * text and as one JSON object, and keeps those objects as files that can be listed and read back.
 * Both renderings share one path: perRound lays a figure out by round, the statistics functions
 * make intervals of it, and verdicts() compares the pairs; runJson then embeds what runText
 * returns. saveRun writes the new file before it prunes, and finds the oldest through the sorted
 * IDs of listRuns. Reading back searches for literal key text instead of parsing JSON in general,
 * so runJson and parseKeptRun have to change together.
 */
#include "report.hpp"

#include "platform/replace.hpp"
#include "quarry/files.hpp"
#include "quarry/json.hpp"
#include "quarry/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {
namespace {

// Marks a round without a usable value. The vectors keep one slot per round, so the gap has to
// stay in place; the statistics functions drop it by testing for finite values.
constexpr double notMeasured = std::numeric_limits<double>::quiet_NaN();

// These accessors share the one signature perRound takes, so power and frame figures go through
// the same code. A window without frames gives nullopt, which perRound leaves as NaN.
std::optional<double> powerOf(const WindowResult& window) { return window.powerMw; }
std::optional<double> p50Of(const WindowResult& w) { return w.frames ? w.frames->p50Ms : std::nullopt; }
std::optional<double> p90Of(const WindowResult& w) { return w.frames ? w.frames->p90Ms : std::nullopt; }
std::optional<double> p95Of(const WindowResult& w) { return w.frames ? w.frames->p95Ms : std::nullopt; }
std::optional<double> p99Of(const WindowResult& w) { return w.frames ? w.frames->p99Ms : std::nullopt; }
std::optional<double> jankOf(const WindowResult& w) { return w.frames ? w.frames->jankyPercent : std::nullopt; }

// Ties a JSON key to the accessor that yields its figure. PairVerdict keeps pointers to these
// entries, so they have to outlive every verdict; the namespace-scope array below sees to that.
struct FrameFigure {
    const char* key;   // in the JSON
    const char* name;  // in words
    std::optional<double> (*of)(const WindowResult&);
    const char* unit;
};
// The order here is the order of the keys in the JSON. verdicts() finds the 99th percentile by the
// text of its key, so renaming "p99_ms" here alone would drop the frame part from the verdict
// lines.
constexpr FrameFigure frameFigures[] = {
    {"p50_ms", "50th percentile frame", p50Of, "ms"}, {"p90_ms", "90th percentile frame", p90Of, "ms"},
    {"p95_ms", "95th percentile frame", p95Of, "ms"}, {"p99_ms", "99th percentile frame", p99Of, "ms"},
    {"janky_percent", "janky frames", jankOf, "%"},
};

// The one test of whether a window enters the figures. perRound, meanAndMax and powerResolution
// all apply it, so that means, maxima and margins rest on the same windows.
bool counts(const WindowResult& window) { return window.disturbed.empty() && !window.interrupted; }

std::string number(double value, int decimals = 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The mean and max of a figure over the counted windows of a profile.
std::pair<std::optional<double>, std::optional<double>> meanAndMax(const MeasureRun& run, const std::string& profile,
                                                                   std::optional<double> WindowResult::*mean,
                                                                   std::optional<double> WindowResult::*max) {
    double sum = 0;
    int count = 0;
    // Kept apart from the mean: a window may give one and not the other, and a maximum is returned
    // even where no mean could be formed.
    std::optional<double> highest;
    for (const WindowResult& window : run.windows) {
        if (window.profile != profile || !counts(window)) continue;
        if (window.*mean) {
            sum += *(window.*mean);
            ++count;
        }
        // Seeded with the window's own value rather than 0, so that a maximum below zero degrees
        // is kept.
        if (window.*max) highest = std::max(highest.value_or(*(window.*max)), *(window.*max));
    }
    if (count == 0) return {std::nullopt, highest};
    return {sum / count, highest};
}

// `any` is separate from interval.known because a single round gives a mean but no interval: one
// round at 412 mW has its mean written and null for low and high. Without `any`, the default mean
// of 0 would pass for a measured zero.
void intervalJson(Json& json, const Interval& interval, bool any) {
    json.beginObject().key("mean");
    if (any) {
        json.real(interval.mean, 1);
    } else {
        json.null();
    }
    json.key("low");
    interval.known ? json.real(interval.low, 1) : json.null();
    json.key("high");
    interval.known ? json.real(interval.high, 1) : json.null();
    json.endObject();
}

// Tells a true mean of 0 from the 0 that meanInterval returns for no values; false for an empty
// vector too.
bool anyFinite(const std::vector<double>& values) {
    return std::any_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
}

// The rounds that really gave a value, which can be fewer than roundsDone.
std::size_t finiteCount(const std::vector<double>& values) {
    return static_cast<std::size_t>(
        std::count_if(values.begin(), values.end(), [](double value) { return std::isfinite(value); }));
}

void optionalJson(Json& json, const std::optional<double>& value, int decimals) {
    if (value) {
        json.real(*value, decimals);
    } else {
        json.null();
    }
}

// The largest counter step behind a profile's figure in any counted round,
// or behind a pair's difference (both windows' steps).
double powerResolution(const MeasureRun& run, const std::string& a, const std::string& b = "") {
    double largest = 0;
    for (int round = 1; round <= run.roundsDone; ++round) {
        // The steps of one round are added because a difference carries the uncertainty of both
        // its windows. With steps of 3 and 5 mW in round 1 and 4 and 2 in round 2, the sums are 8
        // and 6, and 8 is returned.
        double sum = 0;
        for (const WindowResult& window : run.windows) {
            if (window.round == round && counts(window) && (window.profile == a || window.profile == b))
                sum += window.powerResolutionMw;
        }
        largest = std::max(largest, sum);
    }
    return largest;
}

// The margin is added after the spread is computed, so rounds that agree closely still can't claim
// more precision than the counter has. With a single round the interval stays unknown and
// widened() leaves it alone.
Interval powerInterval(const MeasureRun& run, const std::string& profile) {
    return widened(meanInterval(perRound(run, profile, powerOf)), powerResolution(run, profile));
}

// `power` and the intervals in `frames` are b minus a. `frames` holds just the figures for which
// both profiles have at least one value.
struct PairVerdict {
    std::string a, b;
    Interval power;
    std::string line;
    std::vector<std::pair<const FrameFigure*, Interval>> frames;
};

std::vector<PairVerdict> verdicts(const MeasureRun& run) {
    std::vector<PairVerdict> out;
    const std::vector<std::string>& names = run.options.profiles;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Starting at i + 1 takes each pair once and no profile against itself: A, B, C give A-B,
        // A-C and B-C, and a single profile gives no verdict.
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            PairVerdict verdict{names[i], names[j], {}, {}, {}};
            // The argument order sets the sign that powerVerdict and bMore rely on: a positive
            // mean says that the second profile draws more.
            verdict.power = widened(pairedDifference(perRound(run, names[i], powerOf), perRound(run, names[j], powerOf)),
                                    powerResolution(run, names[i], names[j]));
            verdict.line = powerVerdict(names[i], names[j], verdict.power, static_cast<std::size_t>(run.roundsDone));
            bool bMore = differenceMeasured(verdict.power) && verdict.power.mean > 0;
            // False where the power interval is unknown or holds zero; the line then names neither
            // profile as the one drawing more.
            bool ordered = differenceMeasured(verdict.power);
            for (const FrameFigure& figure : frameFigures) {
                std::vector<double> a = perRound(run, names[i], figure.of), b = perRound(run, names[j], figure.of);
                // Skipping leaves the key out of the pair's JSON object, where the per-profile
                // object writes nulls instead.
                if (!anyFinite(a) || !anyFinite(b)) continue;
                Interval difference = pairedDifference(a, b);
                verdict.frames.emplace_back(&figure, difference);
                // Placed after emplace_back so that all comparable figures reach the JSON, while
                // the text line takes the 99th percentile alone.
                if (std::string(figure.key) != "p99_ms") continue;
                if (!differenceMeasured(difference)) {
                    verdict.line += "; 99th percentile frame: no difference measured";
                    continue;
                }
                // Each mean covers all of its own profile's finite rounds, not just the shared
                // ones, so where the profiles miss different rounds the two printed values need
                // not differ by exactly the paired mean.
                Interval ma = meanInterval(a), mb = meanInterval(b);
                // From the profile the power part compares against to its subject.
                const Interval& from = ordered && bMore ? ma : (ordered ? mb : ma);
                // The order follows the sentence that powerVerdict wrote: after "game draws 410 ±
                // 60 mW more than efficiency", a pair 14 → 9 ms gives efficiency's 14 first and
                // game's 9 second, whichever of them was listed first.
                const Interval& to = ordered && bMore ? mb : (ordered ? ma : mb);
                verdict.line += "; 99th percentile frame " + number(from.mean) + " → " + number(to.mean) + " ms";
                // With no power order the line has no subject to read the arrow from, so the names
                // are spelled out.
                if (!ordered) verdict.line += " (" + names[i] + " → " + names[j] + ")";
            }
            out.push_back(std::move(verdict));
        }
    }
    return out;
}

// The first window with frames decides, even a disturbed one. An empty result makes runText leave
// the source out of its heading.
std::string frameSource(const MeasureRun& run) {
    for (const WindowResult& window : run.windows)
        if (window.frames) return frameSourceName(window.frames->source);
    return "";
}

// `at` has to stand on the opening quote; after a complete string it is one past the closing one.
// Text that ends early gives what was decoded so far.
std::string decodeJsonString(std::string_view text, std::size_t& at) {
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        char c = text[at];
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps onto the escaped character, so that the loop's own test can't take an escaped
        // quote for the end of the string.
        if (++at >= text.size()) break;
        switch (text[at]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned code = 0;
                // Four digits must follow within the text; otherwise decoding stops and the part
                // before the escape is returned.
                if (at + 4 >= text.size() ||
                    std::sscanf(std::string(text.substr(at + 1, 4)).c_str(), "%4x", &code) != 1)
                    return out;
                at += 4;
                // The writer escapes control bytes and Latin-1 only.
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            // An escaped quote, backslash or slash stands for itself.
            default: out += text[at];
        }
    }
    ++at;
    return out;
}

}  // namespace

// The result has roundsDone slots whatever the windows hold, and round r sits at index r - 1;
// pairedDifference depends on this to match two profiles by index.
std::vector<double> perRound(const MeasureRun& run, const std::string& profile,
                             std::optional<double> (*figure)(const WindowResult&)) {
    std::vector<double> values(static_cast<std::size_t>(run.roundsDone), notMeasured);
    for (const WindowResult& window : run.windows) {
        // The range test guards the index below and also drops windows of a round beyond
        // roundsDone, such as one begun but not completed.
        if (window.profile != profile || window.round < 1 || window.round > run.roundsDone || !counts(window)) continue;
        if (std::optional<double> value = figure(window)) values[static_cast<std::size_t>(window.round - 1)] = *value;
    }
    return values;
}

std::string runText(const MeasureRun& run) {
    std::string out = "Measured " + std::to_string(run.roundsDone) + " of " + std::to_string(run.options.rounds) +
                      " rounds, " + std::to_string(run.options.windowSeconds) + " s a window";
    if (std::string source = frameSource(run); !source.empty()) out += ", frames from " + source;
    out += ":\n";
    for (const std::string& name : run.options.profiles) {
        std::vector<double> power = perRound(run, name, powerOf);
        Interval interval = powerInterval(run, name);
        std::string line = "  " + name + ": ";
        // Tested on the values, as interval.mean is 0 both for no values and for a real zero.
        if (!anyFinite(power)) {
            line += "power not measured";
        } else {
            line += number(interval.mean);
            // The interval is symmetric about its mean, so half its width is the ± figure: 380 to
            // 440 prints as "410 ± 30". One round alone prints just the mean.
            if (interval.known) line += " ± " + number((interval.high - interval.low) / 2);
            line += " mW over " + std::to_string(finiteCount(power)) + " rounds";
        }
        auto [temp, tempMax] = meanAndMax(run, name, &WindowResult::batteryTempMeanC, &WindowResult::batteryTempMaxC);
        if (temp) line += "; battery " + number(*temp, 1) + " °C (max " + number(*tempMax, 1) + ")";
        auto [zone, zoneMax] = meanAndMax(run, name, &WindowResult::zoneMeanC, &WindowResult::zoneMaxC);
        if (zone) line += "; hottest zone " + number(*zone, 1) + " °C (max " + number(*zoneMax, 1) + ")";
        std::vector<double> p99 = perRound(run, name, p99Of);
        if (anyFinite(p99)) line += "; 99th percentile frame " + number(meanInterval(p99).mean) + " ms";
        out += line + "\n";
    }
    for (const PairVerdict& verdict : verdicts(run)) out += verdict.line + "\n";
    // Names the windows that were left out, so that a round count below the number of rounds done
    // can be explained. An interrupted window that was not disturbed is not listed.
    for (const WindowResult& window : run.windows) {
        if (window.disturbed.empty()) continue;
        std::string what;
        for (const std::string& item : window.disturbed) what += (what.empty() ? "" : ", ") + item;
        out += "round " + std::to_string(window.round) + ", " + window.profile + ": disturbed (" + what +
               " changed), left out of the verdicts\n";
    }
    for (const std::string& item : run.notMeasured) out += "not measured: " + item + "\n";
    if (run.ended == "charger") out += "A charger came online: the measure ended after the rounds above\n";
    if (run.ended == "interrupted") out += "Interrupted: the rounds above are kept\n";
    return out;
}

// The key order is part of the file format: parseKeptRun expects "id" and "time" first, and takes
// the first "ended", the first "profiles" and the last "text".
std::string runJson(const MeasureRun& run) {
    Json json;
    json.beginObject().key("id").string(run.id).key("time").number(run.time);
    json.key("rounds").number(run.options.rounds).key("rounds_done").number(run.roundsDone);
    json.key("window_s").number(run.options.windowSeconds).key("settle_s").number(run.options.settleSeconds);
    json.key("app").stringOrNull(run.options.app).key("frames_source").stringOrNull(frameSource(run));
    json.key("ended").string(run.ended).key("profiles").beginArray();
    for (const std::string& name : run.options.profiles) {
        std::vector<double> power = perRound(run, name, powerOf);
        json.beginObject().key("name").string(name);
        // Counts the rounds with a power value for this profile, unlike the run's own "rounds",
        // which is the number asked for.
        json.key("rounds").number(static_cast<std::int64_t>(finiteCount(power))).key("power_mw");
        intervalJson(json, powerInterval(run, name), anyFinite(power));
        auto [temp, tempMax] = meanAndMax(run, name, &WindowResult::batteryTempMeanC, &WindowResult::batteryTempMaxC);
        json.key("battery_temp_c").beginObject().key("mean");
        optionalJson(json, temp, 1);
        json.key("max");
        optionalJson(json, tempMax, 1);
        json.endObject();
        auto [zone, zoneMax] = meanAndMax(run, name, &WindowResult::zoneMeanC, &WindowResult::zoneMaxC);
        json.key("zone_temp_c").beginObject().key("mean");
        optionalJson(json, zone, 1);
        json.key("max");
        optionalJson(json, zoneMax, 1);
        json.endObject().key("frames");
        // Null where neither the 99th percentile nor the janky share was measured; otherwise all
        // keys of frameFigures are written, with null for those that have no value.
        if (!anyFinite(perRound(run, name, p99Of)) && !anyFinite(perRound(run, name, jankOf))) {
            json.null();
        } else {
            json.beginObject();
            for (const FrameFigure& figure : frameFigures) {
                std::vector<double> values = perRound(run, name, figure.of);
                json.key(figure.key);
                intervalJson(json, meanInterval(values), anyFinite(values));
            }
            json.endObject();
        }
        json.endObject();
    }
    json.endArray().key("verdicts").beginArray();
    for (const PairVerdict& verdict : verdicts(run)) {
        json.beginObject().key("a").string(verdict.a).key("b").string(verdict.b).key("difference_mw");
        // Passing `known` as `any` makes the mean null as well when the profiles share fewer than
        // two usable rounds; a profile's own mean is still written from one.
        intervalJson(json, verdict.power, verdict.power.known);
        json.key("measured").boolean(differenceMeasured(verdict.power)).key("frames").beginObject();
        for (const auto& [figure, difference] : verdict.frames) {
            json.key(figure->key);
            intervalJson(json, difference, difference.known);
        }
        json.endObject().key("text").string(verdict.line).endObject();
    }
    json.endArray().key("windows").beginArray();
    // Disturbed windows are written too, with what disturbed them, although the figures above
    // leave them out.
    for (const WindowResult& window : run.windows) {
        json.beginObject().key("round").number(window.round).key("profile").string(window.profile);
        json.key("power_mw");
        optionalJson(json, window.powerMw, 1);
        json.key("power_from").stringOrNull(window.powerFrom).key("battery_temp_c");
        optionalJson(json, window.batteryTempMeanC, 1);
        // What the window cost quarry itself, so its own load can be judged.
        json.key("own_cpu_ms").real(window.cpuSeconds * 1e3, 1).key("window_s").real(window.windowSeconds, 3);
        json.key("cpu_mhz").beginObject();
        for (const auto& [policy, mhz] : window.cpuMhz) json.key(policy).real(mhz, 0);
        json.endObject().key("disturbed").beginArray();
        for (const std::string& item : window.disturbed) json.string(item);
        json.endArray().endObject();
    }
    json.endArray().key("not_measured").beginArray();
    for (const std::string& item : run.notMeasured) json.string(item);
    // Has to remain the last key: each verdict carries a "text" of its own, and the reader tells
    // the run's text apart by searching from the end.
    json.endArray().key("text").string(runText(run)).endObject();
    return json.text();
}

// UTC with fixed-width fields makes the IDs sort by time as plain strings; time 0 gives
// "19700101-000000". Two starts within the same second give the same ID.
std::string runId(std::int64_t time) {
    std::time_t seconds = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char id[32];
    std::strftime(id, sizeof id, "%Y%m%d-%H%M%S", &utc);
    return id;
}

// Accepts the 15 characters of runId and up to 9 more digits or dashes, as in "19700101-000000-2".
// No slash or dot can pass, so an accepted ID names a file directly in the measure directory.
bool isRunId(const std::string& id) {
    // The length is tested first, which keeps id[8] in range.
    if (id.size() < 15 || id.size() > 24 || id[8] != '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8) continue;
        if (!(id[i] >= '0' && id[i] <= '9') && !(i >= 15 && id[i] == '-')) return false;
    }
    return true;
}

// Pruning comes after the write, so a failed save removes nothing. The new run and damaged ones
// count towards keptRuns as well.
bool saveRun(const MeasureRun& run) {
    if (!ensureDirectory(homeDirectory, 0755) || !ensureDirectory(measureDirectory, 0700)) return false;
    std::string path = std::string(measureDirectory) + "/" + run.id + ".json";
    std::string text = runJson(run) + "\n";
    if (!platform::replaceWhole(path.c_str(), text.data(), text.size(), 0600)) return false;
    std::vector<KeptRun> runs = listRuns();
    // The size test stands before the unsigned subtraction, which would wrap with fewer than 32
    // runs. With 35 runs the first three, the oldest, are removed; a failed unlink doesn't fail
    // the save, and the next save tries again.
    for (std::size_t i = 0; runs.size() > keptRuns && i < runs.size() - keptRuns; ++i)
        unlink((std::string(measureDirectory) + "/" + runs[i].id + ".json").c_str());
    return true;
}

KeptRun parseKeptRun(const std::string& id, const std::string& bytes) {
    KeptRun run;
    run.id = id;
    // Cleared at the very end only, so each early return reports damage along with whatever was
    // read up to there.
    run.damaged = true;
    std::string head = "{\"id\":\"" + id + "\",\"time\":";
    // The file must name the ID it is stored under and hold one line feed, at its very end; a file
    // cut short fails this.
    if (!bytes.starts_with(head) || !bytes.ends_with("}\n") || bytes.find('\n') != bytes.size() - 1) return run;
    run.json = bytes.substr(0, bytes.size() - 1);
    std::size_t at = head.size();
    std::size_t end = run.json.find(',', at);
    if (end == std::string::npos || std::sscanf(run.json.substr(at, end - at).c_str(), "%" SCNd64, &run.time) != 1)
        return run;
    std::size_t ended = run.json.find("\"ended\":\"");
    std::size_t profiles = run.json.find("\"profiles\":[");
    // Searched from the end to pass over the verdicts' own "text" keys.
    std::size_t text = run.json.rfind(",\"text\":\"");
    if (ended == std::string::npos || profiles == std::string::npos || text == std::string::npos) return run;
    // The key with its colon is 8 characters long, so this is the opening quote decodeJsonString
    // needs; the same holds for the two other offsets of 8 below.
    std::size_t quote = ended + 8;
    run.ended = decodeJsonString(run.json, quote);
    // Profile names are only a-z, 0-9, _ and -: no escape can hide this shape.
    for (std::size_t name = run.json.find("{\"name\":\"", profiles); name != std::string::npos && name < text;
         name = run.json.find("{\"name\":\"", name + 1)) {
        std::size_t open = name + 8;
        run.profiles.push_back(decodeJsonString(run.json, open));
    }
    std::size_t textQuote = text + 8;
    run.text = decodeJsonString(run.json, textQuote);
    // A run that names no profile is taken as damaged even if all else could be read.
    run.damaged = run.profiles.empty();
    return run;
}

// Expects an ID that isRunId accepts, since it becomes part of the path. An absent file comes back
// as a damaged run rather than as an error.
KeptRun readRun(const std::string& id) {
    std::string path = std::string(measureDirectory) + "/" + id + ".json";
    FileText file = readText(path.c_str(), 4 << 20);
    if (!file.present) {
        KeptRun run;
        run.id = id;
        run.damaged = true;
        return run;
    }
    return parseKeptRun(id, file.text);
}

// A directory that can't be opened gives an empty list. Damaged runs stay in the list, flagged.
std::vector<KeptRun> listRuns() {
    std::vector<std::string> ids;
    if (DIR* dir = opendir(measureDirectory)) {
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (!name.ends_with(".json")) continue;
            std::string id = name.substr(0, name.size() - 5);
            // Passes over other files kept in the directory.
            if (isRunId(id)) ids.push_back(id);
        }
        closedir(dir);
    }
    // readdir promises no order; string order is time order here, and saveRun depends on the
    // oldest coming first.
    std::sort(ids.begin(), ids.end());
    std::vector<KeptRun> runs;
    for (const std::string& id : ids) runs.push_back(readRun(id));
    return runs;
}

}  // namespace quarry
