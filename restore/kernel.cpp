// Putting kernel files back: each in the form a kernel accepts, a frequency
// window in the order that never puts its minimum above its maximum, the
// CPUs a profile took offline first, and a CPU's frequency only within the
// range that CPU has.
#include "putback.hpp"

#include "settings.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace restore {
namespace {

// What a kernel file shows now, up to the cap a save records.
struct Shown {
    std::string bytes;
    int error = 0;  // of the read: an offline CPU's cpufreq file answers EBUSY
};

Shown readNow(const std::string& path) {
    Shown now;
    now.error = readUpTo(path, valueCap, now.bytes);
    return now;
}

std::string describe(const Shown& now) {
    return now.error == 0 ? quoted(now.bytes) : std::string("unreadable (") + std::strerror(now.error) + ")";
}

std::string trimmed(std::string value) {
    while (!value.empty() &&
           (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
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

bool sameValue(const std::string& saved, const Shown& now) {
    if (now.error != 0) return false;
    std::string why;
    std::string a = writableForm(saved, &why), b = writableForm(now.bytes, &why);
    return a == b && (!a.empty() || trimmed(saved) == trimmed(now.bytes));
}

long long number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    return errno != 0 || end == text.c_str() ? -1 : value;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// "scaling_max_freq" for "scaling_min_freq", "max_freq" for "min_freq"; "" for other names.
std::string partnerOf(const std::string& path) {
    std::string base = baseName(path);
    std::string other;
    if (base.ends_with("min_freq")) other = base.substr(0, base.size() - 8) + "max_freq";
    if (base.ends_with("max_freq")) other = base.substr(0, base.size() - 8) + "min_freq";
    return other.empty() ? "" : directoryOf(path) + "/" + other;
}

// A CPU's own switch, which a profile turns off to park it: "/sys/devices/system/cpu/cpu2/online".
bool isCpuOnlineFile(const std::string& path) {
    constexpr std::string_view prefix = "/sys/devices/system/cpu/cpu";
    if (!path.starts_with(prefix) || !path.ends_with("/online")) return false;
    std::string_view number(path.data() + prefix.size(), path.size() - prefix.size() - 7);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

// A file of a CPU's frequency window, as the tuner writes it.
bool isCpuWindowFile(const std::string& path) {
    std::string base = baseName(path);
    bool window = false;
    for (const char* file : thorq::frequencyWindowFiles) window = window || base == file;
    return window && realPath(path).find("/cpufreq/") != std::string::npos;
}

struct Write {
    std::string path, value;
    Shown now;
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
        long long newMin = number(min.value), maxNow = max.now.error == 0 ? number(trimmed(max.now.bytes)) : -1;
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

// Why a frequency may not go to this CPU's window file, or "" when it may:
// never outside the CPU's own cpuinfo range, which a state saved on another
// phone (or a tampered one) may well pass.
std::string outsideRange(const std::string& path, const std::string& value, bool otherPhone) {
    std::string low, high;
    std::string directory = directoryOf(path);
    int error = readUpTo(directory + "/cpuinfo_min_freq", 64, low);
    if (error == 0) error = readUpTo(directory + "/cpuinfo_max_freq", 64, high);
    long long minimum = error == 0 ? number(trimmed(low)) : -1, maximum = error == 0 ? number(trimmed(high)) : -1;
    long long frequency = number(value);
    if (minimum < 0 || maximum < 0) {
        if (!otherPhone) return "";
        return "this CPU's range cannot be read (" + std::string(error != 0 ? std::strerror(error) : "not a number") +
               "), so no frequency saved on another phone is written";
    }
    if (frequency >= minimum && frequency <= maximum) return "";
    return "outside this CPU's range " + std::to_string(minimum) + ".." + std::to_string(maximum) + " (saved " +
           quoted(value) + ")";
}

// The writes that would put `paths` back, each reported where there is none to make.
std::vector<Write> plan(const description::Device& saved, const std::vector<std::string>& paths, Printer& out,
                        bool otherPhone) {
    std::vector<Write> planned;
    for (const std::string& path : paths) {
        std::string inSaved = saved.resolve(path);
        if (saved.unknownFiles.contains(inSaved)) {
            out.notRestorable(path, "it could not be read when saved");
            continue;
        }
        const description::Node* node = saved.find(inSaved);
        if (node == nullptr || node->type != description::NodeType::File) {
            out.notRestorable(path, otherPhone ? "not in the state saved on another phone" : "not in the saved state");
            continue;
        }
        if (node->content.size() > valueCap) {
            out.notRestorable(
                path, "its saved value is longer than the " + std::to_string(valueCap) + " bytes a save records");
            continue;
        }
        Shown now = readNow(path);
        if (sameValue(node->content, now)) continue;
        std::string why;
        std::string value = writableForm(node->content, &why);
        if (value.empty()) {
            out.notRestorable(path, why);
        } else if ((node->mode & 0222) == 0) {
            out.notRestorable(path, "it was read-only when saved");
        } else if (std::string range = isCpuWindowFile(path) ? outsideRange(path, value, otherPhone) : "";
                   !range.empty()) {
            out.notRestorable(path, range);
        } else {
            planned.push_back({path, value, now});
        }
    }
    return planned;
}

void put(const std::vector<Write>& planned, Printer& out) {
    for (const Write& write : inSafeOrder(planned)) {
        if (out.checkOnly()) {
            out.differs(write.path, describe(write.now), quoted(write.value));
            continue;
        }
        int error = writeKernelFile(write.path, write.value);
        if (error == 0)
            out.restored(write.path, describe(write.now), quoted(write.value));
        else
            out.refused(write.path, std::strerror(error));
    }
}

}  // namespace

std::string realPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

void restoreKernelFiles(const description::Device& saved, const Targets& targets, Printer& out, bool otherPhone) {
    // The CPUs first: an offline CPU's cpufreq files answer EBUSY, so the
    // frequency windows can only be read and written once their CPUs are back.
    std::vector<std::string> cpus, rest;
    std::set<std::string> seen;
    for (const std::string& path : targets.kernelFiles) {
        if (!seen.insert(realPath(path)).second) continue;  // another name of a file already handled
        (isCpuOnlineFile(path) ? cpus : rest).push_back(path);
    }
    put(plan(saved, cpus, out, otherPhone), out);
    put(plan(saved, rest, out, otherPhone), out);
    for (const std::string& path : targets.actions) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) out.notRestorable(path, "a write-only action, with no value to put back");
    }
}

}  // namespace restore
