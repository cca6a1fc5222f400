// `quarry stats [--json]`: what the accounting record says of each profile's
// drain and temperature on battery.
#include "commands.hpp"
#include "files.hpp"
#include "paths.hpp"
#include "quarry/measure/stats.hpp"

#include "platform/commandline.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quarry {

int runStats(int argc, char** argv) {
    bool asJson = argc == 2 && std::strcmp(argv[1], "--json") == 0;
    if (argc > 2 || (argc == 2 && !asJson))
        return platform::refuseUsage("quarry", "stats takes --json only, not " + platform::quotedWord(argv[1]));
    // The cap bounds the file; a larger one was not written by quarry and is read only as far.
    FileText file = readText(recordPath, recordCapBytes);
    if (!file.present && file.error != ENOENT) {
        std::fprintf(stderr, "quarry: cannot read %s: %s\n", recordPath, std::strerror(file.error));
        return 1;
    }
    Stats stats = summarize(parseRecord(file.text));
    std::fputs((asJson ? statsJson(stats) : statsText(stats)).c_str(), stdout);
    return 0;
}

}  // namespace quarry
