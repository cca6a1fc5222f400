#pragma once
// Shared helpers of the end-to-end suites: the tool binaries, the simulated
// devices, and running a tool on one in the sandbox.
#include "sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace e2e {

inline sandbox::Device device(const std::string& name) {
    return sandbox::loadDevice(std::string(DEVICES_DIR) + "/" + name + ".dev");
}

inline sandbox::RunOptions tool(const char* binary, std::vector<std::string> args) {
    sandbox::RunOptions options;
    options.tool = binary;
    options.args = std::move(args);
    options.emulator = TOOL_EMULATOR;
    options.timeoutSeconds = 60;
    return options;
}

inline sandbox::RunOptions thorq(std::vector<std::string> args) { return tool(THORQ_BINARY, std::move(args)); }
inline sandbox::RunOptions kov(std::vector<std::string> args) { return tool(KOV_BINARY, std::move(args)); }
inline sandbox::RunOptions color(std::vector<std::string> args) { return tool(COLOR_BINARY, std::move(args)); }
// restore changes the device only itself: it starts nothing but the stand-ins,
// by argument vector, and they keep their state outside the device. Tracing
// restore alone gives all it did, while the hundred stand-ins it starts run at
// full speed (fully traced, they took most of each run's time).
inline sandbox::RunOptions restoreTool(std::vector<std::string> args) {
    sandbox::RunOptions options = tool(RESTORE_BINARY, std::move(args));
    options.tracing = sandbox::RunOptions::Tracing::ToolOnly;
    return options;
}

inline sandbox::RunResult runOn(const sandbox::Device& dev, const sandbox::RunOptions& options) {
    sandbox::RunResult result = sandbox::run(dev, options);
    EXPECT_FALSE(result.timedOut) << "the run did not finish in " << options.timeoutSeconds << " s";
    EXPECT_EQ(result.sanitizerReport, "") << "a sanitizer reported a fault in the tool";
    return result;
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
