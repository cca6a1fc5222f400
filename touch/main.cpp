// kov: "-touch" or "-lockfps"; anything else shows the help. Always exits 0.
#include "kov.hpp"

#include <cstdio>
#include <cstring>

namespace kov {
namespace {

void show_help() {
    std::printf("Pemakaian:\n");
    std::printf("  zadu -touch      Aktifkan tuning touch\n");
    std::printf("  zadu -lockfps    Aktifkan penguncian refresh rate\n");
}

}  // namespace
}  // namespace kov

int main(int argc, char** argv) {
    // Keeps the lines of a boot log or pipe in the order they were printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        kov::show_help();
    } else if (std::strcmp(argv[1], "-touch") == 0) {
        kov::touch_tuning();
    } else if (std::strcmp(argv[1], "-lockfps") == 0) {
        kov::fps_tuning();
    } else {
        kov::show_help();
    }
    return 0;
}
