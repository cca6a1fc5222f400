#pragma once
// The docs' shown examples, read from their Markdown: a marked block is run
// on the simulated phones and its text compared with what the run printed,
// as doc tests and cram tests do. A marker is an HTML comment just before a
// code block (fenced or indented):
//
//   <!-- check -->                a session: lines starting "# " are commands,
//                                 the lines after each are what it prints
//   <!-- check: SCRIPT -->        the block is what SCRIPT prints
//   <!-- check stdout: SCRIPT --> the block is what the tool printed, the
//                                 "Standard output:" of SCRIPT's last preview
//
// SCRIPT may span lines. In the block, a line "..." stands for any number of
// lines. What legitimately changes between runs (times, dates, boot ids) is
// normalised on both sides before the comparison.
#include <string>
#include <vector>

namespace docs {

enum class Form { Session, Output, ToolOutput };

struct Example {
    std::string file;  // as given to parseExamples, e.g. "docs/undo.md"
    int line = 0;      // the marker's line, from 1
    Form form = Form::Session;
    std::string script;                 // Output, ToolOutput: the shell lines to run
    std::vector<std::string> expected;  // the block, its indentation removed
};

std::vector<Example> parseExamples(const std::string& file, const std::string& text);

// The text with what varies between runs replaced by a fixed word.
std::string normalise(const std::string& line);

struct Match {
    bool ok = false;
    std::size_t expectedLine = 0;  // on failure: the first expected line that matched nowhere
    std::size_t actualLine = 0;    // and the actual line the longest match stopped at
};
// Whether `actual` is `expected`, line by line after normalisation, each
// "..." line of `expected` standing for any run of lines (none included).
Match matchLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

std::vector<std::string> splitLines(const std::string& text);

// The "Standard output:" section of the last preview in a demo's output,
// without its two-space indentation; "(nothing)" gives no line.
std::vector<std::string> toolOutput(const std::vector<std::string>& demoOutput);

// A command line of the docs with each `tools/` program named from `repo`, so
// that it runs from any directory.
std::string fromRepo(const std::string& command, const std::string& repo);

// The relative links of a Markdown text, `](target)` without a scheme: the
// file, and the #fragment without its '#' (empty for none).
struct Link {
    std::string file, fragment;
};
std::vector<Link> relativeLinks(const std::string& text);

// The anchors of a page's headings, as the forge renders them: lower case,
// letters, digits, '-' and '_' kept, spaces as '-', other ASCII dropped
// (bytes beyond ASCII are kept: the pages' headings use none but letters).
std::vector<std::string> headingAnchors(const std::string& text);

}  // namespace docs
