// color: the option table, the usage text, and each mode's compositor calls.
#include "run_tool.hpp"

namespace e2e {
namespace {

const std::string sf = "service call SurfaceFlinger ";
// What service prints for a call whose handler writes no reply.
const std::string noReply = "Result: Parcel(NULL)\n";

// program is the name the tool was started by, so the usage line changes with it while the rest of
// the text is fixed.
std::string usageFor(const std::string& program) {
    return "Thornquarry Color Mode Manager v2.0\n"
           "Usage: " +
           program +
           " [option]\n\n"
           "  -N    Normal Mode (balanced)\n"
           "  -V    Vivid Mode (enhanced color)\n"
           "  -O    Ocean Mode (cooler tone)\n"
           "  -W    Warm Mode (eye comfort)\n"
           "  -H    HDR Mode (dynamic, balanced)\n"
           "  -H+   HDR+ Mode (dynamic punchy)\n"
           "  -G    Grayscale Mode (true B/W)\n";
}

// Builds the expected 1015 call with its sixteen numbers. d0, d5 and d10 land at indexes 0, 5 and
// 10, index 15 is 1.0000 and the others are 0.0000: the diagonal of a 4 by 4 matrix. The numbers
// are strings because the tool's four decimals must match exactly.
std::string matrix(const char* d0, const char* d5, const char* d10) {
    std::string line = sf + "1015 i32 1";
    for (int i = 0; i < 16; ++i) {
        line += " f ";
        line += i == 0 ? d0 : i == 5 ? d5 : i == 10 ? d10 : i == 15 ? "1.0000" : "0.0000";
    }
    return line;
}

const std::vector<std::string> baseline{sf + "1006 i64 1 i64 1", sf + "1036 i32 0", sf + "1023 i32 0"};

struct ModeCase {
    const char* option;
    const char* name;
    std::vector<std::string> calls;  // before the confirmation line
};
void PrintTo(const ModeCase& row, std::ostream* os) { *os << row.name; }

// calls is a copy, so the three baseline calls go in front of it in their own order. Vivid's three
// calls become six.
std::vector<std::string> withBaseline(std::vector<std::string> calls) {
    calls.insert(calls.begin(), baseline.begin(), baseline.end());
    return calls;
}

class ColorModes : public SandboxParamTest<ModeCase> {};

TEST_P(ColorModes, SendTheirCallsThenConfirmThenRefresh) {
    const ModeCase& c = GetParam();
    auto options = color({c.option});
    // The tool's line and the replies of the service calls are compared as one text, so their
    // order is checked too: a reply for each mode call, the confirmation, then two replies for the
    // refresh.
    options.mergeOutput = true;
    auto result = runOn(device("bare"), options);
    EXPECT_EQ(result.exitStatus, 0);
    // Each call prints the reply as Android's service does: SurfaceFlinger
    // writes none for these codes (services/surfaceflinger/SurfaceFlinger.cpp
    // onTransact; frameworks/native cmds/service/service.cpp, Parcel::print).
    std::string replies;
    for (std::size_t i = 0; i < c.calls.size(); ++i) replies += noReply;
    EXPECT_EQ(result.out, replies + "\u2713 Mode: " + c.name + " applied.\n" + noReply + noReply);
    auto expected = c.calls;
    expected.push_back(sf + "1008 i32 1");
    expected.push_back(sf + "1008 i32 0");
    EXPECT_EQ(result.commands(), expected);
    // The only pause sits between the two refresh calls.
    EXPECT_EQ(result.pauses(), (std::vector<long long>{50000}));
    const auto& effects = result.trace.effects;
    std::vector<std::string> order;
    for (const auto& e : effects) {
        if (e.kind == sandbox::Effect::Kind::Command) order.push_back(e.data);
        // Only pauses of the tool's own process count; a pause made by a command it starts would
        // otherwise get into the order.
        if (e.kind == sandbox::Effect::Kind::Pause && e.pid == result.trace.toolPid) order.push_back("pause");
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{sf + "1008 i32 1", "pause", sf + "1008 i32 0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ColorModes,
    testing::Values(
        ModeCase{"-N",
                 "Normal",
                 {sf + "1006 i64 0 i64 0", sf + "1008 i32 0", sf + "1036 i32 1", sf + "1023 i32 1", sf + "1022 f 1.0"}},
        ModeCase{"-V", "Vivid",
                 withBaseline({sf + "1008 i32 9", sf + "1022 f 1.08", matrix("1.0500", "1.0300", "1.0300")})},
        ModeCase{"-O", "Ocean",
                 withBaseline({sf + "1008 i32 1", sf + "1022 f 1.03", matrix("0.9800", "1.0000", "1.0800")})},
        ModeCase{"-W", "Warm",
                 withBaseline({sf + "1008 i32 2", sf + "1022 f 0.98", matrix("1.0500", "0.9200", "0.8800")})},
        ModeCase{"-H", "HDR",
                 withBaseline({sf + "1008 i32 10", sf + "1022 f 1.05", matrix("1.0500", "1.0500", "1.0500")})},
        ModeCase{"-H+", "HDR+",
                 withBaseline({sf + "1008 i32 11", sf + "1022 f 1.12", matrix("1.0800", "1.0800", "1.1000")})},
        ModeCase{"-G", "Grayscale", {sf + "1008 i32 3", sf + "1022 f 0.0", sf + "1036 i32 0", sf + "1023 i32 0"}}),
    [](const auto& info) {
        // A plus sign isn't allowed in a gtest parameter name, and just dropping it would give HDR
        // twice, so HDR+ gets a name of its own.
        std::string name = info.param.name;
        return name == "HDR+" ? std::string("HDRplus") : name;
    });

class ColorRun : public SandboxTest {};

TEST_F(ColorRun, WarmMatchesTheWorkedExampleByteForByte) {
    auto result = runOn(device("bare"), color({"-W"}));
    auto commands = result.commands();
    // Eight is three baseline calls, three of the mode and two for the refresh. Counting from 0,
    // index 5 is the mode's last call, the matrix.
    ASSERT_EQ(commands.size(), 8u);
    const std::string warm =
        "service call SurfaceFlinger 1015 i32 1 f 1.0500 f 0.0000 f 0.0000 f 0.0000 f 0.0000 f 0.9200 f 0.0000 "
        "f 0.0000 f 0.0000 f 0.0000 f 0.8800 f 0.0000 f 0.0000 f 0.0000 f 0.0000 f 1.0000";
    EXPECT_EQ(commands[5], warm);
    // The fixed part "service call SurfaceFlinger 1015 i32 1" has 38 characters and each of the
    // sixteen numbers adds 9, as in " f 1.0500": 38 + 16 * 9 = 182.
    EXPECT_EQ(commands[5].size(), 182u);
    // The stand-in service tool received the same words.
    EXPECT_EQ(result.calls.at(5).substr(0, 30), "service\tcall\tSurfaceFlinger\t10");
}

TEST_F(ColorRun, ARefusingCompositorChangesNeitherOutputNorStatus) {
    auto options = color({"-H+"});
    // Every service call ends with status 3. Still all eight calls are made, each leaves one line
    // on the error stream, and the confirmation is printed.
    options.toolStatus = {{"service", 3}};
    auto result = runOn(device("bare"), options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "\u2713 Mode: HDR+ applied.\n");
    EXPECT_EQ(lines(result.err).size(), 8u) << "the tool's own complaints pass through";
    EXPECT_EQ(result.commands().size(), 8u);
}

TEST_F(ColorRun, TheConfirmationComesBeforeTheRefreshCallsInMergedOutput) {
    auto options = color({"-N"});
    options.toolStatus = {{"service", 1}};
    options.mergeOutput = true;
    auto result = runOn(device("bare"), options);
    auto out = lines(result.out);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[5], "\u2713 Mode: Normal applied.");
    EXPECT_EQ(out[4], "service: failed (status 1)");
    EXPECT_EQ(out[6], "service: failed (status 1)");
}

// invalid says whether the "Invalid option" line comes before the usage. It is set for a single
// unknown argument; no argument, or two valid ones, give the usage alone.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string invokeAs;
    bool invalid;
};
void PrintTo(const UsageCase& row, std::ostream* os) { *os << row.name; }

class ColorUsage : public SandboxParamTest<UsageCase> {};

TEST_P(ColorUsage, ShowsTheUsageWithTheNameAsInvokedAndCallsNothing) {
    const UsageCase& c = GetParam();
    auto options = color(c.args);
    options.invokeAs = c.invokeAs;
    auto result = runOn(device("bare"), options);
    EXPECT_EQ(result.exitStatus, 1);
    std::string expected = usageFor(c.invokeAs);
    // args[0] is read only when invalid is set, so a row with no arguments must leave it false.
    if (c.invalid) expected = "Invalid option: " + c.args[0] + "\n" + expected;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, ColorUsage,
                         testing::Values(UsageCase{"none", {}, "/data/Thornquarry/color", false},
                                         UsageCase{"two_options", {"-N", "-V"}, "/data/Thornquarry/color", false},
                                         UsageCase{"relative_name", {}, "./data/Thornquarry/color", false},
                                         UsageCase{"lower_case", {"-n"}, "/data/Thornquarry/color", true},
                                         UsageCase{"prefix_of_hdr_plus", {"-H+x"}, "/data/Thornquarry/color", true},
                                         UsageCase{"long_form", {"--N"}, "/data/Thornquarry/color", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The root check wins over the reading of arguments: no option, a valid one and an unknown one all
// give the same message, status 1 and no compositor call.
TEST_F(ColorRun, ANonRootUserGetsOnlyTheRootMessage) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, std::vector<std::string>{"-N"}, std::vector<std::string>{"-x"}}) {
        auto options = color(args);
        options.unprivileged = true;
        auto result = runOn(device("bare"), options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "Error: Root required. Please run as root.\n");
        EXPECT_TRUE(result.commands().empty());
    }
}

}  // namespace
}  // namespace e2e
