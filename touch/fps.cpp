// The "-lockfps" action: locks the refresh rate to the configured one.
#include "kov.hpp"

#include "platform/shell.hpp"

#include <array>
#include <climits>
#include <cstdio>

namespace kov {
namespace {

constexpr const char* fpsConfigPath = "/data/Thornquarry/.conf/fps";

constexpr std::array<const char*, 7> rateProperties{
    "debug.choreographer.fps",    "ro.surface_flinger.running_rate", "ro.sf.frame_rate",
    "ro.sf.default_refresh_rate", "ro.sf.implicit_refresh_rate",     "ro.vendor.display.default_fps",
    "persist.vendor.dfps.level",
};

constexpr std::array<Property, 5> fixedProperties{{
    {"ro.vendor.dfps.enable", "false"},
    {"ro.vendor.smart_dfps.enable", "false"},
    {"ro.game_mode.force_high_refresh", "1"},
    {"ro.gaming.fps_mode", "1"},
    {"persist.sys.fps.high", "1"},
}};

constexpr std::array<const char*, 3> refreshRateSettings{
    "settings put system peak_refresh_rate %d",
    "settings put system min_refresh_rate %d",
    "settings put system user_refresh_rate %d",
};

}  // namespace

int parseRate(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return 0;  // beyond int: rejected, never wrapped
    }
    return negative ? 0 : static_cast<int>(value);
}

void fps_tuning() {
    std::FILE* file = std::fopen(fpsConfigPath, "re");
    if (file == nullptr) {
        std::fprintf(stderr, "\u2717 %s tidak ditemukan.\n", fpsConfigPath);
        return;
    }
    // Zeroed, so that an empty file reads as an empty text.
    char line[16] = {};
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::fclose(file);

    int rate = parseRate(line);
    if (rate <= 0) {
        std::fprintf(stderr, "\u2717 Nilai FPS tidak valid: %s\n", line);
        return;
    }
    char rateText[8];
    std::snprintf(rateText, sizeof rateText, "%d", rate);

    for (const char* name : rateProperties) set_prop(name, rateText);
    for (const Property& property : fixedProperties) set_prop(property.name, property.value);
    char command[128];
    for (const char* format : refreshRateSettings) {
        std::snprintf(command, sizeof command, format, rate);
        platform::runCommand(command);
    }
    create_service_script("/data/adb/service.d/.lockfps.sh", "-lockfps");
    std::printf("\u2713 FPS berhasil dikunci ke %dHz (maksimum).\n", rate);
}

}  // namespace kov
