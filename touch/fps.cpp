// The "-lockfps" action: locks the refresh rate to the configured one.
#include "tables.hpp"

#include "platform/shell.hpp"

#include <array>
#include <climits>
#include <cstdio>

namespace kov {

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

int fps_tuning() {
    std::FILE* file = std::fopen(fpsConfigPath, "re");
    if (file == nullptr) {
        std::fprintf(stderr, "\u2717 %s tidak ditemukan.\n", fpsConfigPath);
        return 0;
    }
    // Zeroed, so that an empty file reads as an empty text.
    char line[16] = {};
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::fclose(file);

    int rate = parseRate(line);
    if (rate <= 0) {
        std::fprintf(stderr, "\u2717 Nilai FPS tidak valid: %s\n", line);
        return 0;
    }
    char rateText[8];
    std::snprintf(rateText, sizeof rateText, "%d", rate);

    for (const char* name : rateProperties) set_prop(name, rateText);
    for (const Property& property : fixedRateProperties) set_prop(property.name, property.value);
    // The settings take the whole number; the properties' text is cut at 7 digits.
    char settingText[16];
    std::snprintf(settingText, sizeof settingText, "%d", rate);
    for (const char* key : refreshRateSettings) put_setting(refreshRateSpace, key, settingText);
    bool installed = create_service_script(fpsBootScript.path, fpsBootScript.option);
    std::printf("\u2713 FPS berhasil dikunci ke %dHz (maksimum).\n", rate);
    return installed ? 0 : 1;
}

}  // namespace kov
