// tools/demo day: quarry's automatic mode through a simulated phone's day.
// What it prints is checked against the rules' own order and against the
// daemon's account of each switch.
#include "run_tool.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>

namespace e2e {
namespace {

// Moments keep the order of the printed day, so the last one is the day's end.
struct Moment {
    std::string heading;             // "12:30  com.example.game comes to the front"
    std::vector<std::string> lines;  // below it, without their indent
};

// Splits the account at each line that opens with a time and two spaces. Only lines indented by
// seven columns or more join the current moment, and just those seven are cut, so deeper
// indentation survives. Anything before the first heading, and unindented text such as the closing
// status line, belongs to no moment.
std::vector<Moment> momentsOf(const std::string& out) {
    std::vector<Moment> moments;
    static const std::regex heading("^[0-9][0-9]:[0-9][0-9]  .*");
    for (const std::string& line : lines(out)) {
        if (std::regex_match(line, heading))
            moments.push_back({line, {}});
        else if (!moments.empty() && line.starts_with("       "))
            moments.back().lines.push_back(line.substr(7));
    }
    return moments;
}

class PhonesDay : public SandboxParamTest<std::string> {};

TEST_P(PhonesDay, EachSwitchFollowsTheFirstMatchingRuleAndTheQuietHoursWakeNothing) {
    if (!std::string(toolEmulator()).empty()) GTEST_SKIP() << "the day runs this build's own tools";
    std::string tools = std::filesystem::path(toolBinary("quarry")).parent_path().string();
    // The device's name keeps the two instances from overwriting each other's progress when they
    // run in parallel.
    std::string progressFile = testing::TempDir() + "day-progress-" + GetParam();
    // popen hands back standard output alone; standard error goes to a file so that progress lines
    // cannot mix into the account.
    std::string command =
        std::string(DAY_BINARY) + " " + DEVICES_DIR + "/" + GetParam() + ".dev " + tools + " 2>" + progressFile;
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(out.ends_with("The daemon ended with status 0.\n")) << out.substr(out.size() - 200);

    std::vector<Moment> moments = momentsOf(out);
    std::vector<std::string> decided, woke;
    // The parentheses are dropped, so "decided: game (com.example.game is in the foreground)" is
    // kept as "game: com.example.game is in the foreground".
    static const std::regex decision("^decided: ([a-z]+) \\((.*)\\)$");
    static const std::regex switched(R"(^log: +auto: switched to ([a-z]+) \(.*\): ([0-9]+) written, [0-9]+ refused.*)");
    // Groups: the path, the old value or "(new file)", the new value with its quotes, and the
    // refusal, which is unmatched when the write was accepted. The two leading spaces are what
    // momentsOf leaves of a nine-column indent.
    static const std::regex write(R"(^  (/\S+): (".*"|\(new file\)) -> (".*")(  refused: [A-Z]+)?$)");
    int switches = 0;
    for (const Moment& moment : moments) {
        for (std::size_t i = 0; i < moment.lines.size(); ++i) {
            const std::string& line = moment.lines[i];
            std::smatch match;
            if (std::regex_match(line, match, decision)) decided.push_back(match[1].str() + ": " + match[2].str());
            if (line.starts_with("the daemon woke ")) woke.push_back(line);
            if (!std::regex_match(line, match, switched)) continue;
            ++switches;
            std::string profile = match[1];
            // What it wrote follows: as many accepted writes as the daemon counted.
            ASSERT_LT(i + 1, moment.lines.size()) << moment.heading;
            EXPECT_EQ(moment.lines[i + 1], "wrote:") << moment.heading;
            long accepted = 0;
            std::string dirtyRatio;
            // The list ends at the first line that is not an indented path. It has its own match
            // object because the daemon's count in the outer one is still needed afterwards.
            for (std::size_t w = i + 2; w < moment.lines.size() && moment.lines[w].starts_with("  /"); ++w) {
                std::smatch one;
                ASSERT_TRUE(std::regex_match(moment.lines[w], one, write)) << moment.lines[w];
                if (!one[4].matched) ++accepted;
                // Stays empty if the switch never wrote the file, which then differs from the
                // ratio of each of the three profiles.
                if (one[1] == "/proc/sys/vm/dirty_ratio") dirtyRatio = one[3];
            }
            EXPECT_EQ(accepted, std::stol(match[2])) << moment.heading;
            // dirty_ratio tells the three profiles apart.
            std::map<std::string, std::string> ratio{
                {"game", "\"10\""}, {"daytoday", "\"15\""}, {"efficiency", "\"30\""}};
            EXPECT_EQ(dirtyRatio, ratio[profile]) << "each switch here changes it: " << moment.heading;
        }
    }
    // The order counts as well as the reasons. The sixth decision names the same profile as the
    // fifth, so six decisions make five switches.
    EXPECT_EQ(decided, (std::vector<std::string>{
                           "daytoday: no rule above it matches",
                           "game: com.example.game is in the foreground",
                           "daytoday: no rule above it matches",
                           "efficiency: battery at 19 %, below 20 %",
                           "daytoday: a charger is online",
                           "daytoday: no rule above it matches",
                       }))
        << out;
    EXPECT_EQ(switches, 5) << "the charger pulled out at 64 % changes nothing: " << out;
    ASSERT_EQ(woke.size(), 3u) << out;
    // The prefix fixes the count at zero and leaves the length of the quiet stretch open.
    for (const std::string& line : woke) EXPECT_TRUE(line.starts_with("the daemon woke 0 times in ")) << line;
    ASSERT_FALSE(moments.empty());
    EXPECT_EQ(moments.back().heading, "23:00  quarry auto off");
    EXPECT_EQ(moments.back().lines, std::vector<std::string>{"quarry: auto off"});
    // Every event was answered as it came, none waited out.
    for (const Moment& moment : moments)
        for (const std::string& line : moment.lines)
            EXPECT_FALSE(line.starts_with("(")) << moment.heading << ": " << line;
    // Its progress, on standard error while the day runs: each moment's
    // heading and first line, in the account's order.
    std::vector<std::string> shown, expected;
    std::ifstream progress(progressFile);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string stderrText((std::istreambuf_iterator<char>(progress)), std::istreambuf_iterator<char>());
    // Other output on standard error is passed over; only lines marked "day: " are compared,
    // without the mark.
    for (const std::string& line : lines(stderrText))
        if (line.starts_with("day: ")) shown.push_back(line.substr(5));
    for (const Moment& moment : moments)
        expected.push_back(moment.heading + ": " + (moment.lines.empty() ? "" : moment.lines.front()));
    EXPECT_EQ(shown, expected);
    std::remove(progressFile.c_str());
}

// Each value names a .dev file in DEVICES_DIR and goes unquoted into the shell command. Both
// devices must give the same decisions, switches and ratios.
INSTANTIATE_TEST_SUITE_P(Devices, PhonesDay, testing::Values("mediatek", "qualcomm"));

}  // namespace
}  // namespace e2e
