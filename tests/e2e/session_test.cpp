// A run that stays up while the test acts on it: the session must tell the
// tool from the processes that start it, and the run must end once the test
// is done, whatever still runs in it.
#include "run_tool.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sandbox::Session;

std::string commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

class SessionTest : public SandboxTest {};

// Its start is a race between the session and the processes that start the
// tool (unshare forking the namespace's first process): many short runs, in
// both tracing modes, each of which must find the tool and end in time.
TEST_F(SessionTest, FindsTheToolEveryTimeAndEndsEveryProcessOfTheRun) {
    sandbox::Device dev = device("generic");
    for (auto tracing : {sandbox::RunOptions::Tracing::None, sandbox::RunOptions::Tracing::Full}) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE("round " + std::to_string(round) +
                         (tracing == sandbox::RunOptions::Tracing::None ? ", untraced" : ", traced"));
            pid_t spawned = 0;
            sandbox::RunOptions options;
            options.tool = "/usr/bin/sleep";
            options.args = {"3600"};
            options.tracing = tracing;
            options.timeoutSeconds = 30;
            options.whileRunning = [&](Session& session) {
                pid_t toolPid = session.toolPid();
                ASSERT_GT(toolPid, 0);
                // Found as the holder's fork, it is the tool once that has exec'd it.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!commandLineOf(toolPid).starts_with("/.sandbox/bin/") &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::error_code error;
                EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(toolPid) + "/exe", error).filename(), "sleep");
                EXPECT_EQ(commandLineOf(toolPid), "/.sandbox/bin/sleep 3600 ");
                // A program of the test's own, in a process group of its own, outlives nothing.
                spawned = session.spawn({"/usr/bin/sleep", "3601"});
                EXPECT_GT(spawned, 0);
            };
            auto started = std::chrono::steady_clock::now();
            sandbox::RunResult result = runOn(dev, options);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_FALSE(result.timedOut);
            // The tool ends on SIGTERM at once; 10 s allows for a loaded machine.
            EXPECT_LT(seconds, 10);
            if (spawned > 0) {
                EXPECT_TRUE(gone(spawned)) << "the test's program outlived the run";
            }
        }
    }
}

}  // namespace
}  // namespace e2e
