#pragma once
// Whether a file of ours that root acts on can be trusted: a regular file,
// owned by root, writable by nobody else. A file anyone else could write would
// let them choose what root writes.
#include <string>
#include <sys/stat.h>

namespace platform {

// Why the file `st` describes is not trusted; "" when it is. `what` names what
// a directory there is not ("a saved state").
std::string untrustedBecause(const struct stat& st, const char* what);

}  // namespace platform
