// The automatic mode is not built yet: its commands say so.
#include "auto.hpp"

#include <cstdio>

namespace quarry {

int runAuto(int, char**) {
    std::fprintf(stderr, "quarry: auto is not built yet\n");
    return 2;
}

AutoStatus readAutoStatus() { return {}; }

void noteUserChoice() {}

void startAutoAtBoot() {}

}  // namespace quarry
