#include "dumpsys.hpp"

#include "files.hpp"
#include "programs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quarry {
namespace {

// A program's complaint, fit for one line of ours.
std::string oneLine(std::string_view text) {
    text = trimRight(text.substr(0, text.find('\n')));
    std::string out;
    for (char c : text.substr(0, 160)) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? '?' : c;
    }
    return out;
}

// Each line of `text`, without its line feed, leading blanks left out.
template <typename Visit>
void eachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        if (!visit(line.substr(start))) return;
    }
}

// The value of `key` in a mode's fields ("id=1, width=1080, ..., fps=60.000004, ...").
std::optional<std::string_view> field(std::string_view mode, std::string_view key) {
    for (std::size_t at = mode.find(key); at != std::string_view::npos; at = mode.find(key, at + 1)) {
        bool starts = at == 0 || (at >= 2 && mode.substr(at - 2, 2) == ", ");
        if (!starts || mode.substr(at + key.size(), 1) != "=") continue;
        std::string_view value = mode.substr(at + key.size() + 1);
        return value.substr(0, value.find(", "));
    }
    return std::nullopt;
}

// The word after ", type " (Display.typeToString): "INTERNAL", "BUILT_IN" before Android 10.
bool isBuiltIn(std::string_view info) {
    std::size_t at = info.find(", type ");
    if (at == std::string_view::npos) return false;
    std::string_view type = info.substr(at + 7);
    type = type.substr(0, type.find_first_of(",}"));
    return type == "INTERNAL" || type == "BUILT_IN";
}

// The modes of "supportedModes [{...}, {...}]", each "{...}" (Display.Mode
// has no braces inside; its alternatives are in brackets), into `rates`.
void addRates(std::string_view list, std::vector<int>& rates) {
    while (true) {
        std::size_t start = list.find_first_not_of(", ");
        if (start == std::string_view::npos || list[start] != '{') return;
        std::size_t end = list.find('}', start);
        if (end == std::string_view::npos) return;  // cut short: that mode is not whole
        std::string_view mode = list.substr(start + 1, end - start - 1);
        list.remove_prefix(end + 1);
        if (field(mode, "synthetic") == "true") continue;
        std::optional<std::string_view> fps = field(mode, "fps");
        if (!fps) continue;
        double value = 0;
        auto [stop, error] = std::from_chars(fps->data(), fps->data() + fps->size(), value);
        if (error != std::errc() || stop != fps->data() + fps->size() || !std::isfinite(value)) continue;
        if (value < 0.5 || value >= 1000.5) continue;
        int rate = static_cast<int>(std::lround(value));
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
    }
}

}  // namespace

ServiceDump dumpService(const char* service, std::size_t limit) {
    ServiceDump dump;
    std::string errors;
    ProgramRun run = runProgramKeeping(dumpsysPath, {service}, dump.text, errors, limit);
    std::string asked = std::string("dumpsys ") + service;
    if (!run.started) {
        dump.failure = std::string(dumpsysPath) + ": " + std::strerror(run.error);
    } else if (run.status != 0) {
        dump.failure = asked + " exited with status " + std::to_string(run.status);
        if (!errors.empty()) dump.failure += ": " + oneLine(errors);
    } else if (trimRight(dump.text).empty()) {
        // "Can't find service: display": dumpsys says so on standard error and exits 0.
        dump.failure = asked + (errors.empty() ? std::string(" printed nothing") : ": " + oneLine(errors));
    }
    if (!dump.failure.empty()) dump.text.clear();
    return dump;
}

std::vector<int> displayRatesIn(std::string_view dump) {
    std::vector<int> rates;
    // DisplayManagerService prints each display device as one
    // DisplayDeviceInfo line; the first built-in one is the phone's panel.
    eachLine(dump, [&rates](std::string_view line) {
        if (!line.starts_with("DisplayDeviceInfo{") || !isBuiltIn(line)) return true;
        std::size_t at = line.find(", supportedModes [");
        if (at != std::string_view::npos) addRates(line.substr(at + 18), rates);
        return false;
    });
    std::sort(rates.begin(), rates.end());
    return rates;
}

std::optional<bool> interactiveIn(std::string_view dump) {
    std::optional<bool> interactive;
    eachLine(dump, [&interactive](std::string_view line) {
        if (!line.starts_with("mWakefulness=")) return true;
        std::string_view word = trimRight(line.substr(13));
        if (word == "Awake" || word == "Dreaming") interactive = true;
        if (word == "Dozing" || word == "Asleep") interactive = false;
        return false;
    });
    return interactive;
}

}  // namespace quarry
