#pragma once
// Running command lines through the platform shell.
//
// Android has no /bin/sh: its shell is /system/bin/sh. libc's system() and
// popen() in a static glibc build exec /bin/sh, so every tool goes through
// these two functions instead.
#include <cstddef>

namespace platform {

// The shell to run command lines with: /system/bin/sh where it exists, else /bin/sh.
const char* shellPath();

// Runs `command` with `sh -c` and waits for it, as system() does: SIGINT and
// SIGQUIT are ignored and SIGCHLD is blocked while waiting. Returns the wait
// status of the shell, or -1 when it could not be started. Standard output is
// flushed first, so the tool's lines and the command's output stay in order.
int runCommand(const char* command);

// Runs `command` with its standard output on a pipe and reads its first line
// into `buffer`: at most size - 1 bytes, stopping after a line feed, always
// NUL-terminated. Waits for the command to end. Returns true when at least one
// byte was read, false when the command could not be started or printed nothing.
bool readCommandLine(const char* command, char* buffer, std::size_t size);

}  // namespace platform
