/*
 * Feeds hand-written strace output to parseTrace and checks the effects it reports for one tool.
 * Each text is a list of system calls with the process id in front, and its strings are built by
 * hex so that they look as strace prints them. The parser has to find the exec of the named tool,
 * follow descriptors and child processes from there, and turn calls into effects with a path, data
 * and result. The tests then reduce those effects to short strings and compare whole lists, so an
 * extra effect fails as well as a lost one.
 */
#include "trace.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// "/x" in strace's -xx form.
std::string hex(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    // Reading the bytes as unsigned keeps the shift from giving a negative index for values above
    // 127. A slash, 0x2f, becomes \x2f.
    for (unsigned char c : text) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "\"";
}

TEST(ParseTrace, StartsAtTheToolAndTracksDescriptorsThroughDup) {
    // Process 100 first runs a wrapper, which opens a file before the tool starts. The tool then
    // writes one file, fails to open another and starts a shell as process 101. The shell points
    // its standard output at /sys/b with dup2, so its write names descriptor 1 although the file
    // was opened as 3. The clone3 call is split in two, with lines of the child in between.
    std::string text =
        "100 execve(" + hex("/usr/sbin/chroot") + ", [" + hex("chroot") + "], 0x7ffd /* 3 vars */) = 0\n" +
        "100 openat(AT_FDCWD, " + hex("/sys/early") + ", O_WRONLY) = 3\n" + "100 execve(" + hex("/.sandbox/bin/thorq") +
        ", [" + hex("/.sandbox/bin/thorq") + ", " + hex("--game") + "], 0x7ffd /* 3 vars */) = 0\n" +
        "100 openat(AT_FDCWD, " + hex("/sys/a") + ", O_WRONLY|O_CLOEXEC) = 3\n" + "100 write(3, " + hex("noop") +
        ", 4)            = 4\n" + "100 close(3)                                = 0\n" + "100 openat(AT_FDCWD, " +
        hex("/sys/missing") + ", O_WRONLY|O_CLOEXEC) = -1 ENOENT (No such file or directory)\n" +
        "100 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x7f, stack_size=0x9000}, 88 <unfinished "
        "...>\n" +
        "101 execve(" + hex("/system/bin/sh") + ", [" + hex("sh") + ", " + hex("-c") + ", " + hex("echo 1 > /sys/b") +
        "], 0x7ffd /* 3 vars */) = 0\n" + "100 <... clone3 resumed>)                 = 101\n" +
        "101 openat(AT_FDCWD, " + hex("/sys/b") + ", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3\n" +
        "101 fcntl(1, F_DUPFD_CLOEXEC, 10)          = 10\n" + "101 dup2(3, 1)                              = 1\n" +
        "101 close(3)                                = 0\n" + "101 write(1, " + hex("1\n") +
        ", 2)              = -1 EINVAL (Invalid argument) (INJECTED)\n" +
        "101 exit_group(0)                           = ?\n" +
        "100 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=0, tv_nsec=50000000}, NULL) = 0\n" + "100 openat(AT_FDCWD, " +
        hex("/data/leak") + ", O_RDONLY) = 4\n" + "100 exit_group(0)                           = ?\n";
    Trace trace = parseTrace(text, "/.sandbox/bin/thorq");
    EXPECT_EQ(trace.toolPid, 100);

    std::vector<std::string> writes, commands;
    for (const Effect& e : trace.effects) {
        // Joins path, data, result and error into one string. No space precedes the error, so the
        // refused write ends in "-1EINVAL".
        if (e.kind == Effect::Kind::Write)
            writes.push_back(e.path + "=" + e.data + " " + std::to_string(e.result) + e.error);
        if (e.kind == Effect::Kind::Command) commands.push_back(e.data);
        EXPECT_NE(e.path, "/sys/early") << "effects before the tool started are not its own";
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"/sys/a=noop 4", "/sys/b=1\n -1EINVAL"}));
    EXPECT_EQ(commands, (std::vector<std::string>{"echo 1 > /sys/b"}));
    // The tool exits with descriptor 4 still open on this file. Its earlier descriptor 3 was
    // closed, and what the shell had open when it exited is not listed.
    EXPECT_EQ(trace.openAtExit, (std::vector<std::string>{"/data/leak"}));

    bool sawPause = false, sawMissing = false, sawInjected = false;
    for (const Effect& e : trace.effects) {
        // The sleep of 50000000 nanoseconds must come out as 50000 microseconds.
        if (e.kind == Effect::Kind::Pause) sawPause = e.pauseMicroseconds == 50000;
        if (e.kind == Effect::Kind::Open && e.path == "/sys/missing")
            sawMissing = e.error == "ENOENT" && e.result == -1;
        // This flag separates an error that strace was told to inject from one the kernel gave by
        // itself.
        if (e.kind == Effect::Kind::Write && e.path == "/sys/b") sawInjected = e.injected;
    }
    EXPECT_TRUE(sawPause);
    EXPECT_TRUE(sawMissing);
    EXPECT_TRUE(sawInjected);
}

// Four processes show an exec of the shell, but only 101 completes one: its call starts as
// unfinished and later resumes with 0. The lines of 102 and 103 have no result, and 104 fails with
// ENOENT, so none of these may count.
TEST(ParseTrace, AnExecCountsOnceAndOnlyWhereItReturned) {
    const std::string sh = "execve(" + hex("/system/bin/sh") + ", [" + hex("sh") + ", " + hex("-c") + ", " +
                           hex("setprop a \"1\"") + "], 0x5555 /* 3 vars */)";
    // An interrupted call is printed without its closing parenthesis, which appears only on the
    // resumed line.
    const std::string shOpen = sh.substr(0, sh.size() - 1);  // without its closing parenthesis
    // The tool's child (101) has a thread (102) that its exec ends; strace
    // shows the exec for the thread too, once as "= ?", once as detached.
    std::string text = "100 execve(" + hex("/.sandbox/bin/kov") + ", [], 0x0 /* 0 vars */) = 0\n" +
                       "101 clone3({flags=CLONE_VM|CLONE_THREAD}, 88) = 102\n" + "101 " + shOpen +
                       " <unfinished ...>\n" + "102 " + shOpen + " <detached ...>\n" +
                       "101 <... execve resumed>)             = 0\n" + "103 " + sh + " = ?\n" + "104 execve(" +
                       hex("/system/bin/sh") + ", [" + hex("sh") + ", " + hex("-c") + ", " + hex("x") +
                       "], 0x5555 /* 3 vars */) = -1 ENOENT (No such file or directory)\n";
    Trace trace = parseTrace(text, "/.sandbox/bin/kov");
    std::vector<std::string> commands;
    int execs = 0;
    for (const Effect& e : trace.effects) {
        // The process id is part of the string, so crediting the command to the thread 102 would
        // fail the comparison.
        if (e.kind == Effect::Kind::Command) commands.push_back(std::to_string(e.pid) + " " + e.data);
        if (e.kind == Effect::Kind::Exec) ++execs;
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"101 setprop a \"1\""}));
    // The successful shell start appears both as a command and as an exec, while the tool's own
    // start is not counted.
    EXPECT_EQ(execs, 1);
}

// The wrapper's exec and open are in the text, but with no exec of the tool there is no starting
// point: the process id stays 0 and no effect is reported.
TEST(ParseTrace, NothingWhenTheToolNeverStarted) {
    std::string text = "7 execve(" + hex("/usr/sbin/chroot") + ", [], 0x0 /* 0 vars */) = 0\n" + "7 openat(AT_FDCWD, " +
                       hex("/sys/x") + ", O_WRONLY) = 3\n";
    Trace trace = parseTrace(text, "/.sandbox/bin/kov");
    EXPECT_EQ(trace.toolPid, 0);
    EXPECT_TRUE(trace.effects.empty());
}

// A relative name is joined to the path behind its descriptor: 3 stands for /data/adb/service.d,
// so "a" becomes /data/adb/service.d/a. Absolute names given with AT_FDCWD stay as they are.
TEST(ParseTrace, NamesOfAtCallsAreTakenFromTheirDirectoryDescriptor) {
    std::string text = "7 execve(" + hex("/.sandbox/bin/kov") + ", [], 0x0 /* 0 vars */) = 0\n" +
                       "7 openat(AT_FDCWD, " + hex("/data/adb/service.d") + ", O_RDONLY|O_DIRECTORY) = 3\n" +
                       "7 unlinkat(3, " + hex(".touch.sh.tmp.9") + ", 0) = 0\n" +
                       "7 unlinkat(AT_FDCWD, " + hex("/data/x") + ", 0) = 0\n" +
                       "7 renameat2(3, " + hex("a") + ", AT_FDCWD, " + hex("/data/b") + ", 0) = 0\n";
    Trace trace = parseTrace(text, "/.sandbox/bin/kov");
    std::vector<std::string> seen;
    // A rename keeps the old name in path and the new one in data, and an unlink leaves data
    // empty. Opening the directory for reading adds no entry to this list.
    for (const Effect& e : trace.effects) seen.push_back(e.path + (e.data.empty() ? "" : " -> " + e.data));
    EXPECT_EQ(seen, (std::vector<std::string>{"/data/adb/service.d/.touch.sh.tmp.9", "/data/x",
                                              "/data/adb/service.d/a -> /data/b"}));
}

}  // namespace
}  // namespace sandbox
