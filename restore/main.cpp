// restore: saves what thorq, kov and color can change on this phone, and puts
// it back.
//
//   restore --save [--only thorq|kov|refresh] [--kernel | --runtime] [FILE | -]
//   restore [--other-phone] [--only thorq|kov|refresh] [--persistent | --kernel | --runtime] [FILE]
//   restore --check [--other-phone] [--only thorq|kov|refresh] [--persistent | --kernel | --runtime] [FILE]
#include "restore.hpp"

#include "platform/commandline.hpp"
#include "platform/replace.hpp"

#include <cerrno>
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
    std::printf(
        "Usage: restore --save [--only thorq|kov|refresh] [--kernel | --runtime] [FILE | -]\n"
        "                   save what the tools can change, as it is now (-: print it)\n"
        "       restore [--other-phone] [--only thorq|kov|refresh] [--persistent | --kernel | --runtime] [FILE]\n"
        "                   put back what differs from the saved state\n"
        "       restore --check [--other-phone] [--only thorq|kov|refresh] [--persistent | --kernel | --runtime] "
        "[FILE]\n"
        "                   list what differs, change nothing\n"
        "       restore --help | --version\n"
        "  --only TOOL    only what that tool changes; refresh: only the refresh rate kov locks\n"
        "                 (its rate properties and refresh-rate settings)\n"
        "  --persistent   only what outlives a reboot: settings, persist.* properties, boot scripts\n"
        "  --kernel       only kernel files\n"
        "  --runtime      only what a reboot resets: kernel files and the other properties\n"
        "  --other-phone  put back what a state saved on another phone shares with this one\n"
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

// The parser's error without the file's name, which the caller prints once.
std::string parseError(const std::string& what, const std::string& file) {
    std::string rest = what.starts_with(file + ":") ? what.substr(file.size() + 1) : what;
    std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string::npos && rest.compare(digits, 2, ": ") == 0)
        return "corrupt at line " + rest.substr(0, digits) + ": " + rest.substr(digits + 2);
    rest.erase(0, rest.find_first_not_of(' '));
    return "corrupt: " + rest;
}

// The whole file, checked whole before anything is written; false with the
// reason in `error`. A FIFO or device is refused before it is read, and never
// blocks the open.
bool loadState(const std::string& file, description::Device& state, std::string& error) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0) {
        // The first restore on a phone: tell how a state comes to be there.
        if (errno == ENOENT)
            error = std::string("no saved state there (restore --save") + (file == defaultFile ? "" : " " + file) +
                    " saves one)";
        else
            error = std::strerror(errno);
        return false;
    }
    if (error = restore::untrustedBecause(st); !error.empty()) return false;
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP ? "a symbolic link, not trusted" : std::strerror(errno);
        return false;
    }
    // What was opened is what counts: the name may have been replaced since.
    if (fstat(fd, &st) != 0 || !(error = restore::untrustedBecause(st)).empty()) {
        if (error.empty()) error = std::strerror(errno);
        close(fd);
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) > largestState) {
        close(fd);
        error = "larger than 16 MiB, not a saved state";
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
        error = parseError(parse.what(), file);
        return false;
    }
    if (!state.ended) {
        error = "cut short: it lacks the end line a saved state closes with";
        return false;
    }
    return true;
}

int save(const restore::Options& options) {
    restore::Targets targets = restore::narrowed(restore::listTargets(options.only), options.kinds);
    description::Device state;
    std::string error;
    if (!restore::saveState(targets, state, error)) {
        std::fprintf(stderr, "restore: %s; nothing was saved\n", error.c_str());
        return 1;
    }
    std::string text = description::withEndLine("# saved by restore --save\n" + description::formatDevice(state));
    const std::string& file = options.file;
    if (file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The default place may not exist yet on a phone our tools were never installed on.
    if (file == defaultFile) mkdir("/data/Thornquarry", 0755);
    if (!platform::replaceWhole(file.c_str(), text.data(), text.size(), 0600)) {
        std::fprintf(stderr, "restore: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    std::size_t files = 0;
    for (const std::string& path : targets.kernelFiles) files += state.find(state.resolve(path)) != nullptr;
    std::printf("Saved %zu kernel files, %zu properties, %zu settings and %zu boot scripts to %s\n", files,
                state.properties.size() - (state.properties.contains(targets.hardwareProperty) ? 1 : 0),
                state.settings.size() + state.unknownSettings.size(), targets.bootScripts.size(), file.c_str());
    return 0;
}

// "ro.product.device \"msmnile\", ro.serialno \"QC8150C3D4\""
std::string describePhone(const std::map<std::string, std::string>& identity) {
    std::string text;
    for (const char* name : restore::identityProperties) {
        auto it = identity.find(name);
        if (it == identity.end()) continue;
        if (!text.empty()) text += ", ";
        text += std::string(name) + " \"" + description::escape(it->second) + "\"";
    }
    return text.empty() ? "none recorded" : text;
}

// Whether the state was saved on this phone, as far as both record; false
// with the reason in `error`.
bool savedHere(const description::Device& state, bool otherPhone, const std::string& file, std::string& error) {
    if (state.identity.empty()) {
        // Saved before restore recorded the phone: most likely this one (the
        // module's baseline), and --other-phone's guards hold either way.
        std::fprintf(stderr, "restore: note: %s names no phone (saved by an earlier version); taken as this one's\n",
                     file.c_str());
        return true;
    }
    std::map<std::string, std::string> here;
    if (!restore::readIdentity(here, error)) return false;
    bool same = true;
    for (const auto& [name, value] : state.identity) {
        auto now = here.find(name);
        if (now != here.end() && now->second != value) same = false;
    }
    if (same || otherPhone) return true;
    error = "saved on another phone (" + describePhone(state.identity) + "), this is " + describePhone(here) +
            "; --other-phone puts back what the two share";
    return false;
}

int putBack(const restore::Options& options) {
    const std::string& file = options.file;
    description::Device state;
    std::string error;
    if (!loadState(file, state, error) || !savedHere(state, options.otherPhone, file, error)) {
        std::fprintf(stderr, "restore: %s: %s; nothing was changed\n", file.c_str(), error.c_str());
        return 2;
    }
    restore::Targets all = restore::listTargets();
    restore::Targets acting = options.only == restore::Tool::Both ? all : restore::listTargets(options.only);
    acting = restore::narrowed(acting, options.kinds);
    bool check = options.mode == restore::Options::Mode::Check;
    restore::Report report = restore::restoreState(state, all, acting, check, options.otherPhone);
    if (check) {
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
    std::string error;
    std::optional<restore::Options> options =
        restore::parseOptions(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0), defaultFile, error);
    if (!options) return platform::refuseUsage("restore", error);
    using Mode = restore::Options::Mode;
    switch (options->mode) {
        case Mode::Help: printUsage(); return 0;
        case Mode::Version: platform::printVersion("restore"); return 0;
        default: break;
    }
    if (geteuid() != 0) {
        return platform::refuseWithoutRoot("restore", options->mode == Mode::Save ? "saving the phone's state"
                                                      : options->mode == Mode::Check
                                                          ? "comparing the phone with a saved state"
                                                          : "putting back a saved state");
    }
    warnIfShared(options->file);
    return options->mode == Mode::Save ? save(*options) : putBack(*options);
}
