/*
 * Parses the words of a measure command in one pass, left to right, and stops at the first error.
 * An option with a value consumes the next word, and a word that is no option is taken as a
 * profile name. Nothing here touches the phone. The options are of use only when the error is
 * empty, since they may be half filled otherwise.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>

namespace quarry {
namespace {

// One numeric option, with the member it sets and the inclusive range it accepts. A new
// whole-number option needs only a row in the table below and its member.
struct Bound {
    const char* option;
    int MeasureOptions::*field;
    int low, high;
};

constexpr Bound bounds[] = {
    {"--rounds", &MeasureOptions::rounds, 2, 20},
    {"--window", &MeasureOptions::windowSeconds, 5, 3600},
    {"--settle", &MeasureOptions::settleSeconds, 0, 600},
};

// Cut to 64 bytes, so a very long word cannot swell the error line.
std::string quoted(const std::string& word) { return "'" + word.substr(0, 64) + "'"; }

}  // namespace

bool isPackageName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    int segments = 0;
    std::size_t start = 0;
    // The <= lets a trailing dot be caught: for "com." the second pass starts at 4, the size, and
    // finds an empty segment. Without a trailing dot, start ends one past the size and the loop
    // stops.
    while (start <= name.size()) {
        std::size_t dot = std::min(name.find('.', start), name.size());
        std::string_view segment(name.data() + start, dot - start);
        if (segment.empty()) return false;
        char first = segment.front();
        if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
        for (char c : segment) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
        }
        ++segments;
        start = dot + 1;
    }
    return segments >= 2;
}

ParsedMeasure parseMeasureOptions(const std::vector<std::string>& words) {
    ParsedMeasure parsed;
    MeasureOptions& options = parsed.options;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--json") {
            options.json = true;
            continue;
        }
        const Bound* bound = nullptr;
        for (const Bound& candidate : bounds) {
            if (word == candidate.option) bound = &candidate;
        }
        if (bound != nullptr || word == "--app") {
            if (i + 1 == words.size()) {
                parsed.error = word + " needs a value";
                return parsed;
            }
            // The next word is the value even if it begins with a dash, so "--rounds -3" is
            // refused for its range and not as an unknown option.
            const std::string& value = words[++i];
            if (word == "--app") {
                if (!isPackageName(value)) {
                    parsed.error = "--app takes a package name (com.example.game), not " + quoted(value);
                    return parsed;
                }
                options.app = value;
                continue;
            }
            int number = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The end check refuses trailing text: "30s" parses as 30 but stops at the "s". A
            // number too large for int comes back as an error from from_chars.
            if (error != std::errc() || end != value.data() + value.size() || number < bound->low ||
                number > bound->high) {
                parsed.error = word + " takes a whole number from " + std::to_string(bound->low) + " to " +
                               std::to_string(bound->high) + ", not " + quoted(value);
                return parsed;
            }
            // A repeated option overwrites the earlier value.
            options.*(bound->field) = number;
            continue;
        }
        if (word.starts_with("-")) {
            parsed.error = "measure: unknown option " + quoted(word);
            return parsed;
        }
        if (std::find(options.profiles.begin(), options.profiles.end(), word) != options.profiles.end()) {
            parsed.error = "measure names " + quoted(word) + " twice: each profile is measured once a round";
            return parsed;
        }
        options.profiles.push_back(word);
    }
    // Can be checked only after the last word, as profiles and options may be mixed in any order.
    if (options.profiles.size() < 2)
        parsed.error = "measure compares two or more profiles (quarry measure game efficiency)";
    return parsed;
}

}  // namespace quarry
