// color: switches the display to one of seven colour modes.
#include "color.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace color {
namespace {

// One command-line switch. The mode number is passed to apply_mode, which uses 1 to 5 as indexes
// into the presets table, so the two must be renumbered together.
struct Option {
    const char* argument;
    int mode;
    const char* name;
    const char* usage;
};

constexpr std::array<Option, 7> options{{
    {"-N", 0, "Normal", "  -N    Normal Mode (balanced)\n"},
    {"-V", 1, "Vivid", "  -V    Vivid Mode (enhanced color)\n"},
    {"-O", 2, "Ocean", "  -O    Ocean Mode (cooler tone)\n"},
    {"-W", 3, "Warm", "  -W    Warm Mode (eye comfort)\n"},
    {"-H", 4, "HDR", "  -H    HDR Mode (dynamic, balanced)\n"},
    {"-H+", 5, "HDR+", "  -H+   HDR+ Mode (dynamic punchy)\n"},
    {"-G", 6, "Grayscale", "  -G    Grayscale Mode (true B/W)\n"},
}};

void show_usage(const char* program) {
    std::printf("Thornquarry Color Mode Manager v2.0\n");
    std::printf("Usage: %s [option]\n\n", program);
    for (const Option& option : options) std::fputs(option.usage, stdout);
}

// Returns the process exit status: 0 once a listed option was handed to apply_mode, 1 otherwise.
// The root check comes first, so even the usage text needs root.
int runColor(int argc, char** argv) {
    if (getuid() != 0) {
        std::printf("Error: Root required. Please run as root.\n");
        return 1;
    }
    const char* program = argc > 0 ? argv[0] : "color";
    // Exactly one argument is accepted, which also makes argv[1] valid in the loop below.
    if (argc != 2) {
        show_usage(program);
        return 1;
    }
    for (const Option& option : options) {
        // The whole string is compared, so "-H" does not catch "-H+".
        if (std::strcmp(argv[1], option.argument) == 0) {
            apply_mode(option.mode, option.name);
            return 0;
        }
    }
    std::printf("Invalid option: %s\n", argv[1]);
    show_usage(program);
    return 1;
}

}  // namespace
}  // namespace color

// setvbuf has to run before anything is printed, so it precedes runColor.
int main(int argc, char** argv) {
    // Keeps the lines of a log file or pipe in the order they were printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return color::runColor(argc, argv);
}
