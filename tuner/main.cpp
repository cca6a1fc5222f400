// thorq: applies one tuning profile to the whole device, then ends.
#include "memory.hpp"
#include "profile.hpp"
#include "settings.hpp"
#include "soc.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace thorq {
namespace {

struct Option {
    const char* argument;
    TuningProfile profile;
    const char* word;
};

constexpr std::array options{
    Option{"--game", PROFILE_GAME, "game"},
    Option{"--daytoday", PROFILE_DAYTODAY, "daytoday"},
    Option{"--efficiency", PROFILE_EFFICIENCY, "efficiency"},
};

void printUsage() {
    std::printf("Thornquarry GEN%s - By @Pebblewright7\n", "2");
    std::printf("Thorn Quarry for better performance and stability\n");
    std::printf("Usage: thorq [--game|--daytoday|--efficiency]\n");
    std::printf("  --game       : Maximum performance for gaming\n");
    std::printf("  --daytoday   : Balanced performance for daily use\n");
    std::printf("  --efficiency : Power efficiency mode\n");
}

const Option* findOption(const char* argument) {
    for (const Option& option : options) {
        if (std::strcmp(argument, option.argument) == 0) return &option;
    }
    return nullptr;
}

int run(int argc, char** argv) {
    if (getuid() != 0) {
        std::printf("This program must be run as root\n");
        return 1;
    }
    if (argc != 2) {
        printUsage();
        return 1;
    }
    const Option* option = findOption(argv[1]);
    if (option == nullptr) {
        printUsage();
        return 1;
    }
    SocType soc = detectSoc();
    std::printf("Detected SOC: %s\n", socDisplayNames[soc]);
    std::printf("Applying %s optimizations with Quarry\n", option->word);
    syncSystem();
    applyProfileGroups(soc, option->profile);
    std::printf("Optimizations completed successfully with Quarry\n");
    syncSystem();
    return 0;
}

}  // namespace
}  // namespace thorq

int main(int argc, char** argv) {
    // A log file or pipe would otherwise hold progress lines back while
    // standard error's land at once, out of the order they were printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return thorq::run(argc, argv);
}
