#include "replace.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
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

// "<script>.tmp.<pid>": a name no other running process can hold, so two
// runs that meet never write or rename each other's file.
bool temporaryName(char* out, std::size_t size, const char* path, pid_t pid) {
    int length = std::snprintf(out, size, "%s.tmp.%ld", path, static_cast<long>(pid));
    return length > 0 && static_cast<std::size_t>(length) < size;
}

// The pid of `name` when it is "<base>.tmp.<digits>", else -1.
long temporaryPid(const char* name, const char* base) {
    std::size_t baseLength = std::strlen(base);
    if (std::strncmp(name, base, baseLength) != 0 || std::strncmp(name + baseLength, ".tmp.", 5) != 0) return -1;
    const char* digits = name + baseLength + 5;
    if (*digits == '\0') return -1;
    long pid = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || pid > 99999999) return -1;
        pid = pid * 10 + (*p - '0');
    }
    return pid;
}

// Removes the temporary files of runs that were cut short and whose process
// is gone. One of a live process is that run's, still being written.
void removeStaleTemporaries(const char* path) {
    char directory[256];
    std::snprintf(directory, sizeof directory, "%s", path);
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr || slash[1] == '\0') return;
    const char* base = path + (slash - directory) + 1;
    if (slash == directory)
        slash[1] = '\0';
    else
        *slash = '\0';
    DIR* listing = opendir(directory);
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing)) {
        long pid = temporaryPid(entry->d_name, base);
        if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) unlinkat(dirfd(listing), entry->d_name, 0);
    }
    closedir(listing);
}

}  // namespace

// The root environment runs every executable regular file of the boot-script
// directory at boot, so a file is written beside its target under this run's
// own name, mode 0600 while it is written, given its mode only once whole and
// synced, and then renamed into place.
bool replaceWhole(const char* path, const char* data, std::size_t length, mode_t mode, Durability durability) {
    char temporary[256];
    if (!temporaryName(temporary, sizeof temporary, path, getpid())) {
        errno = ENAMETOOLONG;
        return false;
    }
    removeStaleTemporaries(path);
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(temporary, flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // No live process but this one has our pid: a leftover of a run of
        // an earlier boot.
        unlink(temporary);
        fd = open(temporary, flags, 0600);
    }
    if (fd < 0) return false;
    bool written =
        writeAll(fd, data, length) && (durability == Durability::Runtime || fsync(fd) == 0) && fchmod(fd, mode) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && rename(temporary, path) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temporary);
        errno = error;  // the caller reports why, not the clean-up's outcome
        return false;
    }
    // The script is in place; a failed directory sync only delays its durability.
    if (durability == Durability::Synced) syncDirectoryOf(path);
    return true;
}

}  // namespace platform
