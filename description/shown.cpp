#include "shown.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace description {
namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

// The words of `text`, split at white space (no stream: this runs on the phone).
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A decimal number, with an optional sign; a number past the range of long
// long is not one (no exception on the phone).
bool decimal(const std::string& text, long long& value) {
    std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !(i == 1 && text[1] == '-');
}

// A CPU mask without its separators and leading zeros ("00000000,0000000f" is "f").
std::string mask(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ',') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "?" + text;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
    return out;
}

int switchValue(const std::string& text) {
    if (text == "1" || text == "Y" || text == "y") return 1;
    if (text == "0" || text == "N" || text == "n") return 0;
    return -1;
}

}  // namespace

bool meansTheSame(const std::string& path, const std::string& written, const std::string& shown) {
    std::string value = trimmed(written);
    std::string now = trimmed(shown);
    if (value == now) return true;
    for (const std::string& word : words(now)) {
        if (word.size() > 2 && word.front() == '[' && word.back() == ']' && word.substr(1, word.size() - 2) == value) {
            return true;
        }
    }
    long long a = 0, b = 0;
    if (decimal(value, a) && decimal(now, b)) return a == b;
    if (path.ends_with("smp_affinity")) return mask(value) == mask(now);
    if (words(value).size() > 1 && words(value) == words(now)) return true;
    int on = switchValue(value);
    return on >= 0 && on == switchValue(now);
}

}  // namespace description
