// readFile and readOneLine on any file content: the text is a prefix of the
// file, bounded by the buffer, and loses exactly its trailing line ends.
#include "sysfs.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The path is made once, on the first call, and each later call returns the same name, so the
// writer and both readers share one file. mkstemp fills in the X's and creates the file; its
// descriptor is closed at once because only the name is needed.
std::string scratchFile() {
    static std::string path = [] {
        char name[] = "/tmp/thornquarry-fuzz.XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

bool trailing(char c, bool spaces) { return c == '\n' || c == '\r' || (spaces && c == ' '); }

void checkRead(const std::string& content, std::size_t size) {
    char buffer[512];
    int result = thorq::readFile(scratchFile().c_str(), buffer, size);
    // One byte of the buffer is kept for the NUL, so a size of 1 must read as empty with result 0.
    // The size must lie between 1 and 512: zero would wrap the subtraction.
    std::string read(content.data(), std::min(content.size(), size - 1));
    if (read.empty()) {
        if (result != 0 || buffer[0] != '\0') std::abort();
        return;
    }
    if (result != 1) std::abort();
    // Only line ends are dropped here and spaces stay: "ab \r\n" in a 32-byte buffer must come
    // back as "ab ".
    std::size_t end = read.size();
    while (end > 0 && trailing(read[end - 1], false)) --end;
    // The bytes up to the first NUL are what a caller sees.
    std::string expected = read.substr(0, end);
    if (std::string(buffer) != std::string(expected.c_str())) std::abort();
}

// Checks properties rather than one exact text. Unlike readFile, a size of 1 on a non-empty file
// must still return 1, with an empty string.
void checkLine(const std::string& content, std::size_t size) {
    char buffer[512];
    int result = thorq::readOneLine(scratchFile().c_str(), buffer, size);
    if (content.empty()) {
        if (result != 0) std::abort();
        return;
    }
    if (result != 1) std::abort();
    std::size_t length = std::strlen(buffer);
    if (length > size - 1) std::abort();
    if (length > 0 && trailing(buffer[length - 1], true)) std::abort();
    if (std::memchr(buffer, '\n', length) != nullptr) std::abort();
    if (content.compare(0, length, buffer, length) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string content(reinterpret_cast<const char*>(data), size);
    std::FILE* file = std::fopen(scratchFile().c_str(), "wb");
    if (file == nullptr) return 0;
    // Opening with "wb" has emptied the file of the previous input, and the close must come before
    // the checks so that buffered bytes reach it.
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    for (std::size_t bufferSize : {std::size_t{1}, std::size_t{2}, std::size_t{32}, std::size_t{512}}) {
        checkRead(content, bufferSize);
        checkLine(content, bufferSize);
    }
    return 0;
}
