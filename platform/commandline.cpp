/*
 * Formats the version line and the usage and root refusals; each refusal writes to standard error
 * and returns the exit status, 2 or 1, for the caller to pass on.
 */
#include "platform/commandline.hpp"

#include "version.hpp"

#include <cstdio>

namespace platform {

namespace {

// A string_view need not end in NUL, so %.*s takes its length, which printf wants as an int.
int width(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace

std::string quotedWord(std::string_view word) { return "'" + std::string(word.substr(0, 64)) + "'"; }

void printVersion(std::string_view program) {
    std::printf("%.*s %s (commit %s)\n", width(program), program.data(), THORNQUARRY_VERSION, THORNQUARRY_COMMIT);
}

int refuseUsage(std::string_view program, std::string_view problem) {
    std::fprintf(stderr, "%.*s: %.*s\nTry '%.*s --help' for more.\n", width(program), program.data(), width(problem),
                 problem.data(), width(program), program.data());
    return 2;
}

int refuseWithoutRoot(std::string_view program, std::string_view what) {
    std::fprintf(stderr, "%.*s: needs root for %.*s: run it from a root shell\n", width(program), program.data(),
                 width(what), what.data());
    return 1;
}

}  // namespace platform
