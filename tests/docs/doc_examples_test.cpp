// The README's and docs/'s marked examples, each run on the simulated phones
// (through tools/demo and tools/compare, which run the tools only in the
// device sandbox) and compared with what the page shows; and every relative
// link of those pages leads to a file of the tree.
#include "doc_examples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace docs {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the page over byte for byte. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// README.md and docs/*.md, by their path in the tree.
std::vector<std::string> pages() {
    // README.md goes in first and stays there, so the list is never empty and begin() + 1 below is
    // a valid place to sort from.
    std::vector<std::string> names{"README.md"};
    std::error_code error;
    // With the error code, a docs directory that cannot be read ends the loop at once instead of
    // throwing, and the list then holds README.md alone.
    for (const auto& entry : fs::directory_iterator(fs::path(REPO_DIR) / "docs", error))
        if (entry.path().extension() == ".md") names.push_back("docs/" + entry.path().filename().string());
    // A directory is listed in no particular order; sorting gives the tests the same order on each
    // machine.
    std::sort(names.begin() + 1, names.end());
    return names;
}

// Called while GoogleTest registers the parameterised tests, so the pages are read before the
// first test body runs.
std::vector<Example> allExamples() {
    std::vector<Example> examples;
    for (const auto& page : pages()) {
        auto found = parseExamples(page, readFile(fs::path(REPO_DIR) / page));
        examples.insert(examples.end(), found.begin(), found.end());
    }
    return examples;
}

// --- the matching itself: a wrong example must fail ---

struct MatchCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> expected, actual;
    // A row that leaves this out gets false, so the rows without .ok are the ones that must not
    // match.
    bool ok;
};
// GoogleTest finds this by the argument's namespace and prints the row's name in place of its
// bytes.
void PrintTo(const MatchCase& row, std::ostream* os) { *os << row.name; }

class DocMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(DocMatch, ComparesLineByLine) {
    const auto& c = GetParam();
    // Only the verdict is compared here; the places a failed match reports have their own test
    // below.
    EXPECT_EQ(matchLines(c.expected, c.actual).ok, c.ok);
}

// Several rows come in pairs, one showing what is forgiven and the other where that ends: times
// may differ but "color vivid" and "game" may not, and the JSON "time" may differ but "hold" may
// not. DotsBacktrack needs more than a greedy match: the first "y" is followed by "q" and not "z",
// so the dots have to take "y" and "q" and leave the second "y" to the line after them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocMatch,
    testing::Values(
        MatchCase{.name = "Equal", .expected = {"a", "b"}, .actual = {"a", "b"}, .ok = true},
        MatchCase{.name = "OneLineDiffers", .expected = {"a", "167 restored"}, .actual = {"a", "160 restored"}},
        MatchCase{.name = "ALineMissing", .expected = {"a", "b"}, .actual = {"a"}},
        MatchCase{.name = "ALineTooMany", .expected = {"a"}, .actual = {"a", "b"}},
        MatchCase{
            .name = "DotsStandForLines", .expected = {"a", "...", "d"}, .actual = {"a", "b", "c", "d"}, .ok = true},
        MatchCase{.name = "DotsStandForNoLine", .expected = {"a", "...", "b"}, .actual = {"a", "b"}, .ok = true},
        MatchCase{.name = "DotsAtTheEnd", .expected = {"a", "..."}, .actual = {"a", "b", "c"}, .ok = true},
        MatchCase{.name = "DotsKeepTheOrder", .expected = {"b", "...", "a"}, .actual = {"a", "b"}},
        MatchCase{.name = "DotsBacktrack",
                  .expected = {"x", "...", "y", "z"},
                  .actual = {"x", "y", "q", "y", "z"},
                  .ok = true},
        MatchCase{.name = "TrailingSpaceIgnored", .expected = {"a"}, .actual = {"a  "}, .ok = true},
        MatchCase{.name = "LeadingSpaceCounts", .expected = {"a"}, .actual = {"  a"}},
        MatchCase{.name = "TimesOfDay",
                  .expected = {"Last:     color vivid by use at 2026-12-22 14:06:09 UTC, exit 0"},
                  .actual = {"Last:     color vivid by use at 2027-01-05 09:00:41 UTC, exit 0"},
                  .ok = true},
        MatchCase{.name = "OnlyTheTimeVaries",
                  .expected = {"Last:     color vivid by use at 2026-12-22 14:06:09 UTC, exit 0"},
                  .actual = {"Last:     game by use at 2027-01-05 09:00:41 UTC, exit 0"}},
        MatchCase{.name = "JsonSeconds",
                  .expected = {R"({"last_apply":{"time":1797948369,"what":"game"}})"},
                  .actual = {R"({"last_apply":{"time":1798000000,"what":"game"}})"},
                  .ok = true},
        MatchCase{.name = "OtherNumbersCount",
                  .expected = {R"({"verify":{"hold":211}})"},
                  .actual = {R"({"verify":{"hold":210}})"}},
        MatchCase{.name = "BootIds",
                  .expected = {"boot 0b1e4c3a-8d1f-4c3b-9a2e-5f6d7c8b9a01"},
                  .actual = {"boot 7f3e2d1c-0b9a-4876-a543-210fedcba987"},
                  .ok = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Both places count from 0. "a" meets "a", the dots take "b", "c" at index 2 meets "c" at index 2,
// and the match stops at index 3 on both sides. The parameterised suite is registered as
// Cases/DocMatch, so this plain test can share the name DocMatch.
TEST(DocMatch, NamesWhereItFailed) {
    auto match = matchLines({"a", "...", "c", "d"}, {"a", "b", "c", "e"});
    EXPECT_FALSE(match.ok);
    EXPECT_EQ(match.expectedLine, 3u);  // "d"
    EXPECT_EQ(match.actualLine, 3u);    // after "c", at "e"
}

TEST(DocParse, ReadsEachFormOfMarker) {
    const std::string page =
        "Some text.\n"
        "\n"
        "<!-- check -->\n"
        "\n"
        "    # tools/demo bare color -W | tail -1\n"
        "    Exit status: 0\n"
        "\n"
        "More text.\n"
        "\n"
        "1. A step:\n"
        "\n"
        "   <!-- check stdout: tools/demo --after x.dev bare color -W >/dev/null\n"
        "   tools/demo x.dev quarry status -->\n"
        "       Profile:  none kept\n"
        "\n"
        "           indented more\n"
        "   After the list item.\n"
        "<!-- check: echo hi -->\n"
        "```\n"
        "hi\n"
        "```\n"
        "<!-- not a check -->\n"
        "    ignored\n"
        "\n"
        "    <!-- check: shown in a code block -->\n"
        "    not an example\n"
        "```\n"
        "<!-- check: shown in a fenced block -->\n"
        "```\n";
    // Three examples out of six comments: the one that is no check, the one inside an indented
    // block and the one inside a fenced block must all be passed over.
    auto examples = parseExamples("page.md", page);
    ASSERT_EQ(examples.size(), 3u);
    EXPECT_EQ(examples[0].line, 3);
    EXPECT_EQ(examples[0].form, Form::Session);
    // The blank line between the block and "More text." is not part of the block.
    EXPECT_EQ(examples[0].expected,
              (std::vector<std::string>{"# tools/demo bare color -W | tail -1", "Exit status: 0"}));
    EXPECT_EQ(examples[1].line, 12);
    EXPECT_EQ(examples[1].form, Form::ToolOutput);
    // The second line keeps its three spaces from the list item, which the shell ignores.
    EXPECT_EQ(examples[1].script,
              "tools/demo --after x.dev bare color -W >/dev/null\n   tools/demo x.dev quarry status");
    // The block's own indentation goes, not a fixed four columns: "Profile:" stands at column 7
    // and the deeper line at 11, so four spaces remain. The blank line inside the block is kept,
    // and the less indented text after it ends the block.
    EXPECT_EQ(examples[1].expected, (std::vector<std::string>{"Profile:  none kept", "", "    indented more"}));
    EXPECT_EQ(examples[2].form, Form::Output);
    EXPECT_EQ(examples[2].script, "echo hi");
    EXPECT_EQ(examples[2].expected, (std::vector<std::string>{"hi"}));
}

TEST(DocParse, ToolOutputIsTheLastRunsStandardOutput) {
    std::vector<std::string> demo{
        "Standard output:", "  first run", "", "Standard error:", "  (nothing)", "Standard output:",
        "  Profile:  game", "    nested",  "", "Standard error:", "  (nothing)"};
    // "first run" belongs to the earlier preview and must not appear. Two spaces are taken from
    // each line, so "nested" keeps two of its four, and the blank line before "Standard error:" is
    // left out.
    EXPECT_EQ(toolOutput(demo), (std::vector<std::string>{"Profile:  game", "  nested"}));
    EXPECT_TRUE(toolOutput({"Standard output:", "  (nothing)", "", "Standard error:"}).empty());
}

TEST(DocParse, ProgramsOfTheTreeAreNamedFromIt) {
    // Only a program in the place of a command is renamed, here at the start and after "(". The
    // "tools/y" given to grep is an argument and stays as it is.
    EXPECT_EQ(fromRepo("tools/demo x | grep tools/y; (tools/compare a)", "/r"),
              "/r/tools/demo x | grep tools/y; (/r/tools/compare a)");
}

// --- the pages themselves ---

TEST(DocParse, LinksAndAnchors) {
    auto links = relativeLinks("[a](docs/a.md) [b](../README.md#on-a-phone) [c](https://x.org/y) [d](#here)");
    // Three of the four, since the https link has a scheme. The last has an empty file, which
    // stands for the page itself.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].file, "docs/a.md");
    EXPECT_EQ(links[0].fragment, "");
    EXPECT_EQ(links[1].file, "../README.md");
    EXPECT_EQ(links[1].fragment, "on-a-phone");
    EXPECT_EQ(links[2].file, "");
    EXPECT_EQ(links[2].fragment, "here");
    // The backticks go and the space becomes "-", so "The `--after`" turns into "the---after". The
    // "#" line in the fence and "#no", which lacks the space, are not headings.
    EXPECT_EQ(headingAnchors("# Undo: restore\n```\n# not a heading\n```\n## The `--after` file, 2 (three)\n#no\n"),
              (std::vector<std::string>{"undo-restore", "the---after-file-2-three"}));
}

TEST(DocLinks, EveryRelativeLinkLeadsToAFileAndHeading) {
    for (const auto& page : pages()) {
        // Links are relative to the directory of the page that holds them, so "../README.md" in a
        // docs page leads to the README at the root.
        fs::path dir = (fs::path(REPO_DIR) / page).parent_path();
        for (const auto& link : relativeLinks(readFile(fs::path(REPO_DIR) / page))) {
            fs::path target = link.file.empty() ? fs::path(REPO_DIR) / page : dir / link.file;
            // An EXPECT, so that one run lists each broken link of each page instead of stopping
            // at the first.
            EXPECT_TRUE(fs::exists(target)) << page << " links to " << link.file << ", which does not exist";
            // Headings are looked up in Markdown targets only, and a missing target has already
            // failed above.
            if (link.fragment.empty() || target.extension() != ".md" || !fs::exists(target)) continue;
            auto anchors = headingAnchors(readFile(target));
            EXPECT_NE(std::find(anchors.begin(), anchors.end(), link.fragment), anchors.end())
                << page << " links to " << link.file << "#" << link.fragment << ", a heading it does not have";
        }
    }
}

// Runs `script` with bash in `dir`, standard error with standard output, as a
// user at a root shell would see it.
std::vector<std::string> run(const std::string& script, const fs::path& dir) {
    // The script lies beside the working directory, not in it, so a command that lists its
    // directory does not see it. Each call overwrites the one before.
    fs::path file = dir.parent_path() / "command.sh";
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before bash reads it.
    std::ofstream(file) << fromRepo(script, REPO_DIR) << "\n";
    // Going through a file spares the script any quoting; only the two paths are quoted, and they
    // must not hold a single quote.
    std::string command = "cd '" + dir.string() + "' && bash '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        // The exit status is dropped on purpose of the comparison: an example may end with an
        // error, and only its text counts.
        pclose(pipe);
    }
    return splitLines(out);
}

}  // namespace

// A failing example is named by its place, not dumped as bytes.
void PrintTo(const Example& example, std::ostream* out) { *out << example.file << ":" << example.line; }

namespace {

// Each example gets a fresh directory, so files left by one cannot change what another prints.
class DocExample : public testing::TestWithParam<Example> {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char name[] = "/tmp/thornquarry-docs.XXXXXX";
        root_ = mkdtemp(name);
        work_ = root_ / "work";
        fs::create_directory(work_);
    }
    void TearDown() override {
        // With the error code, a directory that cannot be removed neither throws nor fails the
        // test.
        std::error_code error;
        fs::remove_all(root_, error);
    }
    fs::path root_, work_;
};

TEST_P(DocExample, ShowsWhatItPrints) {
    const Example& example = GetParam();
    // Must stop the test here, as the session branch reads expected[0].
    ASSERT_FALSE(example.expected.empty()) << example.file << ":" << example.line << ": no code block after the marker";
    std::vector<std::string> actual;
    if (example.form == Form::Session) {
        ASSERT_TRUE(example.expected[0].starts_with("# "))
            << example.file << ":" << example.line << ": a session starts with a command (\"# \")";
        // Rebuilds the whole session: each command line is copied as the page has it, followed by
        // what it printed now. For "# echo a", "a", "# echo b", "b" the result is the same four
        // lines. Each command has its own bash but shares work_, so files carry over to the next
        // command while variables and cd do not. Any line starting with "# " counts as a command,
        // even one meant as output.
        for (const auto& line : example.expected) {
            if (!line.starts_with("# ")) continue;
            actual.push_back(line);
            auto out = run(line.substr(2), work_);
            actual.insert(actual.end(), out.begin(), out.end());
        }
    } else {
        actual = run(example.script, work_);
        // What the script printed before its last preview is dropped here and cannot fail the
        // example.
        if (example.form == Form::ToolOutput) actual = toolOutput(actual);
    }
    auto match = matchLines(example.expected, actual);
    if (match.ok) return;
    std::string shown;
    // An index past the last line marks no line.
    for (std::size_t i = 0; i < actual.size(); ++i) shown += (i == match.actualLine ? "> " : "  ") + actual[i] + "\n";
    // An expectedLine equal to the size of the block means that the page's lines were used up
    // while output remained, so there is no line to quote.
    ADD_FAILURE() << example.file << ":" << example.line << ": the example no longer shows what runs.\n"
                  << "First line of the page that matches nothing: "
                  << (match.expectedLine < example.expected.size() ? "\"" + example.expected[match.expectedLine] + "\""
                                                                   : "(the end: the run printed more)")
                  << "\nWhat ran printed (\"> \" where the page stops matching):\n"
                  << shown;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocExample, testing::ValuesIn(allExamples()), [](const auto& info) {
    std::string name = info.param.file + "_" + std::to_string(info.param.line);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});
// Without a marked example in the pages the list of values is empty, which GoogleTest would
// otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocExample);

}  // namespace
}  // namespace docs
