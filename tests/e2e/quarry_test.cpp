// quarry on the simulated devices: its commands, its state files, the status
// JSON and the boot path, with thorq, color and restore installed beside it
// in /data/Thornquarry as the module installs them.
#include "json_value.hpp"
#include "run_tool.hpp"

#include <fstream>
#include <sstream>

namespace e2e {
namespace {

using sandbox::Device;

const std::string home = "/data/Thornquarry";
const std::vector<std::string> allDevices{"bare", "exynos", "generic", "mediatek", "qualcomm", "tensor", "unisoc"};

std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A simulated phone with the tools in place, as the module leaves it.
Device phone(const std::string& name) {
    Device dev = device(name);
    dev.file(home + "/thorq", hostFile(THORQ_BINARY), 0755)
        .file(home + "/color", hostFile(COLOR_BINARY), 0755)
        .file(home + "/restore", hostFile(RESTORE_BINARY), 0755)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
    return dev;
}

sandbox::RunOptions quarry(std::vector<std::string> args) {
    sandbox::RunOptions options = tool(QUARRY_BINARY, std::move(args));
    options.invokeAs = home + "/quarry";
    return options;
}

class QuarryTest : public SandboxTest {};
class QuarryOnEveryDevice : public SandboxParamTest<std::string> {};

// The field names other code reads, in their order.
const std::vector<std::string> statusFields{"version", "profile",  "color", "choice_error", "last_apply", "verify",
                                            "auto",    "policies", "gpu",   "bus",          "battery",    "thermal",
                                            "kov",     "baseline", "guard", "module",       "fps_rates"};

TEST_P(QuarryOnEveryDevice, StatusJsonIsOneLineWithEveryField) {
    auto result = runOn(phone(GetParam()), quarry({"status", "--json"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_EQ(lines(result.out).size(), 1u) << result.out;
    JsonValue status = parseJson(result.out);
    EXPECT_EQ(status.keys(), statusFields);
    EXPECT_EQ(status["version"].number, 1);
    EXPECT_TRUE(status["profile"].isNull());
    EXPECT_TRUE(status["color"].isNull());
    EXPECT_EQ(status["guard"]["state"].text, "ok");
    EXPECT_EQ(status["auto"].keys(),
              (std::vector<std::string>{"on", "running", "held", "rule", "line", "reason", "profile"}));
    EXPECT_EQ(status["policies"].type, JsonValue::Type::Array);
    EXPECT_FALSE(status["baseline"].boolean);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Devices, QuarryOnEveryDevice, testing::ValuesIn(allDevices));

TEST_F(QuarryTest, RefusesToRunWithoutRoot) {
    auto options = quarry({"status", "--json"});
    options.unprivileged = true;
    auto result = runOn(phone("mediatek"), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "quarry: must be run as root\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace e2e
