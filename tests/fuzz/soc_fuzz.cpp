// Chip detection on any override text or ro.hardware value: the result is one
// of the six families and agrees with a plain case-folded substring search.
#include "soc.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Folds ASCII letters by arithmetic, so the result does not depend on the locale and bytes above
// 127 pass unchanged.
std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The order of the list decides, not the position in the text: with the hardware words, "exynos
// mt" gives SOC_MEDIATEK because "mt" is tried before "exynos".
thorq::SocType reference(const std::string& text, std::initializer_list<std::pair<const char*, thorq::SocType>> words) {
    // The detectors receive a C string and see nothing past the first NUL, so the reference must
    // stop there too. Without a NUL, find gives npos and the whole text is kept.
    std::string haystack = folded(text.substr(0, text.find('\0')));
    for (const auto& [word, soc] : words) {
        if (haystack.find(folded(word)) != std::string::npos) return soc;
    }
    return thorq::SOC_UNKNOWN;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 31));
    using namespace thorq;
    SocType fromOverride = socFromOverride(text.c_str());
    SocType fromHardware = socFromHardware(text.c_str());
    // This range test relies on SOC_QUALCOMM being the lowest enumerator and SOC_UNKNOWN the
    // highest.
    if (fromOverride < SOC_QUALCOMM || fromOverride > SOC_UNKNOWN) std::abort();
    if (fromOverride != reference(text, {{"Qualcomm", SOC_QUALCOMM},
                                         {"Mediatek", SOC_MEDIATEK},
                                         {"Exynos", SOC_EXYNOS},
                                         {"Unisoc", SOC_UNISOC},
                                         {"Tensor", SOC_TENSOR}})) {
        std::abort();
    }
    // The short words match anywhere in the text, so "gs101" gives SOC_TENSOR, while "mt-gs" gives
    // SOC_MEDIATEK by list order.
    if (fromHardware != reference(text, {{"qcom", SOC_QUALCOMM},
                                         {"mt", SOC_MEDIATEK},
                                         {"exynos", SOC_EXYNOS},
                                         {"spreadtrum", SOC_UNISOC},
                                         {"unisoc", SOC_UNISOC},
                                         {"gs", SOC_TENSOR},
                                         {"tensor", SOC_TENSOR}})) {
        std::abort();
    }
    return 0;
}
