// quarry: keeps the chosen profile and colour mode, re-applies them once per
// boot, and tells where the phone stands.
#include "commands.hpp"
#include "quarry/measure/hold.hpp"

#include "platform/commandline.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace quarry {
namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

constexpr std::array<Command, 9> commands{{
    {"use", runUse},
    {"color", runColor},
    {"boot", runBoot},
    {"status", runStatus},
    {"verify", runVerify},
    {"auto", runAuto},
    {"profile", runProfile},
    {"stats", runStats},
    {"measure", runMeasure},
}};

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: quarry use [-v] game|daytoday|efficiency|PROFILE|off\n"
                 "       quarry color normal|vivid|ocean|warm|hdr|hdr+|grayscale|off\n"
                 "       quarry boot [-v]\n"
                 "       quarry status [--json]\n"
                 "       quarry verify\n"
                 "       quarry auto on|off|stop|run\n"
                 "       quarry profile new|set|unset|show|list|rm ... (quarry profile help)\n"
                 "       quarry measure PROFILE PROFILE... [--rounds K] [--window S] [--settle S] [--app PACKAGE] "
                 "[--json]\n"
                 "       quarry measure list|show ID [--json]\n"
                 "       quarry stats [--json]\n"
                 "       quarry --help | --version\n");
}

int run(int argc, char** argv) {
    if (argc < 2)
        return platform::refuseUsage(
            "quarry", "a command is needed: use, color, boot, status, verify, auto, profile, measure or stats");
    std::string_view word = argv[1];
    if (word == "help" || word == "--help") {
        printUsage(stdout);
        return 0;
    }
    if (word == "--version") {
        platform::printVersion("quarry");
        return 0;
    }
    for (const Command& command : commands) {
        if (word != command.name) continue;
        if (geteuid() != 0) return platform::refuseWithoutRoot("quarry", "quarry " + std::string(word));
        // A measure killed or cut by a reboot left its hold: what was in force comes back first.
        endVoidMeasureHold();
        return command.run(argc - 1, argv + 1);
    }
    return platform::refuseUsage(
        "quarry", (word.starts_with("-") ? "unknown option " : "unknown command ") + platform::quotedWord(word));
}

}  // namespace

bool takeVerbose(int& argc, char** argv) {
    bool verbose = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-v")
            verbose = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return verbose;
}

}  // namespace quarry

int main(int argc, char** argv) {
    // Line-buffered, so quarry's lines and those of the programs it starts
    // keep their order in a log file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return quarry::run(argc, argv);
}
