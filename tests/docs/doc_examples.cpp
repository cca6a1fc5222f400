/*
 * Pulls checkable examples out of Markdown text and compares their expected lines with actual
 * output. parseExamples pairs each check marker with the code block after it. matchLines then
 * compares expected with actual lines, passing both through normalise so that values which change
 * from run to run compare equal. toolOutput and fromRepo reshape output and commands, while
 * relativeLinks and headingAnchors gather link targets and the anchors they can point to.
 * Everything works on strings passed in: no file is opened and no command is run here.
 */
#include "doc_examples.hpp"

#include <cctype>
#include <regex>

namespace docs {
namespace {

std::size_t indentOf(const std::string& line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// True for an empty line or one of spaces only; a line holding a tab is not blank.
bool blank(const std::string& line) { return indentOf(line) == line.size(); }

std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    return text;
}

// Leading newlines go as well, so a script that starts on the line below its marker begins with
// its first command. Newlines at the end stay.
std::string trim(const std::string& text) {
    std::string right = trimRight(text);
    std::size_t start = 0;
    while (start < right.size() && (right[start] == ' ' || right[start] == '\n')) ++start;
    return right.substr(start);
}

// The code block that starts at or after `at` (blank lines skipped), dedented.
std::vector<std::string> blockAt(const std::vector<std::string>& lines, std::size_t at) {
    while (at < lines.size() && blank(lines[at])) ++at;
    std::vector<std::string> block;
    if (at == lines.size()) return block;
    std::size_t indent = indentOf(lines[at]);
    // A fenced block runs to the next fence, or to the end of the text if none follows. Lines
    // indented less than the opening fence lose only the spaces they have.
    if (lines[at].compare(indent, 3, "```") == 0) {
        for (++at; at < lines.size() && lines[at].compare(indentOf(lines[at]), 3, "```") != 0; ++at)
            block.push_back(lines[at].substr(std::min(indent, indentOf(lines[at]))));
        return block;
    }
    if (indent < 4) return block;  // no code block follows the marker
    // Blank lines inside an indented block are kept as empty strings; the first other line
    // indented less than the opening one ends it.
    for (; at < lines.size() && (blank(lines[at]) || indentOf(lines[at]) >= indent); ++at)
        block.push_back(blank(lines[at]) ? "" : lines[at].substr(indent));
    while (!block.empty() && block.back().empty()) block.pop_back();
    return block;
}

}  // namespace

// A final newline adds no empty last line: "a\n\nb\n" gives "a", "" and "b", and empty text gives
// no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<Example> parseExamples(const std::string& file, const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    std::vector<Example> examples;
    bool fenced = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = trimRight(lines[i]);
        if (line.compare(indentOf(line), 3, "```") == 0) fenced = !fenced;
        // A marker shown in a code block (indented four spaces, or fenced) is text.
        std::size_t open = line.find("<!-- check");
        if (fenced || open == std::string::npos || open != indentOf(line) || open >= 4) continue;
        // The line number is taken before the marker's continuation lines advance i, so it is the
        // 1-based line where the marker opens.
        Example example{.file = file, .line = static_cast<int>(i) + 1};
        // The marker's text up to "-->", over as many lines as it takes.
        std::string marker = line.substr(open + 10);
        while (marker.find("-->") == std::string::npos && i + 1 < lines.size()) marker += "\n" + lines[++i];
        marker = marker.substr(0, marker.find("-->"));
        if (marker.starts_with(" stdout:")) {
            example.form = Form::ToolOutput;
            example.script = trim(marker.substr(8));
        } else if (marker.starts_with(":")) {
            example.form = Form::Output;
            example.script = trim(marker.substr(1));
        } else {
            example.form = Form::Session;
        }
        // i stays on the marker's last line, so the loop walks the block again; that keeps the
        // fence state right, as both its opening and closing fence are counted.
        example.expected = blockAt(lines, i + 1);
        examples.push_back(std::move(example));
    }
    return examples;
}

// Trailing blanks go first, then times and boot ids become fixed words, so "2024-01-02 03:04:05
// UTC" and any other time in that form both read "TIME UTC".
std::string normalise(const std::string& line) {
    static const std::regex utc(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)");
    static const std::regex jsonTime(R"("time":\d+)");
    static const std::regex bootId(R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
    std::string out = std::regex_replace(trimRight(line), utc, "TIME UTC");
    out = std::regex_replace(out, jsonTime, "\"time\":SECONDS");
    return std::regex_replace(out, bootId, "BOOT-ID");
}

// An expected "..." stands for any number of lines, even none, so all possible positions are
// tracked at once instead of backtracking. For expected a, ..., d against a, b, c, d the reachable
// j are {1}, then {1,2,3,4}, then {4}, which is a match.
Match matchLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    std::vector<std::string> want, got;
    for (const auto& line : expected) want.push_back(normalise(line));
    for (const auto& line : actual) got.push_back(normalise(line));
    // reach[j]: the first i expected lines can match the first j actual ones.
    std::vector<char> reach(got.size() + 1, 0);
    reach[0] = 1;
    Match match;
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::vector<char> next(got.size() + 1, 0);
        bool any = false;
        if (want[i] == "...") {
            // Once one position is reachable, every later one is too.
            for (std::size_t j = 0, seen = 0; j <= got.size(); ++j) next[j] = (seen |= reach[j]) != 0;
        } else {
            for (std::size_t j = 0; j < got.size(); ++j)
                if (reach[j] && want[i] == got[j]) next[j + 1] = 1;
        }
        for (std::size_t j = 0; j <= got.size(); ++j) any = any || next[j];
        if (!any) {
            match.expectedLine = i;
            // The furthest position reached is reported: the 0-based index of the first actual
            // line left unmatched, or the line count if the output ran out.
            for (std::size_t j = got.size() + 1; j-- > 0;)
                if (reach[j]) {
                    match.actualLine = j;
                    break;
                }
            return match;
        }
        reach = std::move(next);
    }
    // Actual lines left over make the match fail, unless a closing "..." takes them in.
    match.ok = reach[got.size()] != 0;
    match.expectedLine = want.size();
    match.actualLine = got.size();
    return match;
}

// Searches from the end, so the last heading counts; without one the result is empty.
std::vector<std::string> toolOutput(const std::vector<std::string>& demoOutput) {
    std::size_t start = demoOutput.size();
    for (std::size_t i = demoOutput.size(); i-- > 0;)
        if (demoOutput[i] == "Standard output:") {
            start = i + 1;
            break;
        }
    std::vector<std::string> out;
    for (std::size_t i = start; i < demoOutput.size() && demoOutput[i] != "Standard error:"; ++i)
        out.push_back(demoOutput[i].starts_with("  ") ? demoOutput[i].substr(2) : demoOutput[i]);
    while (!out.empty() && out.back().empty()) out.pop_back();
    // Trailing empty lines must be gone by now, or the placeholder would not be the only line.
    if (out.size() == 1 && out[0] == "(nothing)") out.clear();
    return out;
}

// "cd x && tools/a" gets the repo path before tools/, but "cat tools/a" stays, since there it is
// an argument. Working line by line lets ^ match at each line's start.
std::string fromRepo(const std::string& command, const std::string& repo) {
    // Where a command starts: a line's start, or after ; & | or (.
    static const std::regex program(R"((^|[;&|(])(\s*)tools/)");
    std::string out;
    for (const auto& line : splitLines(command))
        out += (out.empty() ? "" : "\n") + std::regex_replace(line, program, "$1$2" + repo + "/tools/");
    return out;
}

// "a.md#b" gives "a.md" and "b"; a link within the page, "#b", gives an empty path.
std::vector<Link> relativeLinks(const std::string& text) {
    static const std::regex link(R"(\]\(([^)\s]+)\))");
    std::vector<Link> links;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
        std::string target = (*it)[1].str();
        if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
        std::size_t hash = target.find('#');
        if (hash == std::string::npos)
            links.push_back({target, ""});
        else
            links.push_back({target.substr(0, hash), target.substr(hash + 1)});
    }
    return links;
}

// "## Read & write_2" becomes "read--write_2": the & is dropped and both spaces turn into hyphens.
// Repeated headings give equal anchors.
std::vector<std::string> headingAnchors(const std::string& text) {
    std::vector<std::string> anchors;
    bool fenced = false;
    for (const auto& line : splitLines(text)) {
        if (line.starts_with("```")) fenced = !fenced;
        if (fenced || !line.starts_with("#")) continue;
        std::size_t start = line.find_first_not_of('#');
        if (start == std::string::npos || line[start] != ' ') continue;
        std::string anchor;
        for (char c : line.substr(start + 1)) {
            // std::isalnum and std::tolower are undefined for negative values, which a plain char
            // can hold for UTF-8 bytes.
            unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || c == '-' || c == '_')
                anchor += static_cast<char>(std::tolower(u));
            else if (c == ' ')
                anchor += '-';
            else if (u >= 0x80)
                anchor += c;  // letters beyond ASCII stay
        }
        anchors.push_back(anchor);
    }
    return anchors;
}

}  // namespace docs
