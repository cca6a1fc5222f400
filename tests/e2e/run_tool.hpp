#pragma once
// Shared helpers of the end-to-end suites: the tool binaries, the simulated
// devices, and running a tool on one in the sandbox.
#include "sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace e2e {

// The tools under test: this build's own, or, in a device lane (the
// environment's THORNQUARRY_LANE, arm64 or armv7, which CTest sets on that
// lane's copy of each test), a device build's static binaries, its package
// and its module zip, run by that processor's emulator; x64 (set by
// tools/bench only) is the static x86-64 build, run natively.
struct ToolsUnderTest {
    std::string dir;       // where thorq, kov, color, restore and quarry are
    std::string emulator;  // qemu-user for a device build; empty for this build's own
    std::string packageArchive, moduleZip, moduleArch;
};

// The one file in `dir` whose name starts with `prefix` and ends with `suffix`; empty when none.
inline std::string theBuildsFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix) && name.size() > prefix.size() + suffix.size())
            return entry.path().string();
    }
    return "";
}

inline const ToolsUnderTest& toolsUnderTest() {
    static const ToolsUnderTest tools = [] {
        const char* lane = std::getenv("THORNQUARRY_LANE");
        std::string name = lane != nullptr ? lane : "";
        if (name.empty()) return ToolsUnderTest{HOST_TOOL_DIR, "", HOST_PACKAGE_ARCHIVE, HOST_MODULE_ZIP, HOST_MODULE_ARCH};
        ToolsUnderTest device;
        if (name == "arm64") {
            device.dir = ARM64_TOOL_DIR;
            device.emulator = ARM64_EMULATOR;
        } else if (name == "armv7") {
            device.dir = ARMV7_TOOL_DIR;
            device.emulator = ARMV7_EMULATOR;
        } else if (name == "x64") {
            device.dir = X64_TOOL_DIR;  // static, run natively
        } else {
            std::fprintf(stderr, "THORNQUARRY_LANE: no lane %s (arm64, armv7 or x64)\n", name.c_str());
            std::exit(2);
        }
        device.packageArchive = theBuildsFile(device.dir, "thornquarry-", ".tar.gz");
        device.moduleZip = theBuildsFile(device.dir, "thornquarry-module-", ".zip");
        if (!device.moduleZip.empty()) {
            std::string zip = std::filesystem::path(device.moduleZip).stem().string();
            device.moduleArch = zip.substr(std::string("thornquarry-module-").size());
        }
        return device;
    }();
    return tools;
}

// A tool's binary as a path that lives as long as the test binary.
inline const char* toolBinary(const std::string& name) {
    static std::map<std::string, std::string> paths;
    auto [at, added] = paths.try_emplace(name, toolsUnderTest().dir + "/" + name);
    return at->second.c_str();
}
inline const char* toolEmulator() { return toolsUnderTest().emulator.c_str(); }
inline const char* packageArchive() { return toolsUnderTest().packageArchive.c_str(); }
inline const char* moduleZip() { return toolsUnderTest().moduleZip.c_str(); }
inline const char* moduleArch() { return toolsUnderTest().moduleArch.c_str(); }

inline sandbox::Device device(const std::string& name) {
    return sandbox::loadDevice(std::string(DEVICES_DIR) + "/" + name + ".dev");
}

inline sandbox::RunOptions tool(const char* binary, std::vector<std::string> args) {
    sandbox::RunOptions options;
    options.tool = binary;
    options.args = std::move(args);
    options.emulator = toolEmulator();
    options.timeoutSeconds = 60;
    return options;
}

inline sandbox::RunOptions thorq(std::vector<std::string> args) { return tool(toolBinary("thorq"), std::move(args)); }
inline sandbox::RunOptions kov(std::vector<std::string> args) { return tool(toolBinary("kov"), std::move(args)); }
inline sandbox::RunOptions color(std::vector<std::string> args) { return tool(toolBinary("color"), std::move(args)); }
// quarry where the phone has it, in /data/Thornquarry. It starts thorq and
// the other tools itself: a device build's need the emulator registered.
inline sandbox::RunOptions quarry(std::vector<std::string> args) {
    sandbox::RunOptions options = tool(toolBinary("quarry"), std::move(args));
    options.invokeAs = "/data/Thornquarry/quarry";
    options.deviceBinfmt = toolEmulator();
    return options;
}
// restore changes the device only itself: it starts nothing but the stand-ins,
// by argument vector, and they keep their state outside the device. Tracing
// restore alone gives all it did, while the hundred stand-ins it starts run at
// full speed (fully traced, they took most of each run's time).
inline sandbox::RunOptions restoreTool(std::vector<std::string> args) {
    sandbox::RunOptions options = tool(toolBinary("restore"), std::move(args));
    options.tracing = sandbox::RunOptions::Tracing::ToolOnly;
    return options;
}

inline sandbox::RunResult runOn(const sandbox::Device& dev, const sandbox::RunOptions& options) {
    sandbox::RunResult result = sandbox::run(dev, options);
    EXPECT_FALSE(result.timedOut) << "the run did not finish in " << options.timeoutSeconds << " s";
    EXPECT_EQ(result.sanitizerReport, "") << "a sanitizer reported a fault in the tool";
    return result;
}

// Lines of `text`, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The simulated kernels refuse "noop" and "cfq" (gone since Linux 5.0) on
// every scheduler list, as real ones do, and thorq prints its line for each
// queue (CommonGroups.ASchedulerTheKernelLacksIsReportedAndTheQueueGoesOn
// checks those lines). Tests of other steps take `text` without them: the
// line of each scheduler write the trace shows refused with EINVAL, or, where
// a fault narrowed the trace to another file, of a queue whose list offers
// neither name. Any other line stays, and the comparison fails.
inline std::string withoutSchedulerRefusals(const sandbox::RunResult& result, const std::string& text) {
    std::set<std::string> refused, traced;
    for (const sandbox::Effect& effect : result.trace.effects) {
        traced.insert(effect.path);
        if (effect.kind == sandbox::Effect::Kind::Write && effect.error == "EINVAL" && !effect.injected)
            refused.insert(effect.path);
    }
    auto refusesOldNames = [&result](const std::string& path) {
        auto kind = result.before.kinds.find(result.before.resolve(path));
        std::string list = " " + result.before.read(path);
        return kind != result.before.kinds.end() && kind->second.rule == description::FileKind::Rule::List &&
               list.find(" noop") == std::string::npos && list.find(" cfq") == std::string::npos &&
               list.find("[noop]") == std::string::npos && list.find("[cfq]") == std::string::npos;
    };
    const std::string prefix = "Failed to write to ", suffix = "/queue/scheduler: Invalid argument";
    std::string kept;
    for (const std::string& line : lines(text)) {
        if (line.starts_with(prefix) && line.ends_with(suffix)) {
            std::string path = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()) +
                               "/queue/scheduler";
            if (refused.contains(path) || (!traced.contains(path) && refusesOldNames(path))) continue;
        }
        kept += line + "\n";
    }
    if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
    return kept;
}
inline std::string errWithoutSchedulerRefusals(const sandbox::RunResult& result) {
    return withoutSchedulerRefusals(result, result.err);
}

// Skips a suite where the sandbox cannot be built (not root, strace missing).
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!sandbox::available(&why)) GTEST_SKIP() << why;
    }
};

template <typename Param>
class SandboxParamTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        std::string why;
        if (!sandbox::available(&why)) GTEST_SKIP() << why;
    }
};

// A host file holding `text` (a shell script to run in the sandbox),
// executable, removed with the object.
struct Script {
    explicit Script(const std::string& text) {
        char name[] = "/tmp/thornquarry-script.XXXXXX";
        int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        chmod(path.c_str(), 0755);
    }
    ~Script() { unlink(path.c_str()); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    std::string path;
};

// The entries of `all` that `keep` accepts, in order.
template <typename Keep>
std::vector<std::string> only(const std::vector<std::string>& all, Keep keep) {
    std::vector<std::string> out;
    for (const std::string& item : all) {
        if (keep(item)) out.push_back(item);
    }
    return out;
}

}  // namespace e2e
