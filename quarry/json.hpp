#pragma once
// A small writer of one-line JSON: the status is read by the WebUI and the
// automatic mode, so every string is escaped (control bytes as \u00XX, bytes
// that are not UTF-8 as the Latin-1 character of the same number).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

class Json {
public:
    Json& beginObject();
    Json& endObject();
    Json& beginArray();
    Json& endArray();
    Json& key(std::string_view name);
    Json& string(std::string_view text);
    Json& stringOrNull(std::string_view text);  // "" as null
    Json& number(std::int64_t value);
    // A measured figure with `decimals` places; NaN and infinities as null,
    // which JSON has no number for.
    Json& real(double value, int decimals);
    Json& boolean(bool value);
    Json& null();
    const std::string& text() const { return out_; }

private:
    void separate();
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool afterKey_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace quarry
