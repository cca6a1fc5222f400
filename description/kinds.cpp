/*
 * Reads and writes the "kind" lines that tell how a device's files answer. parseKindLine adds one
 * line to the Kinds map, formatKinds prints the map back, and pathsReadBy lists the other files a
 * kind depends on so that parseDevice can check they exist. One path may have a rule line and a
 * busy line, in either order, and both fill the same map entry. Lines are split at spaces, and
 * aliases at '=', before their escapes are undone, so an escaped separator stays part of the word.
 */
#include "description/kinds.hpp"

#include "description/device.hpp"

#include <array>
#include <stdexcept>

namespace description {
namespace {

// The words of a kind line as written, escapes and all: each is unescaped
// where it is used, an alias after it is split at its '='.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (end == at) throw std::runtime_error("kind: two spaces in a row");
        out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A path, a file's value or a bound: the word unescaped.
std::vector<std::string> unescaped(const std::vector<std::string>& raw, std::size_t from, std::size_t to) {
    // Words outside the range from..to stay raw, and to may lie beyond the last word. This is how
    // parseKindLine leaves aliases for takeAliases to split.
    std::vector<std::string> out = raw;
    for (std::size_t i = from; i < to && i < out.size(); ++i) out[i] = unescape(raw[i]);
    return out;
}

// '=' inside an alias or a name is written escaped.
std::string escapeAliasWord(const std::string& word) {
    // takeAliases splits at the first '=', so a bare one inside an alias would move the split;
    // "a=b" is written "a\x3db".
    std::string out;
    for (char c : escapeWord(word)) out += c == '=' ? std::string("\\x3d") : std::string(1, c);
    return out;
}

bool isPath(const std::string& word) { return word.size() > 1 && word[0] == '/'; }

bool isNumber(const std::string& word) {
    // Nineteen digits are at most 9999999999999999999, which still fits in an unsigned 64-bit
    // number. Signs are refused.
    if (word.empty() || word.size() > 19) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks the index as well, so callers may ask for a word the line does not have and get the error
// message.
std::string needPath(const std::vector<std::string>& w, std::size_t at, const char* what) {
    if (at >= w.size() || !isPath(w[at])) throw std::runtime_error(std::string("kind: ") + what + " takes a path");
    return w[at];
}

struct RuleName {
    FileKind::Rule rule;
    const char* name;
};
// Used in both directions, by parseKindLine and formatKinds. Stored has no name here because it
// stands for a path without a rule line.
constexpr std::array<RuleName, 8> ruleNames{{
    {FileKind::Rule::List, "list"},
    {FileKind::Rule::Choice, "choice"},
    {FileKind::Rule::Number, "number"},
    {FileKind::Rule::ReadOnly, "readonly"},
    {FileKind::Rule::WriteOnly, "writeonly"},
    {FileKind::Rule::Ignored, "ignored"},
    {FileKind::Rule::Boolean, "bool"},
    {FileKind::Rule::Refuses, "refuses"},
}};

// The index is the numeric value of FileKind::Round, cast both when parsing and when printing, so
// the order must follow that enum.
constexpr std::array<const char*, 3> roundNames{"nearest", "down", "up"};

bool refusalNamed(const std::string& name) {
    for (const auto& [known, number] : refusals)
        if (name == known) return true;
    return false;
}

std::string refusalNames() {
    std::string names;
    for (const auto& [known, number] : refusals) names += (names.empty() ? "" : ", ") + std::string(known);
    return names;
}

// Both sides of the '=' must be non-empty. An alias given twice keeps the last name.
void takeAliases(const std::vector<std::string>& w, std::size_t from, FileKind& kind) {
    for (std::size_t i = from; i < w.size(); ++i) {
        auto equals = w[i].find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == w[i].size())
            throw std::runtime_error("kind: an alias is ALIAS=NAME, not '" + w[i] + "'");
        kind.aliases[unescape(w[i].substr(0, equals))] = unescape(w[i].substr(equals + 1));
    }
}

// Options may come in any order, and each step skips the words it used: for "range 0 100 atmost
// /x" that is three, then two. A range or table with too few words falls through to the final
// error.
void takeNumberOptions(const std::vector<std::string>& w, std::size_t from, FileKind& kind) {
    for (std::size_t i = from; i < w.size();) {
        if (w[i] == "range" && i + 2 < w.size()) {
            for (std::size_t b = i + 1; b <= i + 2; ++b)
                if (!isPath(w[b]) && !isNumber(w[b]))
                    throw std::runtime_error("kind: a bound is a number or a path, not '" + w[b] + "'");
            kind.lowest = w[i + 1];
            kind.highest = w[i + 2];
            i += 3;
        } else if (w[i] == "table" && i + 2 < w.size()) {
            kind.table = needPath(w, i + 1, "table");
            std::size_t r = 0;
            while (r < roundNames.size() && w[i + 2] != roundNames[r]) ++r;
            if (r == roundNames.size()) throw std::runtime_error("kind: a table rounds up, down or nearest");
            kind.round = static_cast<FileKind::Round>(r);
            i += 3;
        } else if (w[i] == "atmost") {
            kind.atMost = needPath(w, i + 1, "atmost");
            i += 2;
        } else {
            throw std::runtime_error("kind: number takes range LOW HIGH, table FILE ROUND, atmost FILE; not '" + w[i] +
                                     "'");
        }
    }
}

}  // namespace

void parseKindLine(std::string_view rest, Kinds& kinds) {
    std::vector<std::string> raw = words(rest);
    if (raw.size() < 2) throw std::runtime_error("kind takes a kind and a path");
    // Every word but a list's or a choice's aliases stands unescaped.
    bool aliased = raw[0] == "list" || raw[0] == "choice";
    // The first words are unescaped, the aliases after them are not: a list has its kind and path
    // in front, a choice also the file that offers its values.
    std::vector<std::string> w = unescaped(raw, 0, aliased ? (raw[0] == "list" ? 2 : 3) : raw.size());
    std::string path = needPath(w, 1, w[0].c_str());
    FileKind& kind = kinds[path];
    if (w[0] == "busy") {
        // Three fixed words are followed by pairs of file and value, so five words is the shortest
        // line and the rest must be even in number.
        if (w.size() < 5 || w[2] != "while" || (w.size() - 3) % 2 != 0)
            throw std::runtime_error("kind: busy PATH while FILE VALUE [FILE VALUE...]");
        if (!kind.busyWhile.empty()) throw std::runtime_error("kind: a second busy line for " + path);
        for (std::size_t i = 3; i < w.size(); i += 2) kind.busyWhile.emplace_back(needPath(w, i, "while"), w[i + 1]);
        return;
    }
    auto named = ruleNames.begin();
    while (named != ruleNames.end() && w[0] != named->name) ++named;
    if (named == ruleNames.end()) throw std::runtime_error("kind: unknown kind '" + w[0] + "'");
    // An earlier busy line leaves the rule at Stored, so it does not block the rule line; an
    // earlier rule line does.
    if (kind.rule != FileKind::Rule::Stored) throw std::runtime_error("kind: a second kind for " + path);
    kind.rule = named->rule;
    switch (kind.rule) {
        case FileKind::Rule::List: takeAliases(w, 2, kind); break;
        case FileKind::Rule::Choice:
            kind.offeredIn = needPath(w, 2, "choice");
            takeAliases(w, 3, kind);
            break;
        case FileKind::Rule::Number: takeNumberOptions(w, 2, kind); break;
        case FileKind::Rule::Refuses:
            if (w.size() != 3 || !refusalNamed(w[2]))
                throw std::runtime_error("kind: refuses takes a path and an errno (" + refusalNames() + ")");
            kind.refusal = w[2];
            break;
        default:
            if (w.size() != 2) throw std::runtime_error("kind: " + w[0] + " takes only a path");
            break;
    }
}

std::string formatKinds(const Kinds& kinds) {
    std::string out;
    for (const auto& [path, kind] : kinds) {
        if (kind.rule != FileKind::Rule::Stored) {
            for (const RuleName& named : ruleNames)
                if (named.rule == kind.rule) out += std::string("kind ") + named.name + ' ' + escapeWord(path);
            if (kind.rule == FileKind::Rule::Choice) out += ' ' + escapeWord(kind.offeredIn);
            if (kind.rule == FileKind::Rule::Number) {
                // parseKindLine sets both bounds together, so testing one is enough.
                if (!kind.lowest.empty()) out += " range " + escapeWord(kind.lowest) + ' ' + escapeWord(kind.highest);
                if (!kind.table.empty())
                    out += " table " + escapeWord(kind.table) + ' ' + roundNames[static_cast<std::size_t>(kind.round)];
                if (!kind.atMost.empty()) out += " atmost " + escapeWord(kind.atMost);
            }
            if (kind.rule == FileKind::Rule::Refuses) out += ' ' + kind.refusal;
            for (const auto& [alias, name] : kind.aliases)
                out += ' ' + escapeAliasWord(alias) + '=' + escapeAliasWord(name);
            out += '\n';
        }
        // The busy condition gets a line of its own, even for a path without a rule, and parses
        // back into the same entry.
        if (!kind.busyWhile.empty()) {
            out += "kind busy " + escapeWord(path) + " while";
            for (const auto& [file, value] : kind.busyWhile) out += ' ' + escapeWord(file) + ' ' + escapeWord(value);
            out += '\n';
        }
    }
    return out;
}

std::vector<std::string> pathsReadBy(const FileKind& kind) {
    std::vector<std::string> paths;
    // A bound may be a plain number and an unused field is empty; isPath drops both. A file named
    // twice is listed twice.
    for (const std::string* path : {&kind.offeredIn, &kind.table, &kind.atMost, &kind.lowest, &kind.highest})
        if (isPath(*path)) paths.push_back(*path);
    for (const auto& [file, value] : kind.busyWhile) paths.push_back(file);
    return paths;
}

}  // namespace description
