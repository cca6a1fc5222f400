#pragma once
// Starting thorq, color and restore: posix_spawn with an argument vector, no
// shell line, their output going where ours goes.
#include "files.hpp"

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

// The same, with both kept and neither passed on: the caller says what of
// them the user reads.
ProgramRun runProgramKeeping(const char* path, std::initializer_list<const char*> args, std::string& out,
                             std::string& errors, std::size_t limit);

// Our standard error kept aside while one lives: the tuner's primitives,
// which an apply by difference runs in this process, print each refused
// write there, and the caller then says what of it the user reads. A
// memory file holds it, so that no amount blocks; where none can be made,
// standard error stays as it is and nothing is kept.
class KeptErrors {
public:
    KeptErrors();
    ~KeptErrors();
    KeptErrors(const KeptErrors&) = delete;
    KeptErrors& operator=(const KeptErrors&) = delete;
    // Puts standard error back; what was written to it meanwhile (at most
    // 256 KiB).
    std::string take();

private:
    UniqueFd saved_, file_;
};

// "thorq --game" for messages.
std::string commandText(const char* path, std::initializer_list<const char*> args);

}  // namespace quarry
