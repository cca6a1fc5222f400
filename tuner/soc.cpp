/*
 * Decides the chip family by searching a short text for keywords. detectSoc tries the override
 * file first and, when that gives SOC_UNKNOWN, asks getprop and searches the answer with a second
 * table. Both searches run through firstKeyword, and no result is kept, so each call reads afresh.
 */
#include "soc.hpp"

#include "platform/shell.hpp"
#include "sysfs.hpp"

#include <array>
#include <cstdio>
#include <cstring>

namespace thorq {
namespace {

struct Keyword {
    const char* word;
    SocType soc;
};

constexpr std::array overrideKeywords{
    Keyword{"Qualcomm", SOC_QUALCOMM}, Keyword{"Mediatek", SOC_MEDIATEK}, Keyword{"Exynos", SOC_EXYNOS},
    Keyword{"Unisoc", SOC_UNISOC},     Keyword{"Tensor", SOC_TENSOR},
};

// Words match anywhere in the text, so the row order settles a text that holds two of them: "mt"
// is tried before "exynos" and "gs". "gs101" reaches the "gs" row and gives SOC_TENSOR.
constexpr std::array hardwareKeywords{
    Keyword{"qcom", SOC_QUALCOMM},     Keyword{"mt", SOC_MEDIATEK},   Keyword{"exynos", SOC_EXYNOS},
    Keyword{"spreadtrum", SOC_UNISOC}, Keyword{"unisoc", SOC_UNISOC}, Keyword{"gs", SOC_TENSOR},
    Keyword{"tensor", SOC_TENSOR},
};

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <std::size_t N>
SocType firstKeyword(const std::array<Keyword, N>& keywords, const char* text) {
    for (const Keyword& keyword : keywords) {
        if (containsIgnoringCase(text, keyword.word)) return keyword.soc;
    }
    return SOC_UNKNOWN;
}

}  // namespace

bool containsIgnoringCase(const char* text, const char* word) {
    // A null text therefore matches no keyword and ends as SOC_UNKNOWN.
    if (text == nullptr || word == nullptr) return false;
    // Needed ahead of the loop, which never runs for an empty text.
    if (word[0] == '\0') return true;
    for (const char* start = text; *start != '\0'; ++start) {
        std::size_t i = 0;
        while (word[i] != '\0' && start[i] != '\0' && foldCase(start[i]) == foldCase(word[i])) ++i;
        if (word[i] == '\0') return true;
    }
    return false;
}

SocType socFromOverride(const char* text) { return firstKeyword(overrideKeywords, text); }

SocType socFromHardware(const char* text) { return firstKeyword(hardwareKeywords, text); }

SocType socFromOverrideFile() {
    // readFile keeps one byte for the terminator, so only the first 31 characters of the file are
    // searched.
    char override[32] = {};
    if (fileExists(socOverridePath) && readFile(socOverridePath, override, sizeof override))
        return socFromOverride(override);
    return SOC_UNKNOWN;
}

SocType detectSoc() {
    SocType soc = socFromOverrideFile();
    if (soc != SOC_UNKNOWN) return soc;
    // A text that names no family does not force SOC_UNKNOWN: ask the hardware.
    char hardware[32] = {};
    char command[64];
    std::snprintf(command, sizeof command, "getprop %s 2>/dev/null", hardwareProperty);
    if (!platform::readCommandLine(command, hardware, sizeof hardware)) return SOC_UNKNOWN;
    if (char* lineFeed = std::strchr(hardware, '\n')) *lineFeed = '\0';
    return socFromHardware(hardware);
}

}  // namespace thorq
