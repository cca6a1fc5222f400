// The one road of every compositor call: a "service call SurfaceFlinger" line
// through the platform shell.
#include "color.hpp"

#include "platform/shell.hpp"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace color {

int run(const char* command) { return platform::runCommand(command); }

int sf_call(const char* format, ...) {
    char command[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(command, sizeof command, format, args);
    va_end(args);
    return run(command);
}

void baseline() {
    sf_call("service call SurfaceFlinger 1006 i64 1 i64 1");
    sf_call("service call SurfaceFlinger 1036 i32 0");
    sf_call("service call SurfaceFlinger 1023 i32 0");
}

void refresh() {
    sf_call("service call SurfaceFlinger 1008 i32 1");
    usleep(50000);
    sf_call("service call SurfaceFlinger 1008 i32 0");
}

}  // namespace color
