/*
 * Copies a file into a string in pieces of up to 8192 bytes, until the file ends or the caller's
 * limit is filled, and repeats a read that a signal interrupted.
 */
#include "read_file.hpp"

#include "unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>

namespace quarry {

bool readBounded(const char* path, std::size_t limit, std::string& out, bool* truncated) {
    out.clear();
    if (truncated != nullptr) *truncated = false;
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return false;
    char buffer[8192];
    while (true) {
        ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        // The string never grows past limit, so this cannot wrap. A file of exactly limit bytes
        // leaves room 0, then reads 0 and ends untruncated.
        std::size_t room = limit - out.size();
        if (static_cast<std::size_t>(got) > room) {
            out.append(buffer, room);
            if (truncated != nullptr) *truncated = true;
            return true;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace quarry
