#include "kernel_rules.hpp"

#include <cerrno>
#include <limits>
#include <vector>

namespace sandbox {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// As the kernel's strstrip: white space off both ends.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) ++end;
        if (end > at) out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string offeredName(const FileKind& kind, std::string_view written) {
    std::string name(trimmed(written));
    auto alias = kind.aliases.find(name);
    return alias == kind.aliases.end() ? name : alias->second;
}

// A bound of a number kind: a literal, or the value of the file it names.
std::optional<std::uint64_t> bound(const std::string& bound, const ReadFile& read) {
    if (bound.empty()) return std::nullopt;
    return parseNumber(bound.starts_with("/") ? read(bound) : bound);
}

WriteAnswer refused(int error, const std::string& shown) { return WriteAnswer{error, shown, std::nullopt}; }

WriteAnswer selectFromList(const FileKind& kind, const std::string& shown, std::string_view written) {
    std::vector<std::string> entries = wordsOf(shown);
    std::string name = offeredName(kind, written);
    bool offered = false;
    for (std::string& entry : entries) {
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        offered = offered || entry == name;
    }
    if (!offered || name.empty()) return refused(EINVAL, shown);
    std::string now;
    for (const std::string& entry : entries) {
        if (!now.empty()) now += ' ';
        now += entry == name ? "[" + entry + "]" : entry;
    }
    return WriteAnswer{0, now + "\n", std::nullopt};
}

WriteAnswer chooseOffered(const FileKind& kind, const std::string& shown, std::string_view written,
                          const ReadFile& read) {
    std::string name = offeredName(kind, written);
    for (const std::string& offered : wordsOf(read(kind.offeredIn)))
        if (offered == name) return WriteAnswer{0, name + "\n", std::nullopt};
    return refused(EINVAL, shown);
}

WriteAnswer setBoolean(const std::string& shown, std::string_view written) {
    std::string_view value = trimmed(written);
    if (value.empty()) return refused(EINVAL, shown);
    char first = value[0];
    char second = value.size() > 1 ? value[1] : '\0';
    if (first == 'y' || first == 'Y' || first == '1') return WriteAnswer{0, "Y\n", std::nullopt};
    if (first == 'n' || first == 'N' || first == '0') return WriteAnswer{0, "N\n", std::nullopt};
    if (first == 'o' || first == 'O') {
        if (second == 'n' || second == 'N') return WriteAnswer{0, "Y\n", std::nullopt};
        if (second == 'f' || second == 'F') return WriteAnswer{0, "N\n", std::nullopt};
    }
    return refused(EINVAL, shown);
}

}  // namespace

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string shownNumber(const FileKind& kind, std::uint64_t request, const ReadFile& read) {
    std::uint64_t value = request;
    auto lowest = bound(kind.lowest, read), highest = bound(kind.highest, read);
    if (lowest && value < *lowest) value = *lowest;
    if (highest && value > *highest) value = *highest;
    if (!kind.table.empty()) {
        std::vector<std::uint64_t> table;
        for (const std::string& word : wordsOf(read(kind.table)))
            if (auto entry = parseNumber(word)) table.push_back(*entry);
        std::optional<std::uint64_t> best;
        for (std::uint64_t entry : table) {
            switch (kind.round) {
                case FileKind::Round::Down:
                    if (entry <= value && (!best || entry > *best)) best = entry;
                    break;
                case FileKind::Round::Up:
                    if (entry >= value && (!best || entry < *best)) best = entry;
                    break;
                case FileKind::Round::Nearest: {
                    auto distance = [value](std::uint64_t e) { return e > value ? e - value : value - e; };
                    if (!best || distance(entry) < distance(*best) ||
                        (distance(entry) == distance(*best) && entry < *best))
                        best = entry;
                    break;
                }
            }
        }
        // Past the table's end: its last entry on that side.
        if (!best && !table.empty()) {
            best = table.front();
            for (std::uint64_t entry : table)
                if (kind.round == FileKind::Round::Down ? entry < *best : entry > *best) best = entry;
        }
        if (best) value = *best;
    }
    if (!kind.atMost.empty()) {
        if (auto ceiling = parseNumber(read(kind.atMost)); ceiling && value > *ceiling) value = *ceiling;
    }
    return std::to_string(value) + "\n";
}

bool isBusy(const FileKind& kind, const ReadFile& read) {
    if (kind.busyWhile.empty()) return false;
    for (const auto& [file, value] : kind.busyWhile)
        if (trimmed(read(file)) != value) return false;
    return true;
}

WriteAnswer answerWrite(const FileKind& kind, const std::string& shown, std::string_view written,
                        const ReadFile& read) {
    if (isBusy(kind, read)) return refused(EBUSY, shown);
    switch (kind.rule) {
        case FileKind::Rule::Stored: {
            // A plain file's bytes: the write covers the start, the old tail stays.
            std::string now(written);
            if (shown.size() > now.size()) now += shown.substr(now.size());
            return WriteAnswer{0, now, std::nullopt};
        }
        case FileKind::Rule::List: return selectFromList(kind, shown, written);
        case FileKind::Rule::Choice: return chooseOffered(kind, shown, written, read);
        case FileKind::Rule::Number: {
            auto request = parseNumber(written);
            if (!request) return refused(EINVAL, shown);
            return WriteAnswer{0, shownNumber(kind, *request, read), request};
        }
        case FileKind::Rule::ReadOnly: return refused(EACCES, shown);
        case FileKind::Rule::WriteOnly: return WriteAnswer{0, std::string(trimmed(written)) + "\n", std::nullopt};
        case FileKind::Rule::Ignored: return WriteAnswer{0, shown, std::nullopt};
        case FileKind::Rule::Boolean: return setBoolean(shown, written);
    }
    return refused(EINVAL, shown);
}

}  // namespace sandbox
