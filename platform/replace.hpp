#pragma once
// Replacing a file whole or not at all (a boot script, a saved state).
#include <cstddef>
#include <sys/types.h>

namespace platform {

// Synced: the file must outlive a power cut. Runtime: a running program's
// state, gone with it; readers still never see it half-written.
enum class Durability { Synced, Runtime };

// Writes `data` to a temporary file of this run beside `path`
// ("<path>.tmp.<pid>", O_EXCL, mode 0600), syncs it, gives it `mode`, renames
// it over `path` and syncs the directory (Runtime: both without a sync). On
// any failure the temporary file is removed and `path` is left as it was.
// Temporary files of runs whose process is gone are removed first; a live
// run's are left alone. On failure errno says why.
bool replaceWhole(const char* path, const char* data, std::size_t length, mode_t mode,
                  Durability durability = Durability::Synced);

}  // namespace platform
