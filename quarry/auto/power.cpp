#include "power.hpp"

#include "files.hpp"

#include <algorithm>
#include <dirent.h>
#include <vector>

namespace quarry {
namespace {

// The kernel ends these texts with a newline, which has to go for comparisons such as the one with
// "Battery" to hold.
std::optional<std::string> attribute(const std::string& supply, const char* name) {
    FileText file = readText((supply + "/" + name).c_str(), 128);
    if (!file.present) return std::nullopt;
    std::string text = std::move(file.text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// Takes the whole text or nothing: "-55" gives -55, while "55%" and an empty text give no value.
// The limit of seven digits keeps the sum from overflowing before the range is checked.
std::optional<int> number(const std::optional<std::string>& text, int low, int high) {
    if (!text || text->empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = (*text)[0] == '-';
    if (negative) ++i;
    long value = 0;
    std::size_t digits = 0;
    for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
        if (++digits > 7) return std::nullopt;
        value = value * 10 + ((*text)[i] - '0');
    }
    if (digits == 0 || i != text->size()) return std::nullopt;
    if (negative) value = -value;
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

bool isChargerType(const std::string& type) {
    return type == "Mains" || type.starts_with("USB") || type == "Wireless" || type == "Dock";
}

Power readPower(const char* root) {
    Power power;
    std::vector<std::string> names;
    if (DIR* dir = opendir(root)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // Directory order is the file system's; sort, so two batteries always give the same one.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string supply = std::string(root) + "/" + name;
        std::optional<std::string> type = attribute(supply, "type");
        if (!type) continue;
        if (isChargerType(*type)) {
            // Any non-zero `online` is a charger, as healthd counts it: 1 is
            // "Online Fixed", 2 "Online Programmable" (USB PD PPS, while
            // tcpm runs it).
            if (number(attribute(supply, "online"), -9999999, 9999999).value_or(0) != 0) power.charging = true;
        } else if (*type == "Battery" && !power.batteryFound) {
            if (attribute(supply, "scope") == "Device") continue;
            power.batteryFound = true;
            power.supply = supply;
            power.level = number(attribute(supply, "capacity"), 0, 100);
            power.tempTenths = number(attribute(supply, "temp"), -400, 2000);
            power.status = attribute(supply, "status").value_or("");
        }
    }
    return power;
}

}  // namespace quarry
