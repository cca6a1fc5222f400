/*
 * Wraps the POSIX file calls so that a failed call comes back as a value the caller can test.
 * readText holds the one bounded read loop; readFirstLine uses it with a bound of 256 bytes, and
 * readNumber uses readFirstLine. UniqueFd owns the descriptor, so early returns close it.
 */
#include "files.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

// After a failed read `text` may hold the bytes that came before the error, so callers must test
// `present` first.
FileText readText(const char* path, std::size_t limit) {
    FileText file;
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        file.error = errno;
        return file;
    }
    char buffer[4096];
    // A longer file is cut at the limit without notice; a caller that must know asks for one byte
    // more than it accepts.
    while (file.text.size() < limit) {
        std::size_t want = std::min(sizeof buffer, limit - file.text.size());
        ssize_t n = read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.error = errno;
            return file;
        }
        if (n == 0) break;
        file.text.append(buffer, static_cast<std::size_t>(n));
    }
    file.present = true;
    return file;
}

std::string_view trimRight(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> readFirstLine(const char* path) {
    FileText file = readText(path, 256);
    if (!file.present) return std::nullopt;
    std::string_view text = file.text;
    text = text.substr(0, text.find('\n'));
    return std::string(trimRight(text));
}

std::optional<std::int64_t> readNumber(const char* path) {
    std::optional<std::string> line = readFirstLine(path);
    if (!line) return std::nullopt;
    std::string_view text = *line;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::int64_t value = 0;
    // Parsing stops at the first byte that is not part of the number, so "42 x" gives 42; a value
    // too large for 64 bits gives nullopt.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

bool exists(const char* path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still exists here.
    return lstat(path, &st) == 0;
}

bool isRegularFile(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool ensureDirectory(const char* path, unsigned mode) {
    if (mkdir(path, static_cast<mode_t>(mode)) == 0) return true;
    struct stat st {};
    // errno is tested before stat can overwrite it. A directory already there keeps its own mode.
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace quarry
