/*
 * Turns the rules text into a list of Rule and picks the one that fits a Situation. parseRules
 * goes line by line through wordsOf and parseRule and stops at the first error with an empty list,
 * so a caller gets all the rules or none. RuleEvaluator then takes the list over: decide updates
 * the entered state of the threshold rules, then returns the first match from the top, so order in
 * the file is priority. That state carries over from one decide to the next, so the same evaluator
 * has to be kept while its rules are in force.
 */
#include "rules.hpp"

#include "custom_profile.hpp"

#include <array>
#include <cstdio>

namespace quarry {
namespace {

// Indexed by the value of thorq::TuningProfile in both directions, so the order here must match
// the enumerators.
constexpr std::array<const char*, 3> profileWords{"game", "daytoday", "efficiency"};

// The views point into `line` and hold only while its text lives; parseRule copies what it keeps
// into strings. A carriage return counts as a gap, so files with CRLF line ends parse alike.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Android's package names: letters, digits, '_' and '.', at most 255 bytes.
bool isPackageName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Digits alone, three at most, which rules out signs and overflow: with a max of 150, "150"
// passes, while "151", "-5" and "0020" do not.
std::optional<int> smallNumber(std::string_view word, int max) {
    if (word.empty() || word.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// Control bytes and quotes of a bad word would garble the one error line.
std::string shown(std::string_view word) {
    std::string out;
    for (char c : word.substr(0, 40)) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f || c == '"' || c == '\\') ? '?' : c;
    }
    if (word.size() > 40) out += "...";
    return out;
}

std::string lineError(int line, const std::string& what) { return "rules line " + std::to_string(line) + ": " + what; }

// Parses one line's words into a rule, or says what is wrong.
std::optional<Rule> parseRule(const std::vector<std::string_view>& words, int line, const ProfileLoader& load,
                              std::string& error) {
    struct Form {
        std::string_view first;
        std::string_view second;  // "" when the form has no fixed second word
        Condition condition;
        std::size_t count;  // words including the profile
    };
    constexpr std::array<Form, 6> forms{{
        {"app", "", Condition::App, 3},
        {"screen", "off", Condition::ScreenOff, 3},
        {"temp", "above", Condition::TempAbove, 4},
        {"charging", "", Condition::Charging, 2},
        {"battery", "below", Condition::BatteryBelow, 4},
        {"default", "", Condition::Default, 2},
    }};
    const Form* form = nullptr;
    for (const Form& f : forms) {
        // words[0] needs a non-empty list; parseRules skips blank lines before it calls.
        if (words[0] == f.first) form = &f;
    }
    if (form == nullptr) {
        error = lineError(line, "unknown rule \"" + shown(words[0]) +
                                    "\" (app, screen off, temp above, charging, battery below, default)");
        return std::nullopt;
    }
    std::string usage;
    switch (form->condition) {
        case Condition::App: usage = "app PACKAGE PROFILE"; break;
        case Condition::ScreenOff: usage = "screen off PROFILE"; break;
        case Condition::TempAbove: usage = "temp above DEGREES PROFILE"; break;
        case Condition::Charging: usage = "charging PROFILE"; break;
        case Condition::BatteryBelow: usage = "battery below PERCENT PROFILE"; break;
        case Condition::Default: usage = "default PROFILE"; break;
    }
    // The count is tested first, so words[1] and words[2] exist wherever they are read from here
    // on. "app game" has two words instead of three and gets the usage text.
    if (words.size() != form->count || (!form->second.empty() && words[1] != form->second)) {
        error = lineError(line, "expected \"" + usage + "\"");
        return std::nullopt;
    }
    Rule rule{form->condition, {}, 0, std::string(words.back()), line, {}};
    if (!profileFromWord(rule.profile)) {
        // A name that badProfileName objects to is refused before `load` sees it, and is printed
        // through shown; the messages after this check print the name as it is.
        if (!badProfileName(rule.profile).empty()) {
            error = lineError(
                line, "unknown profile \"" + shown(rule.profile) + "\" (game, daytoday, efficiency or one of yours)");
            return std::nullopt;
        }
        // Loading during the parse refuses a custom profile that is missing or unusable together
        // with the line that names it. The loaded profile is not kept: the rule carries its name.
        LoadedProfile loaded = load(rule.profile);
        if (!loaded.profile) {
            error = lineError(line, loaded.missing ? "unknown profile \"" + rule.profile +
                                                         "\" (game, daytoday, efficiency or one of yours)"
                                                   : "profile " + rule.profile + " cannot be used: " + loaded.error);
            return std::nullopt;
        }
    }
    if (form->condition == Condition::App) {
        if (!isPackageName(words[1])) {
            error = lineError(line, "\"" + shown(words[1]) + "\" is not a package name");
            return std::nullopt;
        }
        rule.package = std::string(words[1]);
    } else if (form->condition == Condition::TempAbove || form->condition == Condition::BatteryBelow) {
        int max = form->condition == Condition::TempAbove ? 150 : 100;
        std::optional<int> mark = smallNumber(words[2], max);
        if (!mark) {
            error =
                lineError(line, "\"" + shown(words[2]) + "\" is not a whole number from 0 to " + std::to_string(max));
            return std::nullopt;
        }
        rule.mark = *mark;
    }
    // Joined again from the words, so tabs, repeated spaces and a trailing comment are gone and
    // one space stands between words.
    for (std::string_view word : words) rule.text += (rule.text.empty() ? "" : " ") + std::string(word);
    return rule;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& entry : list) {
        if (entry == item) return true;
    }
    return false;
}

// The sign is printed apart because -5 / 10 is 0 and would lose it: -5 gives "-0.5", 385 gives
// "38.5".
std::string tenths(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%d", value < 0 ? "-" : "", (value < 0 ? -value : value) / 10,
                  (value < 0 ? -value : value) % 10);
    return text;
}

}  // namespace

const char* profileWord(thorq::TuningProfile profile) { return profileWords[profile]; }

std::optional<thorq::TuningProfile> profileFromWord(std::string_view word) {
    for (std::size_t i = 0; i < profileWords.size(); ++i) {
        if (word == profileWords[i]) return static_cast<thorq::TuningProfile>(i);
    }
    return std::nullopt;
}

ParsedRules parseRules(std::string_view text, const ProfileLoader& load) {
    ParsedRules parsed;
    if (text.size() > maxRulesBytes) {
        parsed.error = "rules: the file is larger than " + std::to_string(maxRulesBytes) + " bytes";
        return parsed;
    }
    int line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // Blank and comment lines count too, so the number in an error matches an editor's.
        ++line;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(start, end - start);
        start = end + 1;
        // A '#' starts a comment anywhere on the line, even inside a word.
        if (std::size_t hash = content.find('#'); hash != std::string_view::npos) content = content.substr(0, hash);
        if (content.find('\0') != std::string_view::npos) {
            parsed.error = lineError(line, "a NUL byte: this is not a text file");
            parsed.rules.clear();
            return parsed;
        }
        std::vector<std::string_view> words = wordsOf(content);
        if (words.empty()) continue;
        std::optional<Rule> rule = parseRule(words, line, load, parsed.error);
        if (!rule) {
            parsed.rules.clear();
            return parsed;
        }
        // Tested before the push, so exactly maxRules rules are accepted and one more refuses the
        // whole file.
        if (parsed.rules.size() == maxRules) {
            parsed.error = lineError(line, "more than " + std::to_string(maxRules) + " rules");
            parsed.rules.clear();
            return parsed;
        }
        parsed.rules.push_back(std::move(*rule));
    }
    return parsed;
}

// entered_ takes its size from rules_, not from the moved-from parameter, which needs rules_ to be
// declared before it in the class. An index means the same rule in both.
RuleEvaluator::RuleEvaluator(std::vector<Rule> rules) : rules_(std::move(rules)), entered_(rules_.size(), false) {}

bool RuleEvaluator::needsPower() const {
    for (const Rule& rule : rules_) {
        if (rule.condition == Condition::TempAbove || rule.condition == Condition::Charging ||
            rule.condition == Condition::BatteryBelow)
            return true;
    }
    return false;
}

bool RuleEvaluator::needsForeground() const {
    for (const Rule& rule : rules_) {
        if (rule.condition == Condition::App || rule.condition == Condition::ScreenOff) return true;
    }
    return false;
}

// The returned Decision points into rules_, so its rule can be used only as long as this evaluator
// and its list live.
Decision RuleEvaluator::decide(const Situation& situation) {
    // Every threshold rule follows the readings, matched or not, so that its
    // state is right when the rules above it stop matching.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        if (rule.condition == Condition::BatteryBelow) {
            // Enters below the mark and leaves at the mark plus the margin; in between, the last
            // state stays, so a level that wavers around the mark does not flap. With mark 20, a
            // level of 19 enters and 20 plus the margin leaves. A charger or a missing level
            // resets the state at once.
            if (situation.charging || !situation.batteryLevel) {
                entered_[i] = false;
            } else if (*situation.batteryLevel < rule.mark) {
                entered_[i] = true;
            } else if (*situation.batteryLevel >= rule.mark + batteryHysteresisPercent) {
                entered_[i] = false;
            }
        } else if (rule.condition == Condition::TempAbove) {
            // The same in the other direction, in tenths: mark 40 is entered at 401, not at 400,
            // and left at 400 minus the margin. A missing reading resets the state.
            if (!situation.tempTenths) {
                entered_[i] = false;
            } else if (*situation.tempTenths > rule.mark * 10) {
                entered_[i] = true;
            } else if (*situation.tempTenths <= rule.mark * 10 - tempHysteresisTenths) {
                entered_[i] = false;
            }
        }
    }
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        switch (rule.condition) {
            case Condition::App:
                if (contains(situation.foreground, rule.package))
                    return {&rule, rule.package + " is in the foreground"};
                break;
            case Condition::ScreenOff:
                if (situation.screenOff) return {&rule, "the screen is off"};
                break;
            case Condition::TempAbove:
                // An entered rule had a reading in the loop above, which is why the optional can
                // be dereferenced here. Inside the margin the text says "entered above", since the
                // reading is no longer over the mark.
                if (entered_[i])
                    return {&rule, "battery at " + tenths(*situation.tempTenths) + " °C" +
                                       (*situation.tempTenths > rule.mark * 10 ? ", above " : ", entered above ") +
                                       std::to_string(rule.mark) + " °C"};
                break;
            case Condition::Charging:
                if (situation.charging) return {&rule, "a charger is online"};
                break;
            case Condition::BatteryBelow:
                if (entered_[i])
                    return {&rule, "battery at " + std::to_string(*situation.batteryLevel) + " %" +
                                       (*situation.batteryLevel < rule.mark ? ", below " : ", entered below ") +
                                       std::to_string(rule.mark) + " %"};
                break;
            // Matches without a test, so rules written after a default are not reached.
            case Condition::Default: return {&rule, "no rule above it matches"};
        }
    }
    // The rule is null here, so a caller must test it before use; the reason is filled in all the
    // same.
    return {nullptr, "no rule matches: the kept profile"};
}

}  // namespace quarry
