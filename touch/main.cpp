// kov: "-touch" or "-lockfps"; anything else shows the help. Must run as
// root; exits 1 without root or when the boot script could not be installed.
#include "tables.hpp"

#include <cstdio>
#include <cstring>
#include <unistd.h>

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
    // Without root every setting and the boot script would fail one by one
    // behind a success line; say so once instead and touch nothing.
    if (getuid() != 0) {
        std::fprintf(stderr, "\u2717 Harus dijalankan sebagai root.\n");
        return 1;
    }
    if (argc < 2) {
        kov::show_help();
    } else if (std::strcmp(argv[1], kov::touchBootScript.option) == 0) {
        return kov::touch_tuning();
    } else if (std::strcmp(argv[1], kov::fpsBootScript.option) == 0) {
        return kov::fps_tuning();
    } else {
        kov::show_help();
    }
    return 0;
}
