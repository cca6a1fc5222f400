#pragma once
// One quarry command that changes the phone at a time: flock on
// /data/Thornquarry/.run/quarry.lock. The kernel frees it when a run ends,
// however it ends. A second run waits, then goes whole: the last one wins.
#include "files.hpp"

namespace quarry {

class RunLock {
public:
    // Takes the lock, waiting for a run that holds it; `waited` tells whether one did.
    bool acquire(bool& waited);
    // Takes the lock only when no run holds it (the daemon's own acts, which can wait for another turn).
    bool tryAcquire();
    // Lets go of it (a forked child that must not hold its parent's lock).
    void release() { fd_ = UniqueFd(); }

private:
    UniqueFd fd_;
};

}  // namespace quarry
