/*
 * Gives the tuner its access to kernel files and properties, with one shared switch for dry runs.
 * While setDryRun has an observer in place, writeToSysfs and setProperty call it instead of
 * acting, whereas fileExists, readFile and readOneLine report the path and then still read it. The
 * file functions answer 1 or 0, so callers learn that something failed but not why. The character
 * and number helpers at the end are plain ASCII and ignore the locale.
 */
#include "sysfs.hpp"

#include "platform/shell.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace thorq {

namespace {
const DryRunObserver* dryRun = nullptr;
}  // namespace

// Only the pointer is kept, so the observer must live until setDryRun(nullptr) ends the dry run.
void setDryRun(const DryRunObserver* observer) { dryRun = observer; }

int fileExists(const char* path) {
    if (path == nullptr) return 0;
    if (dryRun != nullptr) dryRun->read(path);
    struct stat st {};
    if (stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

int writeToSysfs(const char* path, const char* value) {
    // An empty value is turned away before the observer is asked, so it never shows up as a
    // planned write.
    if (path == nullptr || value == nullptr || value[0] == '\0') return 0;
    if (dryRun != nullptr) {
        dryRun->write(path, value);
        return 1;
    }
    // No O_CREAT or O_TRUNC: a kernel attribute is only ever written in place.
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing or forbidden file stays quiet, since the tables name files that not every
        // kernel has.
        if (errno != ENOENT && errno != EACCES) {
            std::fprintf(stderr, "Failed to open %s: %s\n", path, std::strerror(errno));
        }
        return 0;
    }
    std::size_t length = std::strlen(value);
    ssize_t written = write(fd, value, length);
    // Saved at once, because close may change errno before the message is printed.
    int writeError = errno;
    close(fd);
    if (written < 0) {
        std::fprintf(stderr, "Failed to write to %s: %s\n", path, std::strerror(writeError));
        return 0;
    }
    // The tail is not sent in a second write: a kernel attribute takes each write as a whole
    // value, so "200" sent as "2" and "00" would end up as 0.
    if (static_cast<std::size_t>(written) < length) {
        std::fprintf(stderr, "Partial write to %s: only %zd bytes written\n", path, written);
        return 0;
    }
    return 1;
}

int readFile(const char* path, char* buffer, std::size_t size) {
    if (path == nullptr || buffer == nullptr || size == 0) return 0;
    if (dryRun != nullptr) dryRun->read(path);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != EACCES) {
            std::fprintf(stderr, "Failed to open %s for reading: %s\n", path, std::strerror(errno));
        }
        return 0;
    }
    // One byte is held back for the terminator. A longer file is cut and still counts as success.
    ssize_t got = read(fd, buffer, size - 1);
    close(fd);
    if (got <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t end = static_cast<std::size_t>(got);
    buffer[end] = '\0';
    while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r')) buffer[--end] = '\0';
    return 1;
}

// Unlike readFile, takes the first line only and also trims trailing spaces.
int readOneLine(const char* path, char* buffer, std::size_t size) {
    if (path == nullptr || buffer == nullptr || size == 0) return 0;
    if (dryRun != nullptr) dryRun->read(path);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return 0;
    // fgets takes an int count; our buffers are small, but never pass more.
    int count = size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                 : static_cast<int>(size);
    char* line = nullptr;
    if (count > 1) {
        line = std::fgets(buffer, count, file);
    } else if (std::fgetc(file) != EOF) {
        // fgets with room for the terminator only reads nothing and reports
        // success even on an empty file; tell the two apart here.
        buffer[0] = '\0';
        line = buffer;
    }
    std::fclose(file);
    if (line == nullptr) return 0;
    std::size_t end = std::strlen(buffer);
    while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r' || buffer[end - 1] == ' ')) {
        buffer[--end] = '\0';
    }
    return 1;
}

void setProperty(const char* name, const char* value) {
    if (dryRun != nullptr) {
        dryRun->property(name, value);
        return;
    }
    char command[256];
    std::snprintf(command, sizeof command, "setprop %s %s", name, value);
    platform::runCommand(command);
}

int isalpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0; }

int isdigit(int c) { return c >= '0' && c <= '9' ? 1 : 0; }

// Reads white space, one optional sign, then digits up to the first other character: "12 kB" gives
// 12, and text without digits gives 0.
std::int64_t parseKernelNumber(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;  // accumulated as a negative number, which reaches min
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        int digit = *p - '0';
        // Tests before multiplying. At -922337203685477580 a further 8 lands exactly on min, while
        // a 9 makes the bound -922337203685477579, so the value saturates and the remaining digits
        // are skipped.
        if (value < (min + digit) / 10) {
            value = min;
            while (isdigit(static_cast<unsigned char>(*p))) ++p;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    // min has no positive counterpart, so an unsigned 9223372036854775808 or more returns max.
    return value == min ? max : -value;
}

}  // namespace thorq
