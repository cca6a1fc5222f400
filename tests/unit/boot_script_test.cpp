/*
 * Checks two formatters that write a boot script into a caller's buffer, one whose script first
 * exits if a disable file exists and one without that test. Each table row pairs a formatter and
 * an option with the exact text expected, and the single test runs the row through a roomy, a
 * short and a zero-sized buffer.
 */
#include "kov.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ScriptCase {
    const char* name;
    std::size_t (*format)(char*, std::size_t, const char*);
    const char* option;
    std::string text;
};
void PrintTo(const ScriptCase& row, std::ostream* os) { *os << row.name; }

class BootScriptTexts : public testing::TestWithParam<ScriptCase> {};

TEST_P(BootScriptTexts, AreWrittenWholeAndCutToTheirBuffer) {
    const ScriptCase& c = GetParam();
    char out[256];
    std::size_t length = c.format(out, sizeof out, c.option);
    EXPECT_EQ(std::string(out, length), c.text);
    EXPECT_EQ(out[length], '\0');
    // A short buffer keeps the start and says how much it kept.
    char cut[20];
    // The result is the length written, not the length needed as snprintf would give: 20 bytes
    // hold 19 characters and the terminator, so 19 comes back.
    EXPECT_EQ(c.format(cut, sizeof cut, c.option), sizeof cut - 1);
    EXPECT_EQ(std::string(cut), c.text.substr(0, sizeof cut - 1));
    // With no room even for the terminator the result must be 0; size minus one would wrap round
    // to a huge unsigned number.
    EXPECT_EQ(c.format(cut, 0, c.option), 0u);
}

const std::string wait =
    "while [ \"$(getprop sys.boot_completed)\" != \"1\" ]; do\n"
    "    sleep 2\n"
    "done\n";

INSTANTIATE_TEST_SUITE_P(Formats, BootScriptTexts,
                         testing::ValuesIn(std::vector<ScriptCase>{
                             ScriptCase{"touch", kov::format_service_script, "-touch",
                                        "#!/system/bin/sh\n[ -f /data/adb/modules/thornquarry/disable ] && exit 0\n" +
                                            wait + "/data/Thornquarry/kov -touch\n"},
                             ScriptCase{"lockfps", kov::format_service_script, "-lockfps",
                                        "#!/system/bin/sh\n[ -f /data/adb/modules/thornquarry/disable ] && exit 0\n" +
                                            wait + "/data/Thornquarry/kov -lockfps\n"},
                             ScriptCase{"legacy_touch", kov::format_legacy_service_script, "-touch",
                                        "#!/system/bin/sh\n" + wait + "/data/Thornquarry/kov -touch\n"},
                             ScriptCase{"legacy_lockfps", kov::format_legacy_service_script, "-lockfps",
                                        "#!/system/bin/sh\n" + wait + "/data/Thornquarry/kov -lockfps\n"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
