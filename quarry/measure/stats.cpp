/*
 * Turns the entries of an accounting record into one row per profile and screen state, then prints
 * those rows as text or JSON. summarize() walks neighbouring entries as pairs, adds each usable
 * pair's time and drops to a running total, and divides only at the end, so a long interval weighs
 * more than a short one. Charge, capacity and temperature keep separate hours, since a reading may
 * lack one of them. Both printers take the finished Stats and share the same rule for decimals.
 */
#include "stats.hpp"

#include "quarry/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace quarry {
namespace {

// Running totals for one profile and screen state. Each average has its own divisor (drainHours,
// capacityHours, tempHours), so an interval that lacks a reading leaves that average alone instead
// of counting as zero. tempMax stays empty until a first temperature comes, which keeps a maximum
// below 0 °C right.
struct Sums {
    double hours = 0, drainHours = 0, drainedMah = 0, capacityHours = 0, capacityDrop = 0;
    double tempWeighted = 0, tempHours = 0;
    std::optional<double> tempMax;
    std::size_t intervals = 0;
};

std::string screenWord(const std::optional<bool>& on) { return on ? (*on ? "on" : "off") : "unknown"; }

// A figure keeps one decimal, or two below ten.
int places(double value) { return std::fabs(value) < 10 ? 2 : 1; }

std::string decimal(double value) {
    // The decimals are chosen before rounding: 9.996 is below ten and prints as 10.00, while 10
    // prints as 10.0.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places(value), value);
    return text;
}

void figure(Json& json, const std::optional<double>& value) {
    if (value) {
        json.real(*value, places(*value));
    } else {
        json.null();
    }
}

}  // namespace

Stats summarize(const Record& record) {
    Stats stats;
    // Damaged lines are counted in here, and both printers subtract them again to show the
    // readings used.
    stats.lines = record.entries.size() + record.damaged;
    stats.damaged = record.damaged;
    // Screen order: on, off, unknown.
    auto screenRank = [](const std::optional<bool>& on) { return on ? (*on ? 0 : 1) : 2; };
    using Groups = std::map<std::tuple<std::string, int>, std::pair<std::optional<bool>, Sums>>;
    // The map's order becomes the order of the rows: by profile name, then by screen rank. The
    // optional is kept beside the Sums because the key holds only its rank.
    Groups groups;
    // Readings come in runs of one profile and screen: the last group is
    // looked up once per run, not once per interval.
    Groups::iterator last = groups.end();
    // Written as i + 1 < size because size() is unsigned: size() - 1 would wrap around on an empty
    // record. Fewer than two entries make no row.
    for (std::size_t i = 0; i + 1 < record.entries.size(); ++i) {
        const RecordEntry &a = record.entries[i], &b = record.entries[i + 1];
        std::int64_t seconds = b.time - a.time;
        // Equal times are dropped as well, so hours is above zero for each interval that counts. A
        // gap of exactly the limit still counts.
        if (seconds <= 0 || seconds > longestRecordGapSeconds || a.charging || b.charging) continue;
        double hours = static_cast<double>(seconds) / 3600.0;
        // end() means no group was made yet and must be tested first, as it cannot be
        // dereferenced. Inserting into a std::map leaves its iterators valid, so last may be kept
        // from one turn to the next.
        if (last == groups.end() || std::get<0>(last->first) != a.profile ||
            std::get<1>(last->first) != screenRank(a.screenOn))
            last = groups.try_emplace({a.profile, screenRank(a.screenOn)}).first;
        auto& [screen, sums] = last->second;
        screen = a.screenOn;
        sums.hours += hours;
        ++sums.intervals;
        // A counter that rose is not drain, so the interval adds neither hours nor charge here;
        // one that stood still adds hours with no drain. From 3,000,000 to 2,900,000 µAh in half
        // an hour adds 100 mAh and 0.5 h, which alone gives 200 mA.
        if (a.chargeCounterUah && b.chargeCounterUah && *b.chargeCounterUah <= *a.chargeCounterUah) {
            sums.drainHours += hours;
            sums.drainedMah += static_cast<double>(*a.chargeCounterUah - *b.chargeCounterUah) / 1000.0;
        }
        if (a.capacity && b.capacity && *b.capacity <= *a.capacity) {
            sums.capacityHours += hours;
            sums.capacityDrop += *a.capacity - *b.capacity;
        }
        // The first reading's temperature stands for the whole interval, weighted by its length:
        // 30 °C for 1 h and 36 °C for 0.5 h give a mean of 32 °C.
        if (a.tempTenths) {
            double celsius = *a.tempTenths / 10.0;
            sums.tempWeighted += celsius * hours;
            sums.tempHours += hours;
            sums.tempMax = std::max(sums.tempMax.value_or(celsius), celsius);
        }
        // The second reading can raise the maximum but does not enter the mean, so a row may have
        // a maximum and no mean.
        if (b.tempTenths) sums.tempMax = std::max(sums.tempMax.value_or(*b.tempTenths / 10.0), *b.tempTenths / 10.0);
    }
    for (const auto& [key, value] : groups) {
        const auto& [screen, sums] = value;
        StatsRow row;
        row.profile = std::get<0>(key);
        row.screenOn = screen;
        row.hours = sums.hours;
        row.intervals = sums.intervals;
        row.drainHours = sums.drainHours;
        // The divisor is above zero once one interval qualified, so a counter that never moved
        // gives 0 mA, not an empty figure.
        if (sums.drainHours > 0) row.drainMa = sums.drainedMah / sums.drainHours;
        if (sums.capacityHours > 0) row.percentPerHour = sums.capacityDrop / sums.capacityHours;
        if (sums.tempHours > 0) row.tempMeanC = sums.tempWeighted / sums.tempHours;
        row.tempMaxC = sums.tempMax;
        stats.rows.push_back(std::move(row));
    }
    return stats;
}

std::string statsText(const Stats& stats) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "Drain on battery, from %zu readings", stats.lines - stats.damaged);
    out += line;
    if (stats.damaged > 0) {
        std::snprintf(line, sizeof line, " (%zu damaged, skipped)", stats.damaged);
        out += line;
    }
    out += ":\n";
    if (stats.rows.empty()) return out + "  nothing yet: two readings on battery make the first figure\n";
    for (const StatsRow& row : stats.rows) {
        std::string drain = row.drainMa ? decimal(*row.drainMa) + " mA" : "mA not measured";
        std::string percent = row.percentPerHour ? decimal(*row.percentPerHour) + " %/h" : "%/h not measured";
        // Testing the mean alone is enough to read the maximum: summarize() sets tempMax in the
        // same step that adds to tempHours.
        std::string temp = row.tempMeanC ? decimal(*row.tempMeanC) + " °C (max " + decimal(*row.tempMaxC) + ")"
                                         : "temperature not measured";
        // The widths pad but do not cut, so a profile name longer than 12 bytes shifts the rest of
        // its row.
        std::snprintf(line, sizeof line, "  %-12s screen %-7s %s, %s, %s; over %s h, %zu intervals\n",
                      row.profile.c_str(), screenWord(row.screenOn).c_str(), drain.c_str(), percent.c_str(),
                      temp.c_str(), decimal(row.hours).c_str(), row.intervals);
        out += line;
    }
    return out;
}

// Unlike the text, this gives drain_hours, and the maximum temperature even where there is no
// mean. Figures that were not measured become null, so each row has the same keys.
std::string statsJson(const Stats& stats) {
    Json json;
    json.beginObject().key("readings").number(static_cast<std::int64_t>(stats.lines - stats.damaged));
    json.key("damaged").number(static_cast<std::int64_t>(stats.damaged)).key("rows").beginArray();
    for (const StatsRow& row : stats.rows) {
        json.beginObject().key("profile").string(row.profile).key("screen").string(screenWord(row.screenOn));
        json.key("hours")
            .real(row.hours, places(row.hours))
            .key("intervals")
            .number(static_cast<std::int64_t>(row.intervals));
        json.key("drain_ma");
        figure(json, row.drainMa);
        json.key("drain_hours").real(row.drainHours, places(row.drainHours)).key("percent_per_hour");
        figure(json, row.percentPerHour);
        json.key("battery_temp_c").beginObject().key("mean");
        figure(json, row.tempMeanC);
        json.key("max");
        figure(json, row.tempMaxC);
        json.endObject().endObject();
    }
    json.endArray().endObject();
    return json.text() + "\n";
}

}  // namespace quarry
