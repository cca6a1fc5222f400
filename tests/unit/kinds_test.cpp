#include "description/device.hpp"
#include "kernel_rules.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace {

using description::FileKind;

constexpr const char* policy = "/sys/devices/system/cpu/cpufreq/policy0";

TEST(KindLines, ParseFormatAndReadBackTheSame) {
    std::string text =
        "file /sys/block/sda/queue/scheduler none [mq-deadline] kyber\\n\n"
        "file /sys/p/available performance schedutil\\n\n"
        "file /sys/p/governor schedutil\\n\n"
        "file /sys/p/table 300000 600000\\n\n"
        "file /sys/p/min 300000\\n\n"
        "file /sys/p/max 600000\\n\n"
        "file /sys/cpu2/online 1\\n\n"
        "file /proc/sys/vm/drop_caches 0\\n\n"
        "link /sys/block/sda/queue/sched_link scheduler\n"
        "kind list /sys/block/sda/queue/scheduler deadline=mq-deadline\n"
        "kind choice /sys/p/governor /sys/p/available\n"
        "kind number /sys/p/min range 300000 /sys/p/max table /sys/p/table up atmost /sys/p/max\n"
        "kind busy /sys/p while /sys/cpu2/online 0\n"
        "kind writeonly /proc/sys/vm/drop_caches\n";
    description::Device device = description::parseDevice(text, "kinds");
    ASSERT_EQ(device.kinds.size(), 5u);
    const FileKind& list = device.kinds.at("/sys/block/sda/queue/scheduler");
    EXPECT_EQ(list.rule, FileKind::Rule::List);
    EXPECT_EQ(list.aliases.at("deadline"), "mq-deadline");
    const FileKind& min = device.kinds.at("/sys/p/min");
    EXPECT_EQ(min.lowest, "300000");
    EXPECT_EQ(min.highest, "/sys/p/max");
    EXPECT_EQ(min.table, "/sys/p/table");
    EXPECT_EQ(min.round, FileKind::Round::Up);
    EXPECT_EQ(min.atMost, "/sys/p/max");
    EXPECT_EQ(device.kinds.at("/sys/p").busyWhile,
              (std::vector<std::pair<std::string, std::string>>{{"/sys/cpu2/online", "0"}}));
    description::Device again = description::parseDevice(description::formatDevice(device), "again");
    EXPECT_EQ(again.kinds, device.kinds);
    EXPECT_EQ(again.nodes, device.nodes);

    device.remove("/sys/p");
    EXPECT_EQ(device.kinds.count("/sys/p/min"), 0u) << "a removed file takes its kind along";
    EXPECT_EQ(device.kinds.count("/sys/p"), 0u);
}

TEST(KindLines, APathWithASpaceIsOneWord) {
    description::Device device;
    device.file("/sys/class/devfreq/ddr bus/governor", "simple_ondemand\n", 0444);
    description::parseKindLine("readonly /sys/class/devfreq/ddr\\x20bus/governor", device.kinds);
    std::string text = description::formatDevice(device);
    EXPECT_NE(text.find("kind readonly /sys/class/devfreq/ddr\\x20bus/governor\n"), std::string::npos) << text;
    EXPECT_EQ(description::parseDevice(text, "again").kinds, device.kinds);
}

TEST(KindLines, AnAliasHoldingAnEqualsSignRoundTrips) {
    description::Device device;
    device.file("/sys/f", "[a] b\n");
    device.kinds["/sys/f"].rule = FileKind::Rule::List;
    device.kinds["/sys/f"].aliases = {{"x=y", "b"}, {"old name", "a"}};
    EXPECT_EQ(description::parseDevice(description::formatDevice(device), "again").kinds, device.kinds);
}

TEST(KindLines, RejectMalformedOnesWithTheirLine) {
    const char* file = "file /sys/f 1\\n\nfile /sys/g 1\\n\n";
    for (const char* line : {
             "kind sticky /sys/f",                           // no such kind
             "kind list",                                    // no path
             "kind list /sys/f deadline",                    // an alias without its name
             "kind readonly /sys/f extra",                   // takes only a path
             "kind number /sys/f table /sys/g sideways",     // rounding
             "kind number /sys/f range low 5",               // a bound is a number or a path
             "kind number /sys/f stepped",                   // unknown option
             "kind busy /sys/f /sys/g 0",                    // no while
             "kind busy /sys/f while /sys/g",                // a file without its value
             "kind readonly /sys/missing",                   // not in the device
             "kind choice /sys/f /sys/missing",              // names a file it does not have
             "kind readonly /sys/f\nkind writeonly /sys/f",  // two kinds for one file
         }) {
        std::string text = std::string(file) + line + "\n";
        try {
            description::parseDevice(text, "d");
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("d:"), std::string::npos) << error.what();
        }
    }
    EXPECT_NO_THROW(
        description::parseDevice(std::string(file) + "kind readonly /sys/f\nkind busy /sys/f while /sys/g 0\n", "d"))
        << "a busy condition goes with another kind";
}

struct WriteCase {
    const char* name;
    const char* kindLine;  // the kind of /sys/f
    const char* shown;     // /sys/f before
    const char* written;
    int error;          // 0: accepted
    const char* shows;  // /sys/f after
};

class KernelAnswers : public ::testing::TestWithParam<WriteCase> {};

TEST_P(KernelAnswers, AsTheKernelWould) {
    const WriteCase& c = GetParam();
    // The other files a kind reads: a governor list, a frequency table, the
    // cpuinfo range, a maximum, a CPU's online switch.
    std::map<std::string, std::string> files{{"/sys/governors", "performance schedutil powersave \n"},
                                             {"/sys/table", "800000 1200000 1600000 2000000\n"},
                                             {"/sys/low", "800000\n"},
                                             {"/sys/high", "2000000\n"},
                                             {"/sys/max", "1200000\n"},
                                             {"/sys/online", "1\n"},
                                             {"/sys/offline", "0\n"}};
    description::Kinds kinds;
    description::parseKindLine(c.kindLine, kinds);
    sandbox::WriteAnswer answer = sandbox::answerWrite(kinds.at("/sys/f"), c.shown, c.written,
                                                       [&files](const std::string& path) { return files[path]; });
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(answer.shown, c.shows);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, KernelAnswers,
    ::testing::Values(
        WriteCase{"ListSelectsAnOfferedName", "list /sys/f", "none [mq-deadline] kyber bfq\n", "bfq\n", 0,
                  "none mq-deadline kyber [bfq]\n"},
        WriteCase{"ListTakesADeclaredAlias", "list /sys/f deadline=mq-deadline", "[none] mq-deadline kyber\n",
                  "deadline", 0, "none [mq-deadline] kyber\n"},
        WriteCase{"ListRefusesAnUnknownName", "list /sys/f deadline=mq-deadline", "[none] mq-deadline\n", "noop",
                  EINVAL, "[none] mq-deadline\n"},
        WriteCase{"ListRefusesABracketedName", "list /sys/f", "[none] kyber\n", "[kyber]", EINVAL, "[none] kyber\n"},
        WriteCase{"ChoiceTakesAListedName", "choice /sys/f /sys/governors", "schedutil\n", "powersave", 0,
                  "powersave\n"},
        WriteCase{"ChoiceRefusesAnother", "choice /sys/f /sys/governors", "schedutil\n", "ondemand", EINVAL,
                  "schedutil\n"},
        WriteCase{"MaximumSnapsDownToTheTable", "number /sys/f range /sys/low /sys/high table /sys/table down",
                  "2000000\n", "1880000", 0, "1600000\n"},
        WriteCase{"MinimumSnapsUpToTheTable", "number /sys/f range /sys/low /sys/high table /sys/table up", "800000\n",
                  "1280000", 0, "1600000\n"},
        WriteCase{"BelowTheTableTheLowestEntry", "number /sys/f table /sys/table down", "2000000\n", "1", 0,
                  "800000\n"},
        WriteCase{"NearestEntry", "number /sys/f table /sys/table nearest", "800000\n", "1450000", 0, "1600000\n"},
        WriteCase{"RangeClamps", "number /sys/f range /sys/low /sys/high", "800000\n", "9999999\n", 0, "2000000\n"},
        WriteCase{"LiteralRangeClamps", "number /sys/f range 0 100", "60\n", "250", 0, "100\n"},
        WriteCase{"MinimumStaysUnderTheMaximum", "number /sys/f table /sys/table up atmost /sys/max", "800000\n",
                  "2000000", 0, "1200000\n"},
        WriteCase{"NumberRefusesText", "number /sys/f range 0 100", "60\n", "sixty", EINVAL, "60\n"},
        WriteCase{"NumberRefusesANegative", "number /sys/f range 0 100", "60\n", "-1", EINVAL, "60\n"},
        WriteCase{"IgnoredAcceptsAndKeeps", "ignored /sys/f", "64\n", "1024", 0, "64\n"},
        WriteCase{"WriteOnlyKeepsTheLastWrite", "writeonly /sys/f", "", "3", 0, "3\n"},
        WriteCase{"BooleanOneIsY", "bool /sys/f", "N\n", "1", 0, "Y\n"},
        WriteCase{"BooleanOffIsN", "bool /sys/f", "Y\n", "off\n", 0, "N\n"},
        WriteCase{"BooleanRefusesOther", "bool /sys/f", "Y\n", "maybe", EINVAL, "Y\n"},
        WriteCase{"BusyWhileOffline", "busy /sys/f while /sys/offline 0", "1200000\n", "800000", EBUSY, "1200000\n"},
        WriteCase{"OnlineAgainStoresAsAPlainFile", "busy /sys/f while /sys/online 0", "1200000\n", "8", 0,
                  "8200000\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(KernelAnswers, BusyNeedsEveryConditionToHold) {
    description::Kinds kinds;
    description::parseKindLine(std::string("busy ") + policy + " while /sys/cpu0/online 0 /sys/cpu1/online 0", kinds);
    std::map<std::string, std::string> files{{"/sys/cpu0/online", "0\n"}, {"/sys/cpu1/online", "1\n"}};
    auto read = [&files](const std::string& path) { return files[path]; };
    EXPECT_FALSE(sandbox::isBusy(kinds.at(policy), read)) << "a policy with a CPU online answers";
    files["/sys/cpu1/online"] = "0\n";
    EXPECT_TRUE(sandbox::isBusy(kinds.at(policy), read));
}

}  // namespace
