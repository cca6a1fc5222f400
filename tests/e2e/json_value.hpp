/*
 * Parses one JSON text into a tree of JsonValue nodes by recursive descent. parseJson sets a
 * JsonReader over the text and calls document(), which reads one value with parse() and refuses
 * anything but white space after it. parse() calls itself for the members of arrays and objects,
 * and string() for keys and string values. They share one cursor, pos_, and each leaves it just
 * past what it consumed. Errors surface as exceptions, so a caller gets a whole tree or none.
 */
#pragma once
// A strict reader of the JSON that quarry prints, for the tests: any syntax
// error is a test failure, and fields are reached by name.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

// The type field says which of the other members holds the value; the rest keep their defaults.
// The accessors don't check it, so a lookup by name in a number throws just as a missing field
// does.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    // A repeated key is kept twice: lookup by name returns the first, while keys() lists both.
    std::vector<std::pair<std::string, JsonValue>> fields;  // in their order

    bool isNull() const { return type == Type::Null; }
    bool has(const std::string& name) const {
        for (const auto& [key, value] : fields)
            if (key == name) return true;
        return false;
    }
    const JsonValue& operator[](const std::string& name) const {
        for (const auto& [key, value] : fields)
            if (key == name) return value;
        throw std::runtime_error("no field " + name);
    }
    const JsonValue& operator[](std::size_t index) const { return items.at(index); }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& [key, value] : fields) out.push_back(key);
        return out;
    }
};

// Holds a reference to the text, which must outlive the reader. The cursor is never rewound, so
// one reader serves one document() call.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}
    JsonValue document() {
        JsonValue value = parse();
        skipSpace();
        if (pos_ != text_.size()) fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const char* what) {
        // The offset is where the cursor stands, which is one past the offending byte when that
        // byte was already consumed.
        throw std::runtime_error(std::string("JSON: ") + what + " at byte " + std::to_string(pos_));
    }
    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool take(const char* word) {
        std::string w = word;
        // compare() clips at the end of the text, so a cut word such as "nul" simply doesn't
        // match, and the cursor stays put.
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }
    std::string string() {
        // At the end of the text this reads the terminating null, so a missing key fails here too.
        if (text_[pos_] != '"') fail("expected a string");
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) fail("unterminated string");
            // Unsigned, or UTF-8 bytes from 0x80 up could turn negative and be refused as control
            // bytes below.
            unsigned char c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("raw control byte in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= text_.size()) fail("cut escape");
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) fail("cut \\u escape");
                    unsigned code = static_cast<unsigned>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
                    pos_ += 4;
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        // Two UTF-8 bytes: 00E9 gives C3 A9.
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        // Three UTF-8 bytes: 20AC gives E2 82 AC.
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default: fail("unknown escape");
            }
        }
    }
    JsonValue parse() {
        skipSpace();
        if (pos_ >= text_.size()) fail("expected a value");
        JsonValue value;
        char c = text_[pos_];
        if (take("null")) return value;
        if (take("true") || take("false")) {
            value.type = JsonValue::Type::Bool;
            // The word is already consumed, so look back: "true" ends in "ue", "false" in "se".
            value.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
            return value;
        }
        if (c == '"') {
            value.type = JsonValue::Type::String;
            value.text = string();
            return value;
        }
        if (c == '[' || c == '{') {
            bool object = c == '{';
            value.type = object ? JsonValue::Type::Object : JsonValue::Type::Array;
            ++pos_;
            skipSpace();
            // An empty container must be caught before the loop, which demands a member first. For
            // the same reason "[1,]" fails: after the comma, parse() meets the bracket.
            if (pos_ < text_.size() && text_[pos_] == (object ? '}' : ']')) {
                ++pos_;
                return value;
            }
            while (true) {
                skipSpace();
                if (object) {
                    std::string key = string();
                    skipSpace();
                    if (pos_ >= text_.size() || text_[pos_++] != ':') fail("expected ':'");
                    value.fields.emplace_back(key, parse());
                } else {
                    value.items.push_back(parse());
                }
                skipSpace();
                if (pos_ >= text_.size()) fail("unterminated container");
                char next = text_[pos_++];
                if (next == ',') continue;
                if (next == (object ? '}' : ']')) return value;
                fail("expected ',' or the end of the container");
            }
        }
        std::size_t start = pos_;
        if (c == '-') ++pos_;
        while (pos_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' || text_[pos_] == 'e' ||
                text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-'))
            ++pos_;
        // Any byte that starts no other value ends up here with nothing scanned; a lone minus is
        // refused as well.
        if (start == pos_ || (c == '-' && pos_ == start + 1)) fail("unexpected byte");
        value.type = JsonValue::Type::Number;
        value.number = std::stod(text_.substr(start, pos_ - start));
        return value;
    }
    const std::string& text_;
    std::size_t pos_ = 0;
};

inline JsonValue parseJson(const std::string& text) { return JsonReader(text).document(); }

}  // namespace e2e
