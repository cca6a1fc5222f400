// restore's and quarry's command lines in the same manners: --help on
// standard output, --version with the build's commit, a word they do not
// understand named, and a missing root one line; none of it touches the phone.
#include "run_tool.hpp"

#include "version.hpp"

namespace e2e {
namespace {

// Runs restore and quarry in a sandbox against the simulated mediatek device, one run for each
// table row, and compares the exit status and both output streams with what the row expects. A row
// names the program and its arguments; the parameterized test turns them into run options, runs
// once and makes its checks on that one result. The first suite covers help, version, misspelt
// words and missing root, and also requires that nothing on the device was changed or called. The
// second covers restore when the state file it looks for is not there.
struct Answer {
    const char* name;
    const char* program;  // restore or quarry
    std::vector<std::string> args;
    // Rows are filled by position and status comes after this field, so a row has to spell out
    // false even though it is the default.
    bool unprivileged = false;
    int status;
    // Only a prefix, so the help rows don't have to repeat the whole usage text; an empty string
    // is stricter and means that nothing at all may be printed.
    std::string outStart;  // what standard output starts with ("" when nothing)
    // Compared whole, including the final newline, so an extra line on standard error fails the
    // row.
    std::string err;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Answer;
// a failing row then prints its name instead of a dump of its bytes.
void PrintTo(const Answer& row, std::ostream* os) { *os << row.name; }

class OurCommandLine : public SandboxParamTest<Answer> {};

TEST_P(OurCommandLine, AnswersAndTouchesNothing) {
    const Answer& c = GetParam();
    // The conversion to std::string makes this compare the text; two char pointers would be
    // compared by address. A program word other than "quarry" runs restore.
    bool isQuarry = std::string(c.program) == "quarry";
    sandbox::RunOptions options = isQuarry ? quarry(c.args) : restoreTool(c.args);
    options.unprivileged = c.unprivileged;
    if (c.unprivileged) options.deviceBinfmt.clear();
    auto result = runOn(device("mediatek"), options);
    EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
    // An empty prefix needs its own branch: starts_with("") is true for any output and would hide
    // unexpected text.
    if (c.outStart.empty())
        EXPECT_EQ(result.out, "");
    else
        EXPECT_TRUE(result.out.starts_with(c.outStart)) << result.out;
    EXPECT_EQ(result.err, c.err);
    // This matters most for the --save and use rows without root: the refusal must come before
    // anything is written.
    EXPECT_TRUE(result.changes().empty());
    EXPECT_TRUE(result.calls.empty()) << "no setprop, getprop or settings";
    EXPECT_TRUE(result.commands().empty()) << "no shell line";
}

// The leading space and closing newline let a row build the full line by putting the program's
// name in front: "restore" + version gives "restore", the version, then the commit in brackets.
// The newline also makes the prefix match cover that line to its end.
const std::string version = std::string(" ") + THORNQUARRY_VERSION + " (commit " + THORNQUARRY_COMMIT + ")\n";

// Status 0 is for help and version, with or without root, 2 for a word not understood or a missing
// command, and 1 for missing root. The misspelt option without root still expects 2, so arguments
// must be judged before privileges. The lambda turns each row's name into the test's suffix, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Programs, OurCommandLine,
    testing::Values(
        Answer{"restore_help", "restore", {"--help"}, false, 0, "Usage: restore --save ", ""},
        Answer{"restore_help_unprivileged", "restore", {"--help"}, true, 0, "Usage: restore --save ", ""},
        Answer{"restore_help_among_others", "restore", {"--check", "--help"}, false, 0, "Usage: restore", ""},
        Answer{"restore_version", "restore", {"--version"}, false, 0, "restore" + version, ""},
        Answer{"restore_version_unprivileged", "restore", {"--version"}, true, 0, "restore" + version, ""},
        Answer{"restore_misspelt",
               "restore",
               {"--chek"},
               false,
               2,
               "",
               "restore: unknown option '--chek'\nTry 'restore --help' for more.\n"},
        Answer{"restore_misspelt_unprivileged",
               "restore",
               {"--chek"},
               true,
               2,
               "",
               "restore: unknown option '--chek'\nTry 'restore --help' for more.\n"},
        Answer{"restore_save_unprivileged",
               "restore",
               {"--save"},
               true,
               1,
               "",
               "restore: needs root for saving the phone's state: run it from a root shell\n"},
        Answer{"restore_check_unprivileged",
               "restore",
               {"--check"},
               true,
               1,
               "",
               "restore: needs root for comparing the phone with a saved state: run it from a root shell\n"},
        Answer{"restore_unprivileged",
               "restore",
               {},
               true,
               1,
               "",
               "restore: needs root for putting back a saved state: run it from a root shell\n"},
        Answer{"quarry_help", "quarry", {"--help"}, false, 0, "Usage: quarry use ", ""},
        Answer{"quarry_help_word", "quarry", {"help"}, false, 0, "Usage: quarry use ", ""},
        Answer{"quarry_help_unprivileged", "quarry", {"--help"}, true, 0, "Usage: quarry use ", ""},
        Answer{"quarry_version", "quarry", {"--version"}, false, 0, "quarry" + version, ""},
        Answer{"quarry_version_unprivileged", "quarry", {"--version"}, true, 0, "quarry" + version, ""},
        Answer{"quarry_misspelt_option",
               "quarry",
               {"--verison"},
               false,
               2,
               "",
               "quarry: unknown option '--verison'\nTry 'quarry --help' for more.\n"},
        Answer{"quarry_unknown_command",
               "quarry",
               {"stauts"},
               false,
               2,
               "",
               "quarry: unknown command 'stauts'\nTry 'quarry --help' for more.\n"},
        Answer{
            "quarry_nothing",
            "quarry",
            {},
            false,
            2,
            "",
            "quarry: a command is needed: use, color, boot, status, verify, auto, profile, measure or stats\nTry 'quarry --help' for "
            "more.\n"},
        Answer{"quarry_use_unprivileged",
               "quarry",
               {"use", "game"},
               true,
               1,
               "",
               "quarry: needs root for quarry use: run it from a root shell\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first restore on a phone has nothing to put back: it says how a state
// comes to be there.
struct Unsaved {
    const char* name;
    // Left empty, restore is expected to look at its default path, the one the expected message
    // names.
    std::vector<std::string> args;
    std::string err;
};
void PrintTo(const Unsaved& row, std::ostream* os) { *os << row.name; }

class RestoreWithoutASavedState : public SandboxParamTest<Unsaved> {};

TEST_P(RestoreWithoutASavedState, SaysHowToSaveOne) {
    auto result = runOn(device("mediatek"), restoreTool(GetParam().args));
    // 2, not the 1 that the table above expects when root is missing, so a caller can tell the two
    // apart.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.changes().empty());
}

// The first two rows expect the same line, so --check must report a missing state just as a plain
// restore does. With a path of the user's own, the suggested --save command has to repeat that
// path, since a bare --save would not name it.
INSTANTIATE_TEST_SUITE_P(
    Files, RestoreWithoutASavedState,
    testing::Values(Unsaved{"default",
                            {},
                            "restore: /data/Thornquarry/saved.dev: no saved state there (restore --save saves one); "
                            "nothing was changed\n"},
                    Unsaved{"checked",
                            {"--check"},
                            "restore: /data/Thornquarry/saved.dev: no saved state there (restore --save saves one); "
                            "nothing was changed\n"},
                    Unsaved{"named",
                            {"/data/local/tmp/before.dev"},
                            "restore: /data/local/tmp/before.dev: no saved state there (restore --save "
                            "/data/local/tmp/before.dev saves one); nothing was changed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
