#pragma once
// Standard output sent to /dev/null for the life of the object: the groups
// print their start lines, and a dry run of them (a plan, a list of targets)
// keeps those off the caller's output.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace thorq {

class QuietOutput {
public:
    QuietOutput() {
        std::fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietOutput() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int saved_;
};

}  // namespace thorq
