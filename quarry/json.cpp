/*
 * Builds JSON text by appending to one string, with no tree in between. Each value, key and
 * opening bracket first passes through separate(), which decides on the comma from a stack of open
 * containers and a flag set by key(). Nesting is not checked: callers must pair begin with end and
 * write a key before each value in an object.
 */
#include "json.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace quarry {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it is
// not one (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t utf8Length(std::string_view text) {
    // Needs a non-empty `text`, since byte(0) is read before any length check; the loop in
    // appendEscaped ensures that.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms, so
    // they get 0.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    // The second byte settles what the lead cannot: ED A0 80 would be the surrogate U+D800, and F4
    // 90 80 80 would be U+110000.
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;
    if (lead == 0xED && byte(1) >= 0xA0) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;
    return length;
}

void appendEscaped(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text.front());
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c >= 0x80) {
            std::size_t length = utf8Length(text);
            if (length > 0) {
                out.append(text.data(), length);
                text.remove_prefix(length);
                continue;
            }
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        text.remove_prefix(1);
    }
    out += '"';
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

// For {"a":1,"b":2}, key a finds the container empty and clears its mark, the 1 uses up afterKey_
// and adds nothing, and key b then gets the comma.
void Json::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

Json& Json::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Json& Json::endObject() {
    out_ += '}';
    // Needs a matching beginObject, as pop_back on an empty vector is undefined. The parent's mark
    // was already cleared when this object opened.
    first_.pop_back();
    return *this;
}

Json& Json::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Json& Json::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Json& Json::key(std::string_view name) {
    separate();
    appendEscaped(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

Json& Json::string(std::string_view text) {
    separate();
    appendEscaped(out_, text);
    return *this;
}

Json& Json::stringOrNull(std::string_view text) { return text.empty() ? null() : string(text); }

Json& Json::number(std::int64_t value) {
    separate();
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRId64, value);
    out_ += digits;
    return *this;
}

Json& Json::real(double value, int decimals) {
    // Must come before separate(), because null() calls it too: after a key, a second call would
    // put a comma before the value.
    if (!std::isfinite(value)) return null();
    separate();
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
    out_ += digits;
    return *this;
}

Json& Json::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

Json& Json::null() {
    separate();
    out_ += "null";
    return *this;
}

}  // namespace quarry
