#include "kernel_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <vector>

namespace sandbox {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// As the kernel's strstrip: white space off both ends.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) ++end;
        if (end > at) out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string offeredName(const FileKind& kind, std::string_view written) {
    std::string name(trimmed(written));
    auto alias = kind.aliases.find(name);
    return alias == kind.aliases.end() ? name : alias->second;
}

// A bound of a number kind: a literal, or the value of the file it names.
std::optional<std::uint64_t> bound(const std::string& bound, const ReadFile& read) {
    if (bound.empty()) return std::nullopt;
    return parseNumber(bound.starts_with("/") ? read(bound) : bound);
}

WriteAnswer refused(int error, const std::string& shown) {
    WriteAnswer answer;
    answer.error = error;
    answer.shown = shown;
    return answer;
}

// Accepted, write(2) returning `taken`.
WriteAnswer took(std::string shown, std::size_t taken) {
    WriteAnswer answer;
    answer.shown = std::move(shown);
    answer.taken = taken;
    return answer;
}

WriteAnswer accepted(std::string shown, std::optional<std::uint64_t> request = std::nullopt) {
    WriteAnswer answer = took(std::move(shown), 0);
    answer.request = request;
    return answer;
}

bool isSysctl(const std::string& path) { return path.starts_with("/proc/sys/"); }

// kernel.sysctl_writes_strict: 1 (the default since Linux 4.5) unless the
// device's own file says otherwise.
int sysctlWritesMode(const ReadFile& read) {
    std::string shown = read("/proc/sys/kernel/sysctl_writes_strict");
    std::string_view text = trimmed(shown);
    if (text == "-1") return -1;
    if (text == "0") return 0;
    return 1;
}

// One number of a /proc/sys list as proc_get_long takes it: an optional '-',
// then an unsigned number in C's notation (strtoul with base 0: 0x.. hex,
// 0.. octal), ended by white space or the end of the write.
std::optional<std::string> sysctlNumber(std::string_view text, std::size_t& at) {
    std::size_t start = at;
    bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    int base = 10;
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
        base = 16;
        at += 2;
    } else if (at < text.size() && text[at] == '0') {
        base = 8;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; at < text.size(); ++at, ++digits) {
        char c = text[at];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : 99;
        if (digit >= base) break;
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    // The kernel copies at most 21 characters of a number before parsing it.
    if (digits == 0 || at - start > 21) return std::nullopt;
    if (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n') return std::nullopt;
    if (negative && value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return std::nullopt;
    return (negative && value != 0 ? "-" : "") + std::to_string(value);
}

// A /proc/sys file whose value is a list of numbers (proc_dointvec and its
// kin): a write at position 0 replaces as many of them as it holds, the rest
// stay; the list is shown tab-separated. Under strict writes (mode 1) a write
// at any other position is taken and ignored. Bytes after the last number the
// list has room for are not taken: write(2) returns short.
WriteAnswer storeSysctlNumbers(const std::vector<std::string>& values, const std::string& shown,
                               std::string_view written, std::uint64_t offset, int mode) {
    if (offset != 0 && mode == 1) return took(shown, written.size());
    std::vector<std::string> now = values;
    std::size_t at = 0, stored = 0;
    auto skipSpaces = [&] {
        while (at < written.size() && isSpace(written[at])) ++at;
    };
    while (at < written.size() && stored < now.size()) {
        skipSpaces();
        if (at == written.size()) break;
        auto number = sysctlNumber(written, at);
        if (!number) return refused(EINVAL, shown);
        now[stored++] = *number;
    }
    if (stored == 0) return refused(EINVAL, shown);
    skipSpaces();
    std::string text;
    for (const std::string& value : now) text += (text.empty() ? "" : "\t") + value;
    return took(text + "\n", at);
}

// A /proc/sys string (proc_dostring): the text up to the first line feed or
// NUL. Under strict writes a write continues the value at its position (one
// past the end is taken as nothing); otherwise each write starts it afresh.
WriteAnswer storeSysctlString(const std::string& shown, std::string_view written, std::uint64_t offset, int mode) {
    std::string value = shown.ends_with('\n') ? shown.substr(0, shown.size() - 1) : shown;
    if (mode == 1) {
        if (offset > value.size()) return took(shown, 0);
        value.resize(static_cast<std::size_t>(offset));
    } else {
        value.clear();
    }
    std::size_t end = written.find_first_of(std::string_view("\n\0", 2));
    value += written.substr(0, end);
    return took(value + "\n", written.size());
}

// An interrupt's CPUs, one flag a CPU (CPU 0 first).
using CpuSet = std::vector<bool>;

// Which form of an interrupt's CPUs a file of /proc/irq shows, if any:
// smp_affinity and effective_affinity as a mask, their _list twins as a list.
enum class AffinityForm { None, Mask, List };

AffinityForm affinityForm(const std::string& path) {
    if (!path.starts_with("/proc/irq/")) return AffinityForm::None;
    if (path.ends_with("/smp_affinity") || path.ends_with("/effective_affinity") ||
        path == "/proc/irq/default_smp_affinity")
        return AffinityForm::Mask;
    if (path.ends_with("/smp_affinity_list") || path.ends_with("/effective_affinity_list")) return AffinityForm::List;
    return AffinityForm::None;
}

// bitmap_parse: hex digits in comma-separated groups of up to eight, each
// group 32 bits, the last group the lowest.
std::optional<CpuSet> parseMask(std::string_view text) {
    text = trimmed(text);
    std::vector<std::string_view> groups;
    for (std::size_t at = 0;;) {
        std::size_t comma = text.find(',', at);
        groups.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    CpuSet cpus;
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        if (group->empty() || group->size() > 8) return std::nullopt;
        std::size_t base = cpus.size();
        cpus.resize(base + 32, false);
        for (std::size_t i = 0; i < group->size(); ++i) {
            char c = (*group)[group->size() - 1 - i];
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
            for (int bit = 0; bit < 4; ++bit) cpus[base + i * 4 + bit] = ((digit >> bit) & 1) != 0;
        }
    }
    return cpus;
}

// bitmap_parselist: CPUs and ranges ("0-3,6"), comma-separated.
std::optional<CpuSet> parseList(std::string_view text) {
    text = trimmed(text);
    CpuSet cpus;
    if (text.empty()) return cpus;
    for (std::size_t at = 0;;) {
        std::size_t comma = text.find(',', at);
        std::string_view item = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        std::size_t dash = item.find('-');
        auto first = parseNumber(item.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parseNumber(item.substr(dash + 1));
        if (item.empty() || !first || !last || *last < *first || *last >= 8192) return std::nullopt;
        if (cpus.size() <= *last) cpus.resize(*last + 1, false);
        for (std::uint64_t cpu = *first; cpu <= *last; ++cpu) cpus[cpu] = true;
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return cpus;
}

// %*pb: hex digits, as many as the kernel's CPUs need (`digits`, which the
// value shown before gives), in groups of eight from the right.
std::string formatMask(const CpuSet& cpus, std::size_t digits) {
    std::string out;
    for (std::size_t d = digits; d-- > 0;) {
        int digit = 0;
        for (int bit = 0; bit < 4; ++bit)
            if (d * 4 + bit < cpus.size() && cpus[d * 4 + bit]) digit |= 1 << bit;
        out += "0123456789abcdef"[digit];
        if (d > 0 && d % 8 == 0) out += ',';
    }
    return out + "\n";
}

// %*pbl: ranges of CPUs, comma-separated.
std::string formatList(const CpuSet& cpus) {
    std::string out;
    for (std::size_t cpu = 0; cpu < cpus.size(); ++cpu) {
        if (!cpus[cpu]) continue;
        std::size_t last = cpu;
        while (last + 1 < cpus.size() && cpus[last + 1]) ++last;
        out += (out.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
        cpu = last;
    }
    return out + "\n";
}

// The digits of a shown mask; `fallback` where it shows none.
std::size_t maskDigits(std::string_view shown, std::size_t fallback) {
    std::size_t digits = 0;
    for (char c : trimmed(shown))
        if (c != ',') ++digits;
    return digits > 0 ? digits : fallback;
}

// An interrupt's affinity (kernel/irq/proc.c write_irq_affinity): a mask or
// a list of CPUs, anything else EINVAL. The kernel shows it back in both
// forms, and the CPU the interrupt now goes to as its effective affinity:
// the first online CPU of the mask, as the GIC driver picks it
// (irq-gic-v3.c gic_set_affinity, cpumask_any_and). The mask shows at the
// width of the kernel's CPUs.
WriteAnswer storeAffinity(const std::string& path, const std::string& shown, std::string_view written,
                          const ReadFile& read) {
    // An effective affinity is the kernel's to set: a file without a store,
    // whose write procfs answers EIO (fs/proc/inode.c).
    if (path.find("/effective_affinity") != std::string::npos) return refused(EIO, shown);
    bool list = affinityForm(path) == AffinityForm::List;
    std::optional<CpuSet> cpus = list ? parseList(written) : parseMask(written);
    if (!cpus) return refused(EINVAL, shown);
    std::size_t highest = 0;
    for (std::size_t cpu = 0; cpu < cpus->size(); ++cpu)
        if ((*cpus)[cpu]) highest = cpu;
    std::size_t fallback = highest / 4 + 1;
    std::string dir = path.substr(0, path.rfind('/'));
    std::string maskPath = list ? path.substr(0, path.size() - 5) : path;
    std::string listPath = list ? path : path + "_list";
    WriteAnswer answer = took("", written.size());
    std::string mask = formatMask(*cpus, maskDigits(list ? read(maskPath) : shown, fallback));
    answer.shown = list ? formatList(*cpus) : mask;
    answer.alsoShown.emplace_back(list ? maskPath : listPath, list ? mask : formatList(*cpus));
    if (path.ends_with("/default_smp_affinity")) return answer;
    CpuSet effective(cpus->size(), false);
    for (std::size_t cpu = 0; cpu < cpus->size(); ++cpu) {
        if (!(*cpus)[cpu]) continue;
        if (trimmed(read("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online")) == "0") continue;
        effective[cpu] = true;
        break;
    }
    answer.alsoShown.emplace_back(dir + "/effective_affinity",
                                  formatMask(effective, maskDigits(read(dir + "/effective_affinity"), fallback)));
    answer.alsoShown.emplace_back(dir + "/effective_affinity_list", formatList(effective));
    return answer;
}

// A kernel file with no rule of its own. A sysfs attribute (and any other
// procfs file) takes each write(2) as one store of exactly its bytes, where
// the file position does not count, and shows it back with a line feed; a
// /proc/sys file parses it as sysctl does.
WriteAnswer storeAttribute(const std::string& path, const std::string& shown, std::string_view written,
                           std::uint64_t offset, const ReadFile& read) {
    if (isSysctl(path)) {
        int mode = sysctlWritesMode(read);
        std::vector<std::string> values = wordsOf(shown);
        std::size_t at = 0;
        bool numbers = !values.empty();
        for (const std::string& value : values) {
            at = 0;
            if (!sysctlNumber(value, at) || at != value.size()) numbers = false;
        }
        return numbers ? storeSysctlNumbers(values, shown, written, offset, mode)
                       : storeSysctlString(shown, written, offset, mode);
    }
    if (affinityForm(path) != AffinityForm::None) return storeAffinity(path, shown, written, read);
    std::string now(written);
    if (!now.ends_with('\n')) now += '\n';
    return took(now, written.size());
}

// A queue's scheduler list as block/elevator.c elv_iosched_show prints it,
// the schedulers in the kernel's own order, each followed by a space. Up to
// Linux 6.1 "none" comes last unless it is selected, then first: "[mq-deadline]
// kyber none", "[none] mq-deadline kyber "; since 6.2 it always comes first:
// "none [kyber] ". Which of the two the device's kernel prints, its list
// shown before says (an unbracketed "none" first is 6.2's).
std::string schedulerList(const std::vector<std::string>& entries, const std::string& selected, bool noneFirst) {
    std::string now = selected == "none" ? "[none] " : noneFirst ? "none " : "";
    for (const std::string& entry : entries) {
        if (entry == "none") continue;
        now += entry == selected ? "[" + entry + "] " : entry + " ";
    }
    if (!noneFirst && selected != "none") now += "none";
    return now + "\n";
}

WriteAnswer selectFromList(const std::string& path, const FileKind& kind, const std::string& shown,
                           std::string_view written) {
    std::vector<std::string> entries = wordsOf(shown);
    bool noneFirst = !entries.empty() && entries.front() == "none";
    std::string name = offeredName(kind, written);
    bool offered = false;
    for (std::string& entry : entries) {
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        offered = offered || entry == name;
    }
    if (!offered || name.empty()) return refused(EINVAL, shown);
    if (path.ends_with("/queue/scheduler") && entries.size() > 1 &&
        std::find(entries.begin(), entries.end(), "none") != entries.end())
        return accepted(schedulerList(entries, name, noneFirst));
    std::string now;
    for (const std::string& entry : entries) {
        if (!now.empty()) now += ' ';
        now += entry == name ? "[" + entry + "]" : entry;
    }
    return accepted(now + "\n");
}

WriteAnswer chooseOffered(const FileKind& kind, const std::string& shown, std::string_view written,
                          const ReadFile& read) {
    std::string name = offeredName(kind, written);
    for (const std::string& offered : wordsOf(read(kind.offeredIn)))
        if (offered == name) return accepted(name + "\n");
    return refused(EINVAL, shown);
}

WriteAnswer setBoolean(const std::string& shown, std::string_view written) {
    std::string_view value = trimmed(written);
    if (value.empty()) return refused(EINVAL, shown);
    char first = value[0];
    char second = value.size() > 1 ? value[1] : '\0';
    if (first == 'y' || first == 'Y' || first == '1') return accepted("Y\n");
    if (first == 'n' || first == 'N' || first == '0') return accepted("N\n");
    if (first == 'o' || first == 'O') {
        if (second == 'n' || second == 'N') return accepted("Y\n");
        if (second == 'f' || second == 'F') return accepted("N\n");
    }
    return refused(EINVAL, shown);
}

}  // namespace

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string shownNumber(const FileKind& kind, std::uint64_t request, const ReadFile& read) {
    std::uint64_t value = request;
    auto lowest = bound(kind.lowest, read), highest = bound(kind.highest, read);
    if (lowest && value < *lowest) value = *lowest;
    if (highest && value > *highest) value = *highest;
    if (!kind.table.empty()) {
        std::vector<std::uint64_t> table;
        for (const std::string& word : wordsOf(read(kind.table)))
            if (auto entry = parseNumber(word)) table.push_back(*entry);
        std::optional<std::uint64_t> best;
        for (std::uint64_t entry : table) {
            switch (kind.round) {
                case FileKind::Round::Down:
                    if (entry <= value && (!best || entry > *best)) best = entry;
                    break;
                case FileKind::Round::Up:
                    if (entry >= value && (!best || entry < *best)) best = entry;
                    break;
                case FileKind::Round::Nearest: {
                    auto distance = [value](std::uint64_t e) { return e > value ? e - value : value - e; };
                    if (!best || distance(entry) < distance(*best) ||
                        (distance(entry) == distance(*best) && entry < *best))
                        best = entry;
                    break;
                }
            }
        }
        // Past the table's end: its last entry on that side.
        if (!best && !table.empty()) {
            best = table.front();
            for (std::uint64_t entry : table)
                if (kind.round == FileKind::Round::Down ? entry < *best : entry > *best) best = entry;
        }
        if (best) value = *best;
    }
    if (!kind.atMost.empty()) {
        if (auto ceiling = parseNumber(read(kind.atMost)); ceiling && value > *ceiling) value = *ceiling;
    }
    return std::to_string(value) + "\n";
}

bool isBusy(const FileKind& kind, const ReadFile& read) {
    if (kind.busyWhile.empty()) return false;
    for (const auto& [file, value] : kind.busyWhile)
        if (trimmed(read(file)) != value) return false;
    return true;
}

namespace {

WriteAnswer answerByRule(const std::string& path, const FileKind& kind, const std::string& shown,
                         std::string_view written, std::uint64_t offset, const ReadFile& read) {
    switch (kind.rule) {
        case FileKind::Rule::Stored: return storeAttribute(path, shown, written, offset, read);
        case FileKind::Rule::List: return selectFromList(path, kind, shown, written);
        case FileKind::Rule::Choice: return chooseOffered(kind, shown, written, read);
        case FileKind::Rule::Number: {
            auto request = parseNumber(written);
            if (!request) return refused(EINVAL, shown);
            return accepted(shownNumber(kind, *request, read), request);
        }
        case FileKind::Rule::ReadOnly: return refused(EACCES, shown);
        case FileKind::Rule::WriteOnly: return accepted(std::string(trimmed(written)) + "\n");
        case FileKind::Rule::Ignored: return accepted(shown);
        case FileKind::Rule::Boolean: return setBoolean(shown, written);
        case FileKind::Rule::Refuses:
            for (const auto& [name, number] : description::refusals)
                if (kind.refusal == name) return refused(number, shown);
            return refused(EINVAL, shown);
    }
    return refused(EINVAL, shown);
}

}  // namespace

WriteAnswer answerWrite(const std::string& path, const FileKind& kind, const std::string& shown,
                        std::string_view written, std::uint64_t offset, const ReadFile& read) {
    if (isBusy(kind, read)) return refused(EBUSY, shown);
    // As kernfs: a write of nothing reaches no store, and a sysfs attribute
    // takes at most a page in one write.
    if (written.empty()) return took(shown, 0);
    if (path.starts_with("/sys/") && written.size() > 4096) return refused(E2BIG, shown);
    // A sysctl number under strict writes: a write past position 0 is taken and ignored.
    if (isSysctl(path) && offset != 0 && kind.rule == FileKind::Rule::Number && sysctlWritesMode(read) == 1)
        return took(shown, written.size());
    WriteAnswer answer = answerByRule(path, kind, shown, written, offset, read);
    if (answer.error == 0 && answer.taken == 0 && kind.rule != FileKind::Rule::Stored) answer.taken = written.size();
    return answer;
}

}  // namespace sandbox
