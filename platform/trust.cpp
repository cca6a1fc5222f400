/*
 * Gives the first reason against a file, from its stat data alone: kind, then owner, then write
 * bits.
 */
#include "trust.hpp"

#include <cstdio>

namespace platform {
namespace {

// A regular file's 0100664 loses its type bits and gives "0664".
std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::string untrustedBecause(const struct stat& st, const char* what) {
    if (S_ISDIR(st.st_mode)) return std::string("a directory, not ") + what;
    // Reached only with data from lstat, since stat follows links.
    if (S_ISLNK(st.st_mode)) return "a symbolic link, not trusted";
    if (!S_ISREG(st.st_mode)) return "not a regular file, not trusted";
    if (st.st_uid != 0) return "owned by uid " + std::to_string(st.st_uid) + ", not root, not trusted";
    if ((st.st_mode & S_IWOTH) != 0) return "writable by others (mode " + octal(st.st_mode) + "), not trusted";
    if ((st.st_mode & S_IWGRP) != 0) return "writable by group (mode " + octal(st.st_mode) + "), not trusted";
    return "";
}

}  // namespace platform
