#pragma once
// The foreground app, as Android places it: the activity manager moves the
// top app into the `top-app` group (cpuset, or cpuctl/stune on releases and
// vendors without it) and every other app out of it. Each write to a group
// file raises IN_MODIFY on that file alone, so the daemon watches the files of
// top-app and of the groups apps leave into, and reads top-app's processes
// again. Names come from the app's uid and packages.list, never from the
// process's own cmdline, which the app can write.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

struct TopAppGroup {
    std::string kind;                // "cpuset", "cgroup v2 cpuset", "cpuctl", "stune"
    std::string processes;           // the file listing top-app's processes
    std::vector<std::string> watch;  // the group files whose writes mean "read again"
};

// The first group hierarchy present under `root` ("" on the phone): cpuset in
// cgroup v1 (/dev/cpuset), cpuset in cgroup v2 (/sys/fs/cgroup), then cpuctl
// and stune. `found` is false where none has a top-app group.
struct TopAppSearch {
    bool found = false;
    TopAppGroup group;
};
TopAppSearch findTopAppGroup(const std::string& root = "");

inline constexpr const char* packagesListPath = "/data/system/packages.list";
inline constexpr const char* systemUiPackage = "com.android.systemui";

// Android's app ids: uid % 100000 from 10000 to 19999 (per user).
bool isAppUid(long uid);

// The packages of each app id, from packages.list ("NAME UID ..." lines).
struct Packages {
    std::multimap<int, std::string> byAppId;
    bool read = false;
};
Packages parsePackages(std::string_view text);
Packages readPackages(const char* path = packagesListPath);

// The process ids listed in a group file; at most `limit`.
std::vector<int> parseProcessIds(std::string_view text, std::size_t limit);
// The real uid of a /proc/PID/status text, or -1.
long uidFromStatus(std::string_view status);

struct Foreground {
    std::vector<std::string> packages;  // apps in top-app, sorted and each once
    int unknownApps = 0;                // app ids packages.list does not name
    bool systemUi = false;              // SystemUI in top-app (the shade, the keyguard)
    int processes = 0;                  // pids listed
    int gone = 0;                       // pids that exited before their status was read
    bool readable = false;              // the group file could be read
    bool apps() const { return !packages.empty() || unknownApps > 0; }
};

// Reads top-app's processes, keeps the app uids, leaves out the current
// keyboard (its package), and names the rest through `packages`.
Foreground readForeground(const TopAppGroup& group, const Packages& packages, std::string_view keyboard,
                          const std::string& procRoot = "/proc");

// Where no top-app group exists: the apps whose oom_score_adj is 0, the
// activity manager's level for the foreground app (FOREGROUND_APP_ADJ), found
// by listing `procRoot`. Polled, so slow.
inline constexpr long oomPollMilliseconds = 10000;
Foreground readForegroundByOomScore(const Packages& packages, std::string_view keyboard,
                                    const std::string& procRoot = "/proc");

// The package of Android's current input method setting ("pkg/.Service").
std::string keyboardPackage(std::string_view setting);

}  // namespace quarry
