/*
 * Takes an exclusive flock on the file at lockPath, waiting for it or giving up at once; the lock
 * lasts while a descriptor from that open stays open.
 */
#include "lock.hpp"

#include "paths.hpp"
#include "records.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace quarry {

bool RunLock::acquire(bool& waited) {
    waited = false;
    if (!ensureRunDirectory()) return false;
    fd_ = UniqueFd(open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) return false;
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    waited = true;
    while (flock(fd_.get(), LOCK_EX) != 0) {
        // A signal can interrupt the wait, so EINTR means trying again.
        if (errno != EINTR) return false;
    }
    return true;
}

bool RunLock::tryAcquire() {
    if (!ensureRunDirectory()) return false;
    fd_ = UniqueFd(open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_ && flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    // A failed try leaves fd_ empty, not open without the lock.
    fd_ = UniqueFd();
    return false;
}

}  // namespace quarry
