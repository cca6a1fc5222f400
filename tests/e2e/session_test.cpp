// A run that stays up while the test acts on it: the session must tell the
// tool from the processes that start it, and the run must end once the test
// is done, whatever still runs in it.
#include "run_tool.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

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

// Neither gone nor a zombie (whose parent, once ours ended, is the machine's
// init, which reaps in its own time).
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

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

// Every process rooted at or below `dir`, from each /proc/PID/root.
std::vector<pid_t> processesRootedIn(const fs::path& dir) {
    std::vector<pid_t> found;
    std::string below = dir.string() + "/";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string root = fs::read_symlink(entry.path() / "root", error).string();
        if (!error && (root + "/").starts_with(below)) found.push_back(std::stoi(name));
    }
    return found;
}

// `pid` and every process below it, parents first.
std::vector<pid_t> treeOf(pid_t pid) {
    std::vector<pid_t> all{pid};
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::ifstream in("/proc/" + std::to_string(all[i]) + "/task/" + std::to_string(all[i]) + "/children");
        for (pid_t child; in >> child;) all.push_back(child);
    }
    return all;
}

// The sandbox root below `pid`: where the first process found chrooted is.
fs::path sandboxRootBelow(pid_t pid) {
    for (pid_t below : treeOf(pid)) {
        std::error_code error;
        fs::path root = fs::read_symlink("/proc/" + std::to_string(below) + "/root", error);
        if (!error && root != "/" && root.filename() == "root") return root;
    }
    return {};
}

struct StoppedRun {
    const char* name;
    sandbox::RunOptions::Tracing tracing;
    bool whileRunning;  // the automatic mode's tests: the run held up while the test acts
};

class StoppedRunTest : public SandboxTest, public testing::WithParamInterface<StoppedRun> {};

// A test binary ended by SIGTERM (a stopped test run: CTest or tools/test
// sent it to the process group) runs no destructor. The run's processes,
// in a process group and pid namespace of their own, never got that
// signal, and the namespace's first process ignores it: the sandbox must
// end them and remove its root without the runner's help.
TEST_P(StoppedRunTest, EndsItsProcessesAndRemovesItsRootWhenTheRunnerIsStopped) {
    const StoppedRun& c = GetParam();
    sandbox::Device dev = device("bare");
    pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        sandbox::RunOptions options;
        options.tool = "/usr/bin/sleep";
        options.args = {"3600"};
        options.tracing = c.tracing;
        options.timeoutSeconds = 3600;
        if (c.whileRunning) {
            options.whileRunning = [](Session& session) {
                // A program of the test's own, in a process group of its own, then the test at work.
                session.spawn({"/usr/bin/sleep", "3601"});
                pause();
            };
        }
        try {
            sandbox::run(dev, options);
        } catch (...) {
        }
        _exit(1);
    }
    fs::path root;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        root = sandboxRootBelow(runner);
        // Up when the tool runs chrooted; held up, also the holder, and the
        // test's program with the process that waits for it.
        if (!root.empty() && processesRootedIn(root.parent_path()).size() >= (c.whileRunning ? 4u : 1u)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(root.empty()) << "the run did not start";
    fs::path work = root.parent_path();
    std::vector<pid_t> started = treeOf(runner);
    ASSERT_EQ(kill(runner, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // Ended within a few seconds: 10 allows for a loaded machine.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto left = [&] {
        std::vector<pid_t> alive;
        for (pid_t pid : started)
            if (running(pid) && pid != runner) alive.push_back(pid);
        return alive;
    };
    while ((!left().empty() || fs::exists(work)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (pid_t pid : left()) ADD_FAILURE() << "still running: " << pid << " " << commandLineOf(pid);
    EXPECT_TRUE(processesRootedIn(work).empty());
    EXPECT_FALSE(fs::exists(work)) << work << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Sandbox, StoppedRunTest,
                         testing::ValuesIn(std::vector<StoppedRun>{
                             {"HeldUpTraced", sandbox::RunOptions::Tracing::Full, true},
                             {"HeldUpUntraced", sandbox::RunOptions::Tracing::None, true},
                             {"Traced", sandbox::RunOptions::Tracing::Full, false},
                             {"ToolTraced", sandbox::RunOptions::Tracing::ToolOnly, false},
                             {"Untraced", sandbox::RunOptions::Tracing::None, false},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
