#pragma once
// Reading the small files quarry decides from: one bounded read each, the
// descriptor closed on every path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarry {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

struct FileText {
    bool present = false;  // opened and read
    int error = 0;         // errno of the failed open or read
    std::string text;      // at most the limit's bytes
};
FileText readText(const char* path, std::size_t limit);

// The first line of a file, without its line feed and trailing white space;
// nullopt when it cannot be read.
std::optional<std::string> readFirstLine(const char* path);
// A decimal number on the file's first line; nullopt when absent or not a number.
std::optional<std::int64_t> readNumber(const char* path);

bool exists(const char* path);
bool isRegularFile(const char* path);

// Creates `path` as a directory of `mode` when it is missing (the managers run
// us with umask 0, so every mode is explicit).
bool ensureDirectory(const char* path, unsigned mode);

// Text up to the first trailing white space trimmed.
std::string_view trimRight(std::string_view text);

}  // namespace quarry
