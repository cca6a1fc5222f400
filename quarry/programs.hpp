#pragma once
// Starting thorq, color and restore: posix_spawn with an argument vector, no
// shell line, their output going where ours goes.
#include <initializer_list>
#include <string>

namespace quarry {

struct ProgramRun {
    bool started = false;
    int error = 0;    // errno of a failed start
    int status = -1;  // the exit status; 128 + N when killed by signal N
};

// Runs `path` with `args` (argv[0] is `path`) and waits for it, as system()
// does: SIGINT and SIGQUIT ignored and SIGCHLD blocked while waiting.
ProgramRun runProgram(const char* path, std::initializer_list<const char*> args);

// The same, with the program's standard output read into `out` (at most
// `limit` bytes kept) instead of shared.
ProgramRun runProgramCapturing(const char* path, std::initializer_list<const char*> args, std::string& out,
                               std::size_t limit);

// The same, with the program's standard output and error passed on to ours
// as they come and kept in `out` and `errors` (at most `limit` bytes each).
ProgramRun runProgramTeeing(const char* path, std::initializer_list<const char*> args, std::string& out,
                            std::string& errors, std::size_t limit);

// The same, with its standard output and error both kept (at most `limit`
// bytes each) and neither passed on: a tool of Android's asked for what it
// knows, whose complaints are ours to word.
ProgramRun runProgramReading(const char* path, std::initializer_list<const char*> args, std::string& out,
                             std::string& errors, std::size_t limit);

// "thorq --game" for messages.
std::string commandText(const char* path, std::initializer_list<const char*> args);

}  // namespace quarry
