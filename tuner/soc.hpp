#pragma once
// Chip family detection: the user's override file first, then ro.hardware.

namespace thorq {

enum SocType : int {
    SOC_QUALCOMM = 0,
    SOC_MEDIATEK = 1,
    SOC_EXYNOS = 2,
    SOC_UNISOC = 3,
    SOC_TENSOR = 4,
    SOC_UNKNOWN = 5,
};

// As thorq's "Detected SOC: " line names them, by SocType.
inline constexpr const char* socDisplayNames[] = {"Qualcomm", "MediaTek", "Exynos", "Unisoc", "Tensor", "Unknown"};

inline constexpr const char* socOverridePath = "/data/Thornquarry/.conf/soc_recognition";
inline constexpr const char* hardwareProperty = "ro.hardware";

SocType detectSoc();
// The family the override file names; SOC_UNKNOWN when it is missing or names none.
SocType socFromOverrideFile();

// Keyword tests, case-insensitive substrings in table order; SOC_UNKNOWN when
// no keyword is found.
SocType socFromOverride(const char* text);
SocType socFromHardware(const char* text);
// ASCII case-insensitive substring search.
bool containsIgnoringCase(const char* text, const char* word);

}  // namespace thorq
