// quarry: keeps the chosen profile and colour mode, re-applies them once per
// boot, and tells where the phone stands.
#include "commands.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace quarry {
namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

constexpr std::array<Command, 7> commands{{
    {"use", runUse},
    {"color", runColor},
    {"boot", runBoot},
    {"status", runStatus},
    {"verify", runVerify},
    {"auto", runAuto},
    {"profile", runProfile},
}};

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: quarry use game|daytoday|efficiency|off\n"
                 "       quarry color normal|vivid|ocean|warm|hdr|hdr+|grayscale|off\n"
                 "       quarry boot\n"
                 "       quarry status [--json]\n"
                 "       quarry verify\n"
                 "       quarry auto on|off|run\n"
                 "       quarry profile new|set|unset|show|list|rm ... (quarry profile help)\n");
}

int run(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return 0;
    }
    for (const Command& command : commands) {
        if (std::strcmp(argv[1], command.name) != 0) continue;
        if (geteuid() != 0) {
            std::fprintf(stderr, "quarry: must be run as root\n");
            return 1;
        }
        return command.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "quarry: unknown command '%.64s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}

}  // namespace
}  // namespace quarry

int main(int argc, char** argv) {
    // Line-buffered, so quarry's lines and those of the programs it starts
    // keep their order in a log file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return quarry::run(argc, argv);
}
