#include "screen.hpp"

#include "dumpsys.hpp"
#include "files.hpp"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace quarry {
namespace {

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, which lets the search move on to DRM
    // or end with no source.
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting keeps the choice the same between runs.
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> value(const std::string& path) {
    // An empty path marks a file the source lacks, so it reads as unknown.
    if (path.empty()) return std::nullopt;
    FileText file = readText(path.c_str(), 64);
    if (!file.present) return std::nullopt;
    // Sysfs values end in a newline, which would defeat the exact comparisons with "0" and "On".
    return std::string(trimRight(file.text));
}

}  // namespace

ScreenSource findScreenSource(const std::string& root) {
    ScreenSource source;
    std::string backlights = root + "/sys/class/backlight";
    for (const std::string& name : namesIn(backlights)) {
        std::string base = backlights + "/" + name;
        if (!exists(base + "/brightness") && !exists(base + "/bl_power")) continue;
        source.kind = "backlight";
        source.name = name;
        if (exists(base + "/bl_power")) source.onOff = base + "/bl_power";
        if (exists(base + "/brightness")) source.brightness = base + "/brightness";
        for (const std::string& file : {source.onOff, source.brightness})
            if (!file.empty()) source.watch.push_back(file);
        if (exists(base + "/actual_brightness")) source.notify = base + "/actual_brightness";
        return source;
    }
    std::string drm = root + "/sys/class/drm";
    for (const std::string& name : namesIn(drm)) {
        // Connectors are card<N>-<type>-<index>; card<N> itself has no dpms.
        std::string base = drm + "/" + name;
        if (name.find('-') == std::string::npos || !exists(base + "/dpms")) continue;
        // A connector whose status cannot be read counts as connected.
        if (value(base + "/status").value_or("connected") != "connected") continue;
        source.kind = "drm";
        source.name = name;
        source.onOff = base + "/dpms";
        source.watch.push_back(source.onOff);
        return source;
    }
    return source;
}

std::optional<bool> readPanelOn(const ScreenSource& source) {
    if (source.kind == "drm") {
        std::optional<std::string> dpms = value(source.onOff);
        if (!dpms) return std::nullopt;
        return *dpms == "On";
    }
    if (source.kind != "backlight") return std::nullopt;
    std::optional<std::string> power = value(source.onOff);
    std::optional<std::string> brightness = value(source.brightness);
    if (!power && !brightness) return std::nullopt;
    if (power && *power != "0") return false;
    if (brightness && *brightness == "0") return false;
    return true;
}

// PowerManagerService prints its wakefulness near the top of its dump.
std::optional<bool> readScreenOn(const ScreenSource& source) {
    ServiceDump dump = dumpService("power", 64 * 1024);
    if (std::optional<bool> interactive = interactiveIn(dump.text)) return interactive;
    return readPanelOn(source);
}

}  // namespace quarry
