// kov's own primitives: a quoted setprop, a plain stdio write, and the boot script.
#include "kov.hpp"

#include "platform/shell.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kov {
namespace {

constexpr const char* bootScriptFormat =
    "#!/system/bin/sh\n"
    "while [ \"$(getprop sys.boot_completed)\" != \"1\" ]; do\n"
    "    sleep 2\n"
    "done\n"
    "/data/Thornquarry/kov %s\n";

bool writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool syncDirectoryOf(const char* path) {
    char directory[256];
    std::snprintf(directory, sizeof directory, "%s", path);
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr) return false;
    if (slash == directory)
        slash[1] = '\0';
    else
        *slash = '\0';
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// The root environment runs every executable regular file of the boot-script
// directory at boot, so the script is written beside it under a name of its
// own, not executable, and renamed into place only once it is whole.
bool replaceBootScript(const char* path, const char* text) {
    char temporary[256];
    if (std::snprintf(temporary, sizeof temporary, "%s.tmp", path) >= static_cast<int>(sizeof temporary)) return false;
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(temporary, flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by a run that was cut short; it was never executable.
        unlink(temporary);
        fd = open(temporary, flags, 0600);
    }
    if (fd < 0) return false;
    bool written = writeAll(fd, text, std::strlen(text)) && fsync(fd) == 0 && fchmod(fd, 0755) == 0;
    if (close(fd) != 0) written = false;
    if (!written || rename(temporary, path) != 0) {
        unlink(temporary);
        return false;
    }
    // The script is in place; a failed directory sync only delays its durability.
    syncDirectoryOf(path);
    return true;
}

}  // namespace

void set_prop(const char* name, const char* value) {
    char command[256];
    std::snprintf(command, sizeof command, "setprop %s \"%s\"", name, value);
    platform::runCommand(command);
}

void write_sysfs(const char* path, const char* value) {
    std::FILE* file = std::fopen(path, "we");
    if (file == nullptr) return;
    std::fprintf(file, "%s", value);
    std::fclose(file);
}

void create_service_script(const char* path, const char* option) {
    char text[256];
    std::snprintf(text, sizeof text, bootScriptFormat, option);
    if (!replaceBootScript(path, text)) std::fprintf(stderr, "\u2717 Gagal membuat skrip: %s\n", path);
}

}  // namespace kov
