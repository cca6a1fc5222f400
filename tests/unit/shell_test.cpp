// These run harmless commands (printf, exit, kill of the test itself) through
// the host's /bin/sh; nothing here touches a kernel file.
#include "platform/shell.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The result is a raw wait status, so it has to be taken apart with the wait macros: "exit 3" is
// not returned as 3. A null command gives -1.
TEST(RunCommand, ReturnsTheShellsWaitStatus) {
    int status = platform::runCommand("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(WEXITSTATUS(platform::runCommand("true")), 0);
    EXPECT_EQ(platform::runCommand(nullptr), -1);
}

TEST(RunCommand, IgnoresInterruptAndQuitWhileWaiting) {
    // The shell signals its parent, the test: like system(), the parent must not die.
    int status = platform::runCommand("kill -INT $PPID; kill -QUIT $PPID; exit 0");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Passing no new action makes sigaction a pure query of the current handler.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the caller's disposition comes back after the wait";
}

TEST(RunCommand, FlushesStandardOutputFirstSoLinesStayInOrder) {
    TempDir dir;
    std::string path = dir.path("out");
    // Empties what earlier output left in the buffer, which would otherwise land in the file.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDOUT_FILENO);
    // Descriptor 1 now keeps the file open by itself.
    close(file);
    std::printf("first\n");  // buffered: stdout is a file now
    platform::runCommand("echo second");
    std::printf("third\n");
    // Must come before descriptor 1 is switched back, or "third" would go to the original output.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(dir.read("out"), "first\nsecond\nthird\n");
}

// The line feed is kept when the command printed one and is not added when it did not.
TEST(ReadCommandLine, ReadsTheFirstLineOnly) {
    char line[32];
    ASSERT_TRUE(platform::readCommandLine("printf 'mt6785\\nsecond\\n'", line, sizeof line));
    EXPECT_STREQ(line, "mt6785\n");
    ASSERT_TRUE(platform::readCommandLine("printf 'no-line-feed'", line, sizeof line));
    EXPECT_STREQ(line, "no-line-feed");
}

// Eight bytes hold seven characters and the terminator. A command without output returns false and
// leaves an empty string.
TEST(ReadCommandLine, CutsAtTheBufferAndFailsOnNoOutput) {
    char line[8];
    ASSERT_TRUE(platform::readCommandLine("printf 'abcdefghijkl\\n'", line, sizeof line));
    EXPECT_STREQ(line, "abcdefg");
    EXPECT_FALSE(platform::readCommandLine("true", line, sizeof line));
    EXPECT_STREQ(line, "");
    EXPECT_FALSE(platform::readCommandLine("exit 1", line, sizeof line));
}

// The loop prints about 189 kB, more than a Linux pipe holds by default. A reader that waited for
// the command while keeping the unread pipe open would block forever.
TEST(ReadCommandLine, DoesNotHangOnACommandThatPrintsMore) {
    char line[32];
    ASSERT_TRUE(
        platform::readCommandLine("i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done", line, sizeof line));
    EXPECT_STREQ(line, "line0\n");
}

}  // namespace
