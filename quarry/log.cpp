#include "log.hpp"

#include "files.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {
namespace {

std::string timestamp() {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    // This text stands when the time cannot be converted.
    char text[32] = "0000-00-00T00:00:00Z";
    if (gmtime_r(&now.tv_sec, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The log's descriptor, locked, and still the file at logPath: a writer that
// trimmed the log meanwhile renamed a new file over the one we opened.
UniqueFd openLockedLog() {
    // A stale descriptor is closed, and its lock dropped, before the next try; after three the
    // caller gets none and the line is not logged.
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd(open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) return fd;
        if (flock(fd.get(), LOCK_EX) != 0) return UniqueFd();
        struct stat opened {
        }, named{};
        // Inode numbers are unique only within one device, so both are compared.
        if (fstat(fd.get(), &opened) == 0 && stat(logPath, &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            return fd;
    }
    return UniqueFd();
}

}  // namespace

std::string_view keptTail(std::string_view text, std::size_t adding) {
    if (text.size() + adding <= logLimit) return text;
    // Tail and new line together fill at most half the limit, which leaves room for further lines
    // before the next trim. A line longer than half keeps nothing old.
    std::size_t keep = logLimit / 2 > adding ? logLimit / 2 - adding : 0;
    if (text.size() <= keep) return text;
    std::string_view tail = text.substr(text.size() - keep);
    // The tail usually starts inside a line, so everything up to its first line feed is dropped.
    std::size_t newline = tail.find('\n');
    return newline == std::string_view::npos ? std::string_view() : tail.substr(newline + 1);
}

namespace {

// One log line of `text`: its time, then the text cut to 512 bytes, control
// bytes as spaces.
std::string logEntry(const std::string& time, std::string_view text) {
    std::string line = time + " ";
    for (char c : text.substr(0, 512)) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    line += '\n';
    return line;
}

// Appends `line` (whole lines) under the log's lock, trimming first when it
// would pass the cap.
void append(const std::string& line) {
    if (!ensureDirectory(homeDirectory, 0755)) return;
    UniqueFd fd = openLockedLog();
    if (!fd) return;
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && static_cast<std::size_t>(st.st_size) + line.size() > logLimit) {
        FileText old = readText(logPath, logLimit + 4096);
        if (old.present) {
            std::string kept(keptTail(old.text, line.size()));
            kept += line;
            // The new file takes over the name; the lock we hold is on the old one.
            if (platform::replaceWhole(logPath, kept.data(), kept.size(), 0644)) return;
        }
    }
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void logLine(std::string_view text) { append(logEntry(timestamp(), text)); }

void logLines(std::string_view what, std::string_view text) {
    std::string time = timestamp(), lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty()) lines += logEntry(time, std::string(what) + ": " + std::string(line));
    }
    // Within half the cap, so that the trim keeps them whole.
    if (lines.size() > logLimit / 2) lines.erase(0, lines.find('\n', lines.size() - logLimit / 2) + 1);
    if (!lines.empty()) append(lines);
}

}  // namespace quarry
