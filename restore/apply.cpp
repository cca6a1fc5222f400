// Putting a saved state back: every target whose saved value differs now, and
// nothing else. A saved state is outside input: only the tools' own targets
// on this device are ever written, and values reach setprop and settings as
// arguments, never through a shell.
#include "restore.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/replace.hpp"

namespace restore {
namespace {

std::string quoted(const std::string& bytes) { return "\"" + description::escape(bytes) + "\""; }

// What a kernel file shows now (its values are short).
std::string readNow(const std::string& path) { return readUpTo(path, 4096); }

std::string trimmed(std::string value) {
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' ||
                              value.back() == '\t'))
        value.pop_back();
    return value;
}

// The form a kernel accepts back: the shown value without its line feed, or
// the selected entry of a list ("[mq-deadline] kyber bfq none" -> "mq-deadline").
// Empty with `why` set when there is none to write.
std::string writableForm(const std::string& shown, std::string* why) {
    std::string value = trimmed(shown);
    if (value.empty()) {
        *why = "it was empty when saved";
        return "";
    }
    if (value.find('\n') != std::string::npos || value.find('\0') != std::string::npos) {
        *why = "its shown form cannot be written back";
        return "";
    }
    auto open = value.find('['), close = value.find(']');
    if (open != std::string::npos && close != std::string::npos && open < close &&
        value.find('[', open + 1) == std::string::npos) {
        std::string selected = value.substr(open + 1, close - open - 1);
        if (selected.empty() || selected.find(' ') != std::string::npos) {
            *why = "its shown form cannot be written back";
            return "";
        }
        return selected;
    }
    return value;
}

bool sameValue(const std::string& saved, const std::string& now) {
    std::string why;
    std::string a = writableForm(saved, &why), b = writableForm(now, &why);
    return a == b && (!a.empty() || trimmed(saved) == trimmed(now));
}

std::string realPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

long long number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    return errno != 0 || end == text.c_str() ? -1 : value;
}

// "scaling_max_freq" for "scaling_min_freq", "max_freq" for "min_freq"; "" for other names.
std::string partnerOf(const std::string& path) {
    auto slash = path.rfind('/');
    std::string base = path.substr(slash + 1);
    std::string other;
    if (base.ends_with("min_freq")) other = base.substr(0, base.size() - 8) + "max_freq";
    if (base.ends_with("max_freq")) other = base.substr(0, base.size() - 8) + "min_freq";
    return other.empty() ? "" : path.substr(0, slash + 1) + other;
}

struct Write {
    std::string path, value, now;
};

// Orders each frequency window's two writes so that the minimum never passes
// the maximum in between: the maximum first when the new minimum lies above
// the current maximum, the minimum first otherwise.
std::vector<Write> inSafeOrder(const std::vector<Write>& planned) {
    std::vector<Write> ordered;
    std::set<std::size_t> emitted;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (emitted.contains(i)) continue;
        std::string partner = partnerOf(planned[i].path);
        std::size_t j = planned.size();
        for (std::size_t k = i + 1; k < planned.size() && !partner.empty(); ++k) {
            if (planned[k].path == partner && !emitted.contains(k)) j = k;
        }
        if (j == planned.size()) {
            ordered.push_back(planned[i]);
            emitted.insert(i);
            continue;
        }
        bool iIsMin = planned[i].path.ends_with("min_freq");
        const Write& min = iIsMin ? planned[i] : planned[j];
        const Write& max = iIsMin ? planned[j] : planned[i];
        long long newMin = number(min.value), maxNow = number(trimmed(max.now));
        if (newMin > maxNow && maxNow >= 0) {
            ordered.push_back(max);
            ordered.push_back(min);
        } else {
            ordered.push_back(min);
            ordered.push_back(max);
        }
        emitted.insert(i);
        emitted.insert(j);
    }
    return ordered;
}

// One kernel write as the tools make it: open in place, write, close.
int writeKernelFile(const std::string& path, const std::string& value) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ssize_t written = write(fd, value.data(), value.size());
    int error = written < 0 ? errno : (static_cast<std::size_t>(written) < value.size() ? EIO : 0);
    close(fd);
    return error;
}

class Printer {
public:
    Printer(Report& report, bool checkOnly) : report_(report), checkOnly_(checkOnly) {}
    void restored(const std::string& name, const std::string& was, const std::string& now) {
        ++report_.restored;
        std::printf("restored        %s: %s -> %s\n", name.c_str(), was.c_str(), now.c_str());
    }
    void differs(const std::string& name, const std::string& now, const std::string& saved) {
        ++report_.differ;
        std::printf("differs         %s: now %s, saved %s\n", name.c_str(), now.c_str(), saved.c_str());
    }
    void refused(const std::string& name, const std::string& why) {
        ++report_.refused;
        std::printf("refused         %s: %s\n", name.c_str(), why.c_str());
    }
    void notRestorable(const std::string& name, const std::string& why) {
        ++report_.notRestorable;
        std::printf("not restorable  %s: %s\n", name.c_str(), why.c_str());
    }
    void notPresent(const std::string& name) {
        ++report_.notPresent;
        std::printf("not present     %s\n", name.c_str());
    }
    bool checkOnly() const { return checkOnly_; }

private:
    Report& report_;
    bool checkOnly_;
};

void restoreKernelFiles(const description::Device& saved, const Targets& targets, Printer& out) {
    std::vector<Write> planned;
    std::set<std::string> seen;
    for (const std::string& path : targets.kernelFiles) {
        if (!seen.insert(realPath(path)).second) continue;  // another name of a file already handled
        const description::Node* node = saved.find(saved.resolve(path));
        if (node == nullptr || node->type != description::NodeType::File) {
            if (!saved.absent.contains(path)) out.notRestorable(path, "not in the saved state");
            continue;
        }
        std::string now = readNow(path);
        if (sameValue(node->content, now)) continue;
        std::string why;
        std::string value = writableForm(node->content, &why);
        if (value.empty()) {
            out.notRestorable(path, why);
        } else if ((node->mode & 0222) == 0) {
            out.notRestorable(path, "it was read-only when saved");
        } else {
            planned.push_back({path, value, now});
        }
    }
    for (const Write& write : inSafeOrder(planned)) {
        if (out.checkOnly()) {
            out.differs(write.path, quoted(write.now), quoted(write.value));
            continue;
        }
        int error = writeKernelFile(write.path, write.value);
        if (error == 0)
            out.restored(write.path, quoted(write.now), quoted(write.value));
        else
            out.refused(write.path, std::strerror(error));
    }
    for (const std::string& path : targets.actions) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) out.notRestorable(path, "a write-only action, with no value to put back");
    }
}

void restoreProperties(const description::Device& saved, const Targets& targets, Printer& out) {
    for (const std::string& name : targets.properties) {
        auto want = saved.properties.find(name);
        if (want == saved.properties.end()) {
            out.notRestorable("property " + name, "not in the saved state");
            continue;
        }
        ProgramResult got = runProgram({"getprop", name});
        if (got.status != 0) {
            out.refused("property " + name, "getprop failed (status " + std::to_string(got.status) + ")");
            continue;
        }
        std::string now = firstLine(got.out);
        if (now == want->second) continue;
        if (name.starts_with("ro.")) {
            out.notRestorable("property " + name, "ro. properties are set once per boot: back after a reboot (now " +
                                                      quoted(now) + ")");
        } else if (out.checkOnly()) {
            out.differs("property " + name, quoted(now), quoted(want->second));
        } else {
            // Android's readers take an empty value as unset.
            ProgramResult set = runProgram({"setprop", name, want->second});
            if (set.status == 0)
                out.restored("property " + name, quoted(now),
                             want->second.empty() ? std::string("unset (the empty value)") : quoted(want->second));
            else
                out.refused("property " + name, "setprop failed (status " + std::to_string(set.status) + ")");
        }
    }
}

void restoreSettings(const description::Device& saved, const Targets& targets, Printer& out) {
    for (const std::string& key : targets.settings) {
        std::string name = "setting " + key;
        if (saved.unknownSettings.contains(key)) {
            out.notRestorable(name, "it could not be read when saved, so it is left alone");
            continue;
        }
        auto want = saved.settings.find(key);
        if (want == saved.settings.end()) {
            out.notRestorable(name, "not in the saved state");
            continue;
        }
        std::string space = key.substr(0, key.find('/')), setting = key.substr(key.find('/') + 1);
        ProgramResult got = runProgram({"settings", "get", space, setting});
        if (got.status != 0) {
            out.refused(name, "settings failed (status " + std::to_string(got.status) + ")");
            continue;
        }
        std::string now = firstLine(got.out);
        if (now == want->second) continue;
        if (out.checkOnly()) {
            out.differs(name, now == "null" ? "unset" : quoted(now), want->second == "null" ? "unset" : quoted(want->second));
            continue;
        }
        bool unset = want->second == "null";
        ProgramResult set = unset ? runProgram({"settings", "delete", space, setting})
                                  : runProgram({"settings", "put", space, setting, want->second});
        if (set.status == 0)
            out.restored(name, now == "null" ? "unset" : quoted(now), unset ? "unset" : quoted(want->second));
        else
            out.refused(name, "settings failed (status " + std::to_string(set.status) + ")");
    }
}

void restoreBootScripts(const description::Device& saved, const Targets& targets, Printer& out) {
    for (const std::string& path : targets.bootScripts) {
        const description::Node* node = saved.find(path);
        bool wasAbsent = saved.absent.contains(path);
        if (node == nullptr && !wasAbsent) {
            out.notRestorable(path, "not in the saved state");
            continue;
        }
        if (node != nullptr && node->type != description::NodeType::File) {
            out.notRestorable(path, "it was not a regular file when saved");
            continue;
        }
        struct stat st {};
        bool present = lstat(path.c_str(), &st) == 0;
        if (wasAbsent) {
            if (!present) continue;
            if (out.checkOnly()) {
                out.differs(path, "present", "absent");
            } else if (unlink(path.c_str()) == 0) {
                out.restored(path, "present", "removed");
            } else {
                out.refused(path, std::strerror(errno));
            }
            continue;
        }
        bool same = present && S_ISREG(st.st_mode) && (st.st_mode & 07777) == node->mode &&
                    readUpTo(path, node->content.size() + 1) == node->content;
        if (same) continue;
        if (out.checkOnly()) {
            out.differs(path, present ? "another script" : "absent", "the saved script");
        } else if (platform::replaceWhole(path.c_str(), node->content.data(), node->content.size(), node->mode)) {
            out.restored(path, present ? "another script" : "absent", "the saved script");
        } else {
            out.refused(path, "it could not be replaced");
        }
    }
}

// Entries of the saved state that no target here names: never written; a
// file that exists here is refused, one that does not is not present.
void reportOutsideTheSet(const description::Device& saved, const Targets& targets, Printer& out) {
    std::set<std::string> ours;
    auto add = [&](const std::string& path) {
        ours.insert(path);
        ours.insert(saved.resolve(path));
        ours.insert(realPath(path));
    };
    for (const auto* list : {&targets.kernelFiles, &targets.inputs, &targets.actions, &targets.bootScripts}) {
        for (const std::string& path : *list) add(path);
    }
    for (const auto& [path, node] : saved.nodes) {
        if (node.type != description::NodeType::File || ours.contains(path)) continue;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0)
            out.refused(path, "not a file the tools write on this device: left alone");
        else
            out.notPresent(path);
    }
    std::set<std::string> properties(targets.properties.begin(), targets.properties.end());
    properties.insert(targets.hardwareProperty);
    for (const auto& [name, value] : saved.properties) {
        if (!properties.contains(name)) out.refused("property " + name, "not a property the tools set: left alone");
    }
    std::set<std::string> settings(targets.settings.begin(), targets.settings.end());
    for (const auto& [key, value] : saved.settings) {
        if (!settings.contains(key)) out.refused("setting " + key, "not a setting kov puts: left alone");
    }
    for (const std::string& key : saved.unknownSettings) {
        if (!settings.contains(key)) out.refused("setting " + key, "not a setting kov puts: left alone");
    }
}

}  // namespace

Report restoreState(const description::Device& saved, const Targets& targets, bool checkOnly) {
    Report report;
    Printer out(report, checkOnly);
    reportOutsideTheSet(saved, targets, out);
    // Boot scripts first: once they are gone, nothing re-applies at boot what
    // the rest puts back.
    restoreBootScripts(saved, targets, out);
    restoreKernelFiles(saved, targets, out);
    restoreProperties(saved, targets, out);
    restoreSettings(saved, targets, out);
    return report;
}

}  // namespace restore
