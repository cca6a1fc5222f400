#pragma once
// Android's properties, all at once: a static binary cannot read the
// property area, so quarry starts `getprop` once, with no argument, and reads
// its "[name]: [value]" lines.
#include <map>
#include <string>
#include <string_view>

namespace quarry {

inline constexpr const char* getpropPath = "/system/bin/getprop";

struct Properties {
    bool read = false;  // getprop ran and exited 0
    std::map<std::string, std::string, std::less<>> values;
    std::string get(std::string_view name) const;  // "" when unset
};

Properties readAllProperties();

// The "[name]: [value]" lines of getprop; other lines are passed over.
std::map<std::string, std::string, std::less<>> parsePropertyListing(std::string_view text);

}  // namespace quarry
