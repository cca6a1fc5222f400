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

// A write from inside is a phone process's: the kernel's answer (a list's
// EINVAL, its selected entry), links resolved in the device, and an inotify
// watch inside the sandbox woken, which a write to the host path cannot do.
TEST_F(SessionTest, AWriteFromInsideMeetsTheKernelFilesAndWakesAWatcher) {
    sandbox::Device dev = sandbox::parseDevice(
        "file /sys/devices/virtual/block/sda/queue/scheduler [none] mq-deadline kyber\\n\n"
        "link /sys/block/sda ../devices/virtual/block/sda\n"
        "kind list /sys/block/sda/queue/scheduler\n"
        "file /sys/class/backlight/panel/brightness 800\\n\n"
        "link /sys/class/backlight/panel/outside /etc/hostname\n",
        "inside");
    sandbox::RunOptions options =
        tool("/usr/bin/python3", {"-c",
                                  "import ctypes, os, struct\n"
                                  "libc = ctypes.CDLL(None)\n"
                                  "fd = libc.inotify_init()\n"
                                  "libc.inotify_add_watch(fd, b'/sys/class/backlight/panel/brightness', 2)\n"
                                  "open('/data/watching', 'w').close()\n"
                                  "os.read(fd, 64)\n"
                                  "print(open('/sys/class/backlight/panel/brightness').read(), end='')\n"});
    options.emulator.clear();
    options.timeoutSeconds = 30;
    options.whileRunning = [](Session& session) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(session.hostPath("/data/watching")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(session.write("/sys/block/sda/queue/scheduler", "noop"), EINVAL);
        EXPECT_EQ(session.write("/sys/block/sda/queue/scheduler", "kyber"), 0);
        EXPECT_EQ(session.write("/sys/class/backlight/panel/outside", "x"), ENOENT) << "never this machine's /etc";
        EXPECT_EQ(session.write("/sys/class/backlight/panel/brightness", "0"), 0);
        while (session.toolPid() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    sandbox::RunResult result = runOn(dev, options);
    EXPECT_EQ(result.out, "0\n") << result.err;
    EXPECT_EQ(result.after.read("/sys/devices/virtual/block/sda/queue/scheduler"), "mq-deadline [kyber] none\n")
        << "a list that starts with the selected none is Linux 6.1's, where none goes last again";
}

}  // namespace
}  // namespace e2e
