#pragma once
// How our own programs (restore, quarry) answer --version, a word they do
// not understand and a missing root: one form for all of them, which the
// shell tools in tools/ follow too (tools/cli.sh).
#include <string>
#include <string_view>

namespace platform {

// "restore 2.0 (commit 1c70a96d7986)" on standard output: the project's
// version and the commit the build was made from ("unknown" outside git).
void printVersion(std::string_view program);

// A word from the command line as a message quotes it: 'word', cut at 64
// bytes, where a terminal line would end.
std::string quotedWord(std::string_view word);

// "restore: unknown option '--chek'" and a line pointing to --help, on
// standard error; returns 2, the status of a usage error.
int refuseUsage(std::string_view program, std::string_view problem);

// "restore: needs root for saving the phone's state: run it from a root
// shell" on standard error; returns 1.
int refuseWithoutRoot(std::string_view program, std::string_view what);

}  // namespace platform
