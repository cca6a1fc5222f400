/*
 * Turns the kept choice from key=value text into a Choice and back, and looks names up in the
 * built-in tables. Reading passes the file's text to parseChoice, which fills a local Choice line
 * by line and hands it over only once the last line has passed, so an error leaves the caller with
 * defaults. Writing formats the values that differ from the defaults and replaces the file in one
 * go. Nothing is remembered between calls.
 */
#include "choice.hpp"

#include "custom_profile.hpp"
#include "files.hpp"
#include "platform/replace.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace quarry {
namespace {

// Both the amount readChoice asks for and the size parseChoice refuses, so a text that fills it is
// turned down, not parsed as if it were whole.
constexpr std::size_t choiceLimit = 4096;

// Takes a whole decimal number from low to high, both included. from_chars accepts no leading
// blank or plus sign, and the end check refuses leftovers: "20s" fails although 20 was read. On
// failure out keeps its old value.
bool parseSeconds(std::string_view text, int low, int high, int& out) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

std::string lineError(int number, std::string_view what) {
    char text[160];
    std::snprintf(text, sizeof text, "line %d: %.*s", number, static_cast<int>(what.size()), what.data());
    return text;
}

}  // namespace

// The pointer leads into the constexpr table, so it stays valid and is not the caller's to free.
// nullptr only means not built in; the name may still be one of the user's.
const Profile* findProfile(std::string_view name) {
    for (const Profile& profile : profiles) {
        if (name == profile.name) return &profile;
    }
    return nullptr;
}

const ColorMode* findColorMode(std::string_view name) {
    for (const ColorMode& mode : colorModes) {
        if (name == mode.name) return &mode;
    }
    return nullptr;
}

ChoiceFile parseChoice(std::string_view text) {
    ChoiceFile file;
    file.present = true;
    if (text.size() >= choiceLimit) {
        file.error = "larger than 4 KiB";
        return file;
    }
    Choice choice;
    int number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Has to come before the control byte check, which would otherwise refuse every line of a
        // CRLF file.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Runs before comments are skipped, so a control byte in a # line refuses the file too.
        // The cast keeps UTF-8 bytes, negative where char is signed, from counting as below 0x20.
        for (char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                file.error = lineError(number, "holds a control byte");
                return file;
            }
        }
        if (line.empty() || line.front() == '#') continue;
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            file.error = lineError(number, "not key=value");
            return file;
        }
        // Nothing is trimmed: "profile = game" gives the key "profile " and ends as an unknown
        // key. When a key is repeated, the last line wins.
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "profile") {
            // One of the user's is kept by its name; its file is read where
            // it is applied, which says so when it is gone.
            if (findProfile(value) == nullptr && !badProfileName(value).empty()) {
                file.error = lineError(number, "unknown profile");
                return file;
            }
            choice.profile = value;
        } else if (key == "color") {
            if (findColorMode(value) == nullptr) {
                file.error = lineError(number, "unknown colour mode");
                return file;
            }
            choice.color = value;
        } else if (key == "guard_seconds") {
            if (!parseSeconds(value, 1, 86400, choice.guardSeconds)) {
                file.error = lineError(number, "guard_seconds is not 1 to 86400");
                return file;
            }
        } else if (key == "color_delay_seconds") {
            if (!parseSeconds(value, 0, 3600, choice.colorDelaySeconds)) {
                file.error = lineError(number, "color_delay_seconds is not 0 to 3600");
                return file;
            }
        } else if (key == "thermal_guard") {
            if (value != "on" && value != "off") {
                file.error = lineError(number, "thermal_guard is not on or off");
                return file;
            }
            choice.thermalGuard = value == "on";
        } else if (key == "thermal_guard_c") {
            if (!parseSeconds(value, lowestThermalGuardCelsius, highestThermalGuardCelsius,
                              choice.thermalGuardCelsius)) {
                file.error = lineError(number, "thermal_guard_c is not 30 to 60");
                return file;
            }
        } else {
            file.error = lineError(number, "unknown key");
            return file;
        }
    }
    file.choice = choice;
    return file;
}

// Defaults are left out, so a hand-written guard_seconds=120 is gone after the next write, and
// changing a default changes what existing files mean. An all-default choice gives an empty text,
// which parses back to the same choice.
std::string formatChoice(const Choice& choice) {
    std::string text;
    if (!choice.profile.empty()) text += "profile=" + choice.profile + "\n";
    if (!choice.color.empty()) text += "color=" + choice.color + "\n";
    if (choice.guardSeconds != defaultGuardSeconds)
        text += "guard_seconds=" + std::to_string(choice.guardSeconds) + "\n";
    if (choice.colorDelaySeconds != defaultColorDelaySeconds)
        text += "color_delay_seconds=" + std::to_string(choice.colorDelaySeconds) + "\n";
    if (!choice.thermalGuard) text += "thermal_guard=off\n";
    if (choice.thermalGuardCelsius != defaultThermalGuardCelsius)
        text += "thermal_guard_c=" + std::to_string(choice.thermalGuardCelsius) + "\n";
    return text;
}

ChoiceFile readChoice(const char* path) {
    FileText file = readText(path, choiceLimit);
    if (!file.present) return {};
    return parseChoice(file.text);
}

bool writeChoice(const char* path, const Choice& choice) {
    std::string text = formatChoice(choice);
    return platform::replaceWhole(path, text.data(), text.size(), 0644);
}

}  // namespace quarry
