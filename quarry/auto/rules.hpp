#pragma once
// The automatic mode's rules: one rule a line, `#` comments, the first rule
// that matches wins. Thresholds have hysteresis, so a level jittering at its
// mark does not switch again and again.
#include "custom_profile.hpp"
#include "settings.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

enum class Condition { App, ScreenOff, TempAbove, Charging, BatteryBelow, Default };

struct Rule {
    Condition condition;
    std::string package;  // App
    int mark = 0;         // TempAbove: degrees; BatteryBelow: percent
    std::string profile;  // one of the three, or one of the user's
    int line;             // in the file, from 1
    std::string text;     // the rule as written, words single-spaced, without its comment
};

// A file larger than this is refused whole rather than read in part.
inline constexpr std::size_t maxRulesBytes = 65536;
inline constexpr std::size_t maxRules = 512;

struct ParsedRules {
    std::vector<Rule> rules;
    std::string error;  // one line naming the line number; empty when the file is good
};

// A rule may name a profile of the user's: `load` reads it, and one that is
// missing or that the trust checks refuse makes the file's error.
ParsedRules parseRules(std::string_view text, const ProfileLoader& load = loadCustomProfile);

// A rule left when its condition has passed the mark by this much: a battery
// rule entered below 20 % is left at 23 % or more, a temperature rule 2 °C
// below its mark.
inline constexpr int batteryHysteresisPercent = 3;
inline constexpr int tempHysteresisTenths = 20;

// What the rules look at.
struct Situation {
    std::vector<std::string> foreground;  // packages of the apps in the foreground
    bool screenOff = false;
    bool charging = false;
    std::optional<int> batteryLevel;  // percent
    std::optional<int> tempTenths;    // battery temperature, tenths of a degree
};

struct Decision {
    const Rule* rule = nullptr;  // nullptr: no rule matches, the kept profile holds
    std::string reason;          // why, for status and the log
};

// Evaluates rules in order over a situation, remembering which threshold
// rules are entered. Keep one per set of rules: a new set starts afresh.
class RuleEvaluator {
public:
    explicit RuleEvaluator(std::vector<Rule> rules);
    Decision decide(const Situation& situation);
    const std::vector<Rule>& rules() const { return rules_; }
    // Whether any rule reads the power supplies (otherwise nothing needs them).
    bool needsPower() const;
    // Whether any rule reads the foreground app or the screen.
    bool needsForeground() const;

private:
    std::vector<Rule> rules_;
    std::vector<bool> entered_;
};

const char* profileWord(thorq::TuningProfile profile);
std::optional<thorq::TuningProfile> profileFromWord(std::string_view word);

}  // namespace quarry
