/*
 * Works out which apps are in the foreground and under which package names. findTopAppGroup picks
 * one cgroup hierarchy and readForeground reads the process list found there, while
 * readForegroundByOomScore builds a list from procRoot instead. Both pass their pids to nameApps,
 * which goes from pid to uid to app id to package names. Nothing is kept between calls: the caller
 * holds the group, the Packages table and the keyboard's name, and an app missing from an old
 * table is counted in unknownApps until the table is read again.
 */
#include "foreground.hpp"

#include "files.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {
namespace {

struct Hierarchy {
    const char* kind;
    const char* directory;
    const char* threadsFile;  // where threads are written one by one
};

// Android's order of preference: cpuset is where the activity manager's
// top-app placement lands on every release; cpuctl (Android 12+) and stune
// (Android 10) carry the same group names.
constexpr std::array<Hierarchy, 4> hierarchies{{
    {"cpuset", "/dev/cpuset", "tasks"},
    {"cgroup v2 cpuset", "/sys/fs/cgroup", "cgroup.threads"},
    {"cpuctl", "/dev/cpuctl", "tasks"},
    {"stune", "/dev/stune", "tasks"},
}};

// The groups an app leaves top-app into; their writes say that it left.
// `restricted` is where SystemUI goes at the screen's timeout on the keyguard
// (SCHED_GROUP_RESTRICTED).
constexpr std::array<const char*, 5> groups{"top-app", "foreground", "background", "foreground_window", "restricted"};

bool isRegular(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr std::size_t maxGroupFileBytes = 262144;
constexpr std::size_t maxProcesses = 4096;
// Must reach past the Uid: line, because nameApps reads once: without that line a process is taken
// for no app and dropped.
constexpr std::size_t statusHeadBytes = 1024;

}  // namespace

TopAppSearch findTopAppGroup(const std::string& root) {
    TopAppSearch search;
    for (const Hierarchy& hierarchy : hierarchies) {
        std::string top = root + hierarchy.directory + "/top-app/cgroup.procs";
        if (!isRegular(top)) continue;
        search.found = true;
        search.group.kind = hierarchy.kind;
        search.group.processes = top;
        for (const char* group : groups) {
            // Both files are listed, since a whole process moves through the first and a single
            // thread through the second. With an empty root the first paths tried are
            // /dev/cpuset/top-app/cgroup.procs and /dev/cpuset/top-app/tasks; absent ones are left
            // out.
            for (const char* file : {"cgroup.procs", hierarchy.threadsFile}) {
                std::string path = root + hierarchy.directory + "/" + group + "/" + file;
                if (isRegular(path)) search.group.watch.push_back(path);
            }
        }
        return search;
    }
    return search;
}

// The remainder takes the user out of the uid: 1010123 is app id 10123 for user 10 and passes,
// while 1000 falls below the range and 99010 above it.
bool isAppUid(long uid) {
    if (uid < 0) return false;
    long appId = uid % 100000;
    return appId >= 10000 && appId <= 19999;
}

// A line that does not fit is skipped, so `read` is true even when no line was usable.
// "com.example.app 10123 0" stores that name under 10123. Packages can share a uid, hence the
// multimap.
Packages parsePackages(std::string_view text) {
    Packages packages;
    packages.read = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        std::size_t space = line.find(' ');
        if (space == 0 || space == std::string_view::npos) continue;
        std::string_view name = line.substr(0, space);
        std::string_view rest = line.substr(space + 1);
        long uid = 0;
        std::size_t digits = 0;
        while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9')
            uid = uid * 10 + (rest[digits++] - '0');
        // The number must end at a space or at the line's end. The loop above stops after nine
        // digits, so a longer number still has a digit here and is skipped, not stored cut short.
        if (digits == 0 || (digits < rest.size() && rest[digits] != ' ') || !isAppUid(uid)) continue;
        packages.byAppId.emplace(static_cast<int>(uid % 100000), std::string(name));
    }
    return packages;
}

Packages readPackages(const char* path) {
    // A file replaced while it is read gives either the old or the new
    // contents: rename swaps the whole file under an open descriptor.
    FileText file = readText(path, 4 * 1024 * 1024);
    if (!file.present) return {};
    return parsePackages(file.text);
}

// Any byte that is not a digit separates ids. Zero and numbers over nine digits are dropped
// without counting towards `limit`; a long number is still consumed to its end, so its tail is not
// taken for another id.
std::vector<int> parseProcessIds(std::string_view text, std::size_t limit) {
    std::vector<int> ids;
    std::size_t i = 0;
    while (i < text.size() && ids.size() < limit) {
        while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
        long value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (digits < 10) value = value * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits > 0 && digits <= 9 && value > 0) ids.push_back(static_cast<int>(value));
    }
    return ids;
}

long uidFromStatus(std::string_view status) {
    // Matching the newline too keeps the search to line starts. The first number after the tag is
    // the real uid, and parsing stops there.
    std::size_t at = status.starts_with("Uid:") ? 0 : status.find("\nUid:");
    if (at == std::string_view::npos) return -1;
    at += status[at] == '\n' ? 5 : 4;
    while (at < status.size() && (status[at] == '\t' || status[at] == ' ')) ++at;
    long uid = 0;
    std::size_t digits = 0;
    while (at < status.size() && status[at] >= '0' && status[at] <= '9' && digits < 10) {
        uid = uid * 10 + (status[at++] - '0');
        ++digits;
    }
    return digits == 0 ? -1 : uid;
}

namespace {

// Keeps the app uids of `ids`, leaves out the keyboard, sets SystemUI apart
// and names the rest.
void nameApps(const std::vector<int>& ids, const Packages& packages, std::string_view keyboard,
              const std::string& procRoot, Foreground& foreground) {
    std::vector<int> appIds;
    char path[64];
    char status[statusHeadBytes];
    for (int id : ids) {
        std::snprintf(path, sizeof path, "%s/%d/status", procRoot.c_str(), id);
        // One read: the kernel fills it from the top, and Uid: is in the
        // first lines, so no second read to see the end of the file.
        UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
        ssize_t got = fd ? read(fd.get(), status, sizeof status) : -1;
        if (got < 0) {
            ++foreground.gone;  // exited since the group was read
            continue;
        }
        long uid = uidFromStatus(std::string_view(status, static_cast<std::size_t>(got)));
        if (isAppUid(uid)) appIds.push_back(static_cast<int>(uid % 100000));
    }
    std::sort(appIds.begin(), appIds.end());
    // One entry per app id: several processes of an app, or the same app run by two users (10123
    // and 1010123), are named or counted once.
    appIds.erase(std::unique(appIds.begin(), appIds.end()), appIds.end());
    for (int appId : appIds) {
        auto [first, last] = packages.byAppId.equal_range(appId);
        if (first == last) {
            ++foreground.unknownApps;
            continue;
        }
        // A shared uid is judged as a whole, since it cannot tell which package the process
        // belongs to: one name equal to the keyboard drops them all, one equal to SystemUI just
        // sets the flag, otherwise all the names are reported.
        bool isKeyboard = false, isSystemUi = false;
        for (auto it = first; it != last; ++it) {
            isKeyboard = isKeyboard || (!keyboard.empty() && it->second == keyboard);
            isSystemUi = isSystemUi || it->second == systemUiPackage;
        }
        if (isKeyboard) continue;
        if (isSystemUi) {
            foreground.systemUi = true;
            continue;
        }
        for (auto it = first; it != last; ++it) foreground.packages.push_back(it->second);
    }
    std::sort(foreground.packages.begin(), foreground.packages.end());
    foreground.packages.erase(std::unique(foreground.packages.begin(), foreground.packages.end()),
                              foreground.packages.end());
}

}  // namespace

Foreground readForeground(const TopAppGroup& group, const Packages& packages, std::string_view keyboard,
                          const std::string& procRoot) {
    Foreground foreground;
    FileText list = readText(group.processes.c_str(), maxGroupFileBytes);
    // `readable` stays false here, so a failed read is not mistaken for an empty group.
    if (!list.present) return foreground;
    foreground.readable = true;
    std::vector<int> ids = parseProcessIds(list.text, maxProcesses);
    // cgroup.procs promises neither order nor each pid once; without this `processes` would count
    // repeats.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    foreground.processes = static_cast<int>(ids.size());

    nameApps(ids, packages, keyboard, procRoot, foreground);
    return foreground;
}

Foreground readForegroundByOomScore(const Packages& packages, std::string_view keyboard, const std::string& procRoot) {
    Foreground foreground;
    DIR* dir = opendir(procRoot.c_str());
    if (dir == nullptr) return foreground;
    foreground.readable = true;
    std::vector<int> ids;
    char path[64];
    while (const dirent* entry = readdir(dir)) {
        std::vector<int> id = parseProcessIds(entry->d_name, 1);
        // Writing the number back and comparing it with the name leaves just the pid directories:
        // "12abc" parses as 12 but differs from its name.
        if (id.empty() || std::to_string(id[0]) != entry->d_name) continue;
        std::snprintf(path, sizeof path, "%s/%d/oom_score_adj", procRoot.c_str(), id[0]);
        FileText adj = readText(path, 16);
        // System processes with this score are counted in `processes` too; nameApps drops them by
        // uid. A process that exits before this read is skipped without adding to `gone`.
        if (adj.present && trimRight(adj.text) == "0") ids.push_back(id[0]);
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    foreground.processes = static_cast<int>(ids.size());
    nameApps(ids, packages, keyboard, procRoot, foreground);
    return foreground;
}

// "com.example.keys/.Service" gives "com.example.keys". Without a slash, or with nothing before
// it, the result is empty, and nameApps then leaves out no keyboard.
std::string keyboardPackage(std::string_view setting) {
    while (!setting.empty() && (setting.back() == '\n' || setting.back() == ' ')) setting.remove_suffix(1);
    std::size_t slash = setting.find('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return std::string(setting.substr(0, slash));
}

}  // namespace quarry
