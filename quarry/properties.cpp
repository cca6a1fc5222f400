/*
 * Runs getprop and turns its listing into a map from property name to value; a name missing from
 * the map reads as an empty string.
 */
#include "properties.hpp"

#include "programs.hpp"

namespace quarry {

std::string Properties::get(std::string_view name) const {
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

std::map<std::string, std::string, std::less<>> parsePropertyListing(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t middle = line.find("]: [");
        if (line.size() < 6 || line.front() != '[' || line.back() != ']' || middle == std::string_view::npos) continue;
        // For "[a.b]: [1]" middle is 4: the name is 3 characters from index 1, the value 10 - 4 -
        // 5 = 1 character from index 8. emplace keeps the first of a repeated name.
        values.emplace(std::string(line.substr(1, middle - 1)),
                       std::string(line.substr(middle + 4, line.size() - middle - 5)));
    }
    return values;
}

Properties readAllProperties() {
    Properties properties;
    std::string out;
    ProgramRun run = runProgramCapturing(getpropPath, {}, out, 1 << 20);
    // `read` stays false here, which tells a failed run from a listing without entries.
    if (!run.started || run.status != 0) return properties;
    properties.read = true;
    properties.values = parsePropertyListing(out);
    return properties;
}

}  // namespace quarry
