#pragma once
// Reading restore's report in the end-to-end suites.
#include "run_tool.hpp"

#include <set>
#include <string>

namespace e2e {

// Where restore keeps the saved state when it is given no file.
inline const std::string savedFile = "/data/Thornquarry/saved.dev";

// The names restore reported with `kind` ("not restorable", "refused", ...).
inline std::set<std::string> reported(const std::string& out, const std::string& kind) {
    std::set<std::string> names;
    for (const std::string& line : lines(out)) {
        if (!line.starts_with(kind + " ")) continue;
        std::string rest = line.substr(kind.size());
        rest.erase(0, rest.find_first_not_of(' '));
        names.insert(rest.substr(0, rest.find(": ")));
    }
    return names;
}

// The line restore reported for `name` with `kind`, or "" when there is none.
inline std::string reportLine(const std::string& out, const std::string& kind, const std::string& name) {
    for (const std::string& line : lines(out)) {
        if (!line.starts_with(kind + " ")) continue;
        std::string rest = line.substr(kind.size());
        rest.erase(0, rest.find_first_not_of(' '));
        if (rest.starts_with(name + ": ") || rest == name) return line;
    }
    return "";
}

// A property's value, "" when unset, as Android's readers take it.
inline std::string propertyOf(const sandbox::Device& dev, const std::string& name) {
    auto it = dev.properties.find(name);
    return it == dev.properties.end() ? "" : it->second;
}

}  // namespace e2e
