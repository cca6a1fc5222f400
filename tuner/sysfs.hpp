#pragma once
// Kernel-file primitives of the tuner. Results are 1 for success, 0 for failure.
// A missing file or a refused open (ENOENT, EACCES) is passed over silently:
// every group writes the same list of files and a device has only some of them.
#include <cstddef>
#include <cstdint>

namespace thorq {

int fileExists(const char* path);
int writeToSysfs(const char* path, const char* value);
int readFile(const char* path, char* buffer, std::size_t size);
int readOneLine(const char* path, char* buffer, std::size_t size);
void setProperty(const char* name, const char* value);

// A dry run, for restore's list of what the tuner would change on this device:
// while an observer is set, writeToSysfs and setProperty hand it each write
// instead of making it (a write counts as done), and the read primitives hand
// it each path they read, then read as always.
struct DryRunObserver {
    void (*write)(const char* path, const char* value);
    void (*property)(const char* name, const char* value);
    void (*read)(const char* path);
};
void setDryRun(const DryRunObserver* observer);  // nullptr: act again

// ASCII only: bytes of 128 and above are neither letters nor digits.
int isalpha(int c);
int isdigit(int c);

// Parses a number read from a kernel file: leading white space, an optional
// sign, then digits up to the first non-digit; no digits gives 0. Saturates at
// the limits of int64_t instead of overflowing, whatever the file holds.
std::int64_t parseKernelNumber(const char* text);

}  // namespace thorq
