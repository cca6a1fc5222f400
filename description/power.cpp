/*
 * Reads and writes the description lines that make up the power model. parsePowerLine gets one
 * line at a time, splits it into words and adds the result to the model it is handed, so its
 * checks for duplicates look at what earlier lines left there. The helpers turn words into
 * numbers, paths and perf states and throw on malformed ones; parseDevice puts the name and line
 * number in front of their messages. formatPowerModel writes the lines back, and pathsNamedBy
 * lists the folders that parseDevice then looks for in the tree.
 */
#include "description/power.hpp"

#include "description/device.hpp"

#include <array>
#include <charconv>
#include <stdexcept>

namespace description {
namespace {

// The words are views into `text`, so they last no longer than the line they came from. Empty text
// gives no words, which is why callers check the count before indexing.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find(' ');
        std::string_view word = text.substr(0, end);
        if (word.empty()) throw std::runtime_error("two spaces in a row");
        out.push_back(word);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

// The whole word must be digits: "12k" stops short of the end and "-1" does not start. `what`
// opens the error message.
std::uint64_t number(std::string_view word, const char* what) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size())
        throw std::runtime_error(std::string(what) + " is a whole number, not '" + std::string(word) + "'");
    return value;
}

std::string path(std::string_view word, const char* what) {
    std::string unescaped = unescape(word);
    if (unescaped.size() < 2 || unescaped[0] != '/') throw std::runtime_error(std::string(what) + " takes a path");
    return unescaped;
}

// FREQ:MW words, each frequency above the one before (the Energy Model's
// perf states rise with frequency).
PerfDomain domain(const std::vector<std::string_view>& w, std::size_t from, const char* what) {
    // `from` is the index of the path word: 0 for "energy PATH ...", but 1 for "power gpu PATH
    // ...", where "gpu" is still the first word.
    if (w.size() <= from) throw std::runtime_error(std::string(what) + " takes a path and FREQ:MW perf states");
    PerfDomain domain{path(w[from], what), {}};
    if (w.size() == from + 1) throw std::runtime_error(std::string(what) + " takes at least one FREQ:MW perf state");
    for (std::size_t i = from + 1; i < w.size(); ++i) {
        // "300000:45" gives frequency 300000 and 45 milliwatts. A second colon would land in the
        // power part and fail as a number.
        std::size_t colon = w[i].find(':');
        if (colon == std::string_view::npos)
            throw std::runtime_error("a perf state is FREQ:MW, not '" + std::string(w[i]) + "'");
        PerfState state{number(w[i].substr(0, colon), "a frequency"), number(w[i].substr(colon + 1), "a power")};
        // An equal frequency is refused too, so the stored states rise strictly and the last one
        // is the highest.
        if (!domain.states.empty() && state.frequency <= domain.states.back().frequency)
            throw std::runtime_error("perf states rise in frequency: " + std::string(w[i]));
        domain.states.push_back(state);
    }
    return domain;
}

// Parsing and formatting share this table, so a name that is written reads back as the same value.
constexpr std::array<std::pair<Convention, const char*>, 3> conventions{{
    {Convention::Negative, "negative"},
    {Convention::Positive, "positive"},
    {Convention::AcpiMw, "acpi-mw"},
}};

// Writes the words that domain reads. The path is escaped as a word, or a space in it would split
// it in two.
std::string statesOf(const PerfDomain& domain) {
    std::string out = escapeWord(domain.path);
    for (const PerfState& state : domain.states)
        out += ' ' + std::to_string(state.frequency) + ':' + std::to_string(state.milliwatts);
    return out;
}

}  // namespace

const char* conventionName(Convention convention) {
    for (const auto& [known, name] : conventions)
        if (known == convention) return name;
    return "negative";
}

void parsePowerLine(std::string_view entry, std::string_view rest, PowerModel& model) {
    std::vector<std::string_view> w = words(rest);
    if (entry == "energy") {
        PerfDomain policy = domain(w, 0, "energy");
        // Paths are compared after unescaping, so two spellings of the same path still count as a
        // second line.
        for (const PerfDomain& known : model.cpus)
            if (known.path == policy.path) throw std::runtime_error("a second energy line for " + policy.path);
        model.cpus.push_back(std::move(policy));
        return;
    }
    if (entry == "battery") {
        if (w.size() != 3) throw std::runtime_error("battery takes SUPPLY CONVENTION CHARGE_MW");
        if (model.battery) throw std::runtime_error("a second battery line");
        // Negative is just a starting value here; the name is looked up below and replaces it.
        Battery battery{path(w[0], "battery"), Convention::Negative, number(w[2], "the charging power")};
        auto named = conventions.begin();
        while (named != conventions.end() && w[1] != named->second) ++named;
        if (named == conventions.end())
            throw std::runtime_error("a battery's convention is negative, positive or acpi-mw, not '" +
                                     std::string(w[1]) + "'");
        battery.convention = named->first;
        // Stored last, so a line with an unknown convention leaves the model without a battery.
        model.battery = std::move(battery);
        return;
    }
    if (entry != "power" || w.empty()) throw std::runtime_error("power takes base, gpu or screen");
    if (w[0] == "base") {
        if (w.size() != 2) throw std::runtime_error("power base takes MW");
        model.baseMw = number(w[1], "the base power");
    } else if (w[0] == "gpu") {
        if (model.gpu) throw std::runtime_error("a second power gpu line");
        model.gpu = domain(w, 1, "power gpu");
    } else if (w[0] == "screen") {
        if (w.size() != 3) throw std::runtime_error("power screen takes BACKLIGHT MW");
        // An empty path means that no screen was given, which works because path never returns an
        // empty string.
        if (!model.screen.empty()) throw std::runtime_error("a second power screen line");
        model.screen = path(w[1], "power screen");
        model.screenMw = number(w[2], "the screen's power");
    } else {
        throw std::runtime_error("power takes base, gpu or screen, not '" + std::string(w[0]) + "'");
    }
}

std::string formatPowerModel(const PowerModel& model) {
    std::string out;
    for (const PerfDomain& policy : model.cpus) out += "energy " + statesOf(policy) + '\n';
    // A base power of 0 gets no line, and the screen's power is written only together with its
    // path.
    if (model.baseMw != 0) out += "power base " + std::to_string(model.baseMw) + '\n';
    if (model.gpu) out += "power gpu " + statesOf(*model.gpu) + '\n';
    if (!model.screen.empty())
        out += "power screen " + escapeWord(model.screen) + ' ' + std::to_string(model.screenMw) + '\n';
    if (const auto& b = model.battery)
        out += "battery " + escapeWord(b->path) + ' ' + conventionName(b->convention) + ' ' +
               std::to_string(b->chargingMw) + '\n';
    return out;
}

// A part that is not set adds no path, so parseDevice asks for no folder on its behalf.
std::vector<std::string> pathsNamedBy(const PowerModel& model) {
    std::vector<std::string> paths;
    for (const PerfDomain& policy : model.cpus) paths.push_back(policy.path);
    if (model.gpu) paths.push_back(model.gpu->path);
    if (!model.screen.empty()) paths.push_back(model.screen);
    if (model.battery) paths.push_back(model.battery->path);
    return paths;
}

}  // namespace description
