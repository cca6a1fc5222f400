// use, color, boot and verify: not built yet.
#include "commands.hpp"

#include <cstdio>

namespace quarry {

int runUse(int, char**) {
    std::fprintf(stderr, "quarry: use is not built yet\n");
    return 2;
}
int runColor(int, char**) {
    std::fprintf(stderr, "quarry: color is not built yet\n");
    return 2;
}
int runBoot(int, char**) {
    std::fprintf(stderr, "quarry: boot is not built yet\n");
    return 2;
}
int runVerify(int, char**) {
    std::fprintf(stderr, "quarry: verify is not built yet\n");
    return 2;
}

}  // namespace quarry
