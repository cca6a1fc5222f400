// restore: saves what thorq, kov and color can change on this phone, and puts
// it back.
//
//   restore --save [FILE]    record the state now (FILE "-": standard output)
//   restore [FILE]           put back every saved value that differs now
//   restore --check [FILE]   list what differs, change nothing
#include "restore.hpp"

#include "platform/replace.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* defaultFile = "/data/Thornquarry/saved.dev";
constexpr std::size_t largestState = 16 << 20;

void printUsage() {
    std::fprintf(stderr,
                 "Usage: restore --save [FILE]   save what the tools can change, as it is now\n"
                 "       restore [FILE]          put back what differs from the saved state\n"
                 "       restore --check [FILE]  list what differs, change nothing\n"
                 "FILE defaults to %s.\n",
                 defaultFile);
}

// Apps can write shared storage, so a saved state there may not be ours.
void warnIfShared(const std::string& file) {
    for (const char* shared : {"/sdcard", "/storage", "/mnt/sdcard"}) {
        std::size_t length = std::strlen(shared);
        if (file.compare(0, length, shared) == 0 && (file.size() == length || file[length] == '/')) {
            std::fprintf(stderr,
                         "restore: warning: %s is on shared storage, which apps can write; keep saved states "
                         "under /data/Thornquarry/\n",
                         file.c_str());
            return;
        }
    }
}

// The whole file, checked whole before anything is written; false with the
// reason in `error`.
bool loadState(const std::string& file, description::Device& state, std::string& error) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > largestState) {
        close(fd);
        error = "not a saved state (not a regular file of at most 16 MiB)";
        return false;
    }
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= largestState;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    if (text.empty()) {
        error = "empty, not a saved state";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        error = "binary data, not a saved state";
        return false;
    }
    try {
        state = description::parseDevice(text, file);
    } catch (const std::exception& parse) {
        error = std::string("corrupt: ") + parse.what();
        return false;
    }
    if (!state.ended) {
        error = "cut short: it lacks the end line a saved state closes with";
        return false;
    }
    return true;
}

int save(const std::string& file) {
    restore::Targets targets = restore::listTargets();
    description::Device state = restore::saveState(targets);
    std::string text = description::withEndLine("# saved by restore --save\n" + description::formatDevice(state));
    if (file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The default place may not exist yet on a phone our tools were never installed on.
    if (file == defaultFile) mkdir("/data/Thornquarry", 0755);
    if (!platform::replaceWhole(file.c_str(), text.data(), text.size(), 0600)) {
        std::fprintf(stderr, "restore: cannot write %s\n", file.c_str());
        return 1;
    }
    std::size_t files = 0;
    for (const std::string& path : targets.kernelFiles) files += state.find(state.resolve(path)) != nullptr;
    std::printf("Saved %zu kernel files, %zu properties, %zu settings and %zu boot scripts to %s\n", files,
                state.properties.size() - (state.properties.contains(targets.hardwareProperty) ? 1 : 0),
                state.settings.size() + state.unknownSettings.size(), targets.bootScripts.size(), file.c_str());
    return 0;
}

int putBack(const std::string& file, bool checkOnly) {
    description::Device state;
    std::string error;
    if (!loadState(file, state, error)) {
        std::fprintf(stderr, "restore: %s: %s; nothing was changed\n", file.c_str(), error.c_str());
        return 2;
    }
    restore::Report report = restore::restoreState(state, restore::listTargets(), checkOnly);
    if (checkOnly) {
        std::printf("%d differ, %d refused, %d not restorable, %d not present\n", report.differ, report.refused,
                    report.notRestorable, report.notPresent);
        return report.differ > 0 || report.refused > 0 ? 1 : 0;
    }
    std::printf("%d restored, %d refused, %d not restorable, %d not present\n", report.restored, report.refused,
                report.notRestorable, report.notPresent);
    return report.refused > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps the lines of a log file or pipe in the order they were printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (geteuid() != 0) {
        std::fprintf(stderr, "restore: must be run as root\n");
        return 2;
    }
    std::string mode = argc > 1 ? argv[1] : "";
    bool save = mode == "--save", check = mode == "--check";
    int first = save || check ? 2 : 1;
    if (argc - first > 1 || (argc > first && argv[first][0] == '-' && std::strcmp(argv[first], "-") != 0)) {
        printUsage();
        return 2;
    }
    std::string file = argc > first ? argv[first] : defaultFile;
    if (file == "-" && !save) {
        printUsage();
        return 2;
    }
    warnIfShared(file);
    return save ? ::save(file) : putBack(file, check);
}
