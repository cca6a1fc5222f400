/*
 * Sorts the writes the kernel refused into refusals it was bound to make and real failures, and
 * records them with the files that did not hold their value. refusalsReported turns thorq's error
 * lines back into planned writes, classifyRefusals gives each its reason, and seeApply adds the
 * drifted files. writeApplySeen and readApplySeen share a line format of tab-split fields, so a
 * change to one needs the other. applySeenFor hands the record out only for the same profile in
 * the same boot. An empty `expected` means a real failure throughout.
 */
#include "seen.hpp"

#include "files.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "records.hpp"
#include "rules.hpp"
#include "verify.hpp"

#include <cstring>
#include <set>
#include <sys/stat.h>

namespace quarry {
namespace {

constexpr std::size_t seenLimit = std::size_t{256} * 1024;

// Where a file's offered values are listed beside it, when not in the file.
struct ListBeside {
    std::string_view file;
    std::string_view list;
};
constexpr ListBeside listsBeside[] = {
    {"scaling_governor", "scaling_available_governors"},  // cpufreq
    {"governor", "available_governors"},                  // devfreq
    {"policy", "available_policies"},                     // thermal zones
};

// Brackets are dropped wherever they stand, so "[mq-deadline] kyber none" gives mq-deadline, kyber
// and none, the selected entry like the others.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else if (c != '[' && c != ']') {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

bool offers(const std::string& list, const std::string& value) {
    // Only the value's trailing white space is dropped, then whole words are compared: noop with a
    // newline matches noop, "no" does not.
    std::string name(trimRight(value));
    for (const std::string& entry : words(list)) {
        if (entry == name) return true;
    }
    return false;
}

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
// With no slash rfind gives npos, and npos + 1 wraps to 0: the whole path is the name.
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// One line of a record: control bytes (the tab that splits fields among them) become spaces.
std::string oneLine(std::string_view text) {
    std::string out;
    // The cast matters where char is signed: without it UTF-8 bytes from 0x80 up would be
    // negative, fall below 0x20 and be blanked.
    for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    return out;
}

// Gives one field more than there are tabs, empty ones included, so a refusal with no reason still
// has three fields.
std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    while (true) {
        std::size_t tab = line.find('\t');
        out.emplace_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return out;
        line.remove_prefix(tab + 1);
    }
}

}  // namespace

std::string expectedRefusal(const std::string& path, const std::string& value) {
    // The mode bits tell what access() would not: for root it grants writing to a regular file
    // whatever they say. 0222 covers the write bits of owner, group and others.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        return "read-only: the kernel takes no value here";
    // A file that lists its own choices has the last word: the list beside it is then not looked
    // at.
    FileText own = readText(path.c_str(), 4096);
    // A list shows its selected entry in brackets: "[mq-deadline] kyber none".
    if (own.present && own.text.find('[') != std::string::npos && own.text.find(']') != std::string::npos)
        return offers(own.text, value) ? "" : "the kernel does not offer it";
    std::string name = nameOf(path);
    for (const ListBeside& beside : listsBeside) {
        if (name != beside.file) continue;
        std::string listPath = directoryOf(path) + "/" + std::string(beside.list);
        FileText list = readText(listPath.c_str(), 4096);
        // A list that is missing or empty proves nothing, so the refusal then counts as a real
        // failure.
        if (list.present && !words(list.text).empty() && !offers(list.text, value))
            return "the kernel does not offer it";
    }
    return "";
}

std::vector<RefusedWrite> classifyRefusals(const std::vector<thorq::PlannedWrite>& refused) {
    std::vector<RefusedWrite> out;
    for (const thorq::PlannedWrite& write : refused)
        out.push_back({write.target, write.value, expectedRefusal(write.target, write.value)});
    return out;
}

RefusalCounts countRefusals(const std::vector<RefusedWrite>& refused) {
    RefusalCounts counts;
    for (const RefusedWrite& write : refused) ++(write.expected.empty() ? counts.other : counts.known);
    return counts;
}

namespace {

// The refusals of one kind, named by file and value, each once, in the order
// first met: "3 values refused ...: scheduler "noop" x3".
std::string refusalsLine(const std::vector<RefusedWrite>& refused, bool expected, const char* why) {
    std::vector<std::pair<std::string, int>> named;
    int total = 0;
    for (const RefusedWrite& write : refused) {
        if (write.expected.empty() == expected) continue;
        ++total;
        // Only the last part of the path is named, so "noop" refused by the scheduler files of
        // three disks becomes one entry counted x3.
        std::string name = nameOf(write.path) + " \"" + oneLine(write.value) + "\"";
        bool found = false;
        for (auto& [text, count] : named) {
            if (text == name) {
                ++count;
                found = true;
            }
        }
        if (!found) named.emplace_back(name, 1);
    }
    if (total == 0) return "";
    std::string line = std::to_string(total) + (total == 1 ? " value" : " values") + why;
    for (std::size_t i = 0; i < named.size(); ++i) {
        // At most four names are written. With six, the line ends in ", and 2 more", which counts
        // names; the number at its start counts writes.
        if (i == 4) {
            line += ", and " + std::to_string(named.size() - 4) + " more";
            break;
        }
        line +=
            (i == 0 ? "" : ", ") + named[i].first + (named[i].second > 1 ? " x" + std::to_string(named[i].second) : "");
    }
    return line;
}

}  // namespace

std::string expectedRefusalsLine(const std::vector<RefusedWrite>& refused) {
    return refusalsLine(refused, true, " refused by the kernel as expected (it does not offer or take them): ");
}

std::string otherRefusalsLine(const std::vector<RefusedWrite>& refused) {
    return refusalsLine(refused, false, " refused by the kernel: ");
}

std::string refusalCountsText(const RefusalCounts& counts) {
    std::string text;
    if (counts.known > 0) text = std::to_string(counts.known) + " refused by the kernel as expected";
    if (counts.other > 0) text += (text.empty() ? "" : ", ") + std::to_string(counts.other) + " refused";
    return text;
}

// Trimming comes before oneLine, which would turn a final newline into a space. A shown value must
// go through here before it is compared with a recorded one, since the record stops at 512 bytes.
std::string recordedShown(const std::string& shown) { return oneLine(trimRight(shown)).substr(0, 512); }

ApplySeen seeApply(const std::string& profile, const std::vector<thorq::PlannedWrite>& plan,
                   std::vector<RefusedWrite> refused, const std::vector<KovValue>& held) {
    ApplySeen seen;
    seen.bootId = currentBootId();
    seen.profile = profile;
    seen.refused = std::move(refused);
    // No properties and no earlier record are passed: this look is itself the source of the
    // record, so nothing older may excuse a file.
    for (const Check& check : checkProfile(plan, nullptr, nullptr, held)) {
        if (check.verdict == Verdict::Drifted) seen.notHeld[check.expected.name] = recordedShown(check.shown);
    }
    return seen;
}

ApplySeen seeUnfinishedApply(const std::string& profile, std::vector<RefusedWrite> refused) {
    ApplySeen seen;
    seen.bootId = currentBootId();
    seen.profile = profile;
    seen.refused = std::move(refused);
    return seen;
}

bool writeApplySeen(const ApplySeen& seen) {
    std::string text = "boot_id=" + oneLine(seen.bootId) + "\nprofile=" + oneLine(seen.profile) + "\n";
    for (const RefusedWrite& write : seen.refused)
        text += "refused=" + oneLine(write.path) + "\t" + oneLine(write.value) + "\t" + oneLine(write.expected) + "\n";
    // `shown` goes out as it is because seeApply already made it one line with recordedShown; a
    // tab in it would give a third field and make readApplySeen drop the record.
    for (const auto& [path, shown] : seen.notHeld) text += "not_held=" + oneLine(path) + "\t" + shown + "\n";
    if (!ensureRunDirectory()) return false;
    return platform::replaceWhole(applySeenPath, text.data(), text.size(), 0600);
}

std::optional<ApplySeen> readApplySeen() {
    // One byte over the limit is asked for, so that a file too large shows as such instead of
    // being cut and taken for whole.
    FileText file = readText(applySeenPath, seenLimit + 1);
    if (!file.present || file.text.size() > seenLimit) return std::nullopt;
    ApplySeen seen;
    auto id = valueOf(file.text, "boot_id"), profile = valueOf(file.text, "profile");
    if (!id || !profile) return std::nullopt;
    seen.bootId = *id;
    seen.profile = *profile;
    std::string_view text = file.text;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with("refused=")) {
            std::vector<std::string> parts = fields(line.substr(8));
            // One misshapen line makes the whole record absent, rather than half of it being
            // believed.
            if (parts.size() != 3) return std::nullopt;
            seen.refused.push_back({parts[0], parts[1], parts[2]});
        } else if (line.starts_with("not_held=")) {
            std::vector<std::string> parts = fields(line.substr(9));
            if (parts.size() != 2) return std::nullopt;
            seen.notHeld[parts[0]] = parts[1];
        }
    }
    return seen;
}

std::optional<ApplySeen> applySeenFor(const std::string& profile) {
    std::optional<ApplySeen> seen = readApplySeen();
    std::string bootId = currentBootId();
    // An unreadable boot id is "", and two of them would compare equal, so an empty one is refused
    // by itself.
    if (!seen || bootId.empty() || seen->bootId != bootId || seen->profile != profile) return std::nullopt;
    return seen;
}

namespace {

// The file a line of thorq's standard error names as a write it could not
// make; nullopt for any other line (a read it could not make, too).
std::optional<std::string_view> refusedPathOf(std::string_view line) {
    std::string_view path;
    if (line.starts_with("Failed to write to ")) {
        path = line.substr(19);
        // The last ": " is the cut, so a path holding one stays whole: "Failed to write to
        // /sys/a/governor: Invalid argument" gives /sys/a/governor.
        return path.substr(0, path.rfind(": "));
    }
    if (line.starts_with("Partial write to ")) {
        path = line.substr(17);
        return path.substr(0, path.rfind(": only "));
    }
    if (line.starts_with("Failed to open ")) {
        path = line.substr(15);
        if (path.find(" for reading: ") != std::string_view::npos) return std::nullopt;  // a read, not a write
        return path.substr(0, path.rfind(": "));
    }
    return std::nullopt;
}

}  // namespace

std::vector<thorq::PlannedWrite> refusalsReported(const std::string& errors,
                                                  const std::vector<thorq::PlannedWrite>& plan) {
    std::map<std::string, const thorq::PlannedWrite*> lastWrite;
    for (const thorq::PlannedWrite& write : plan) {
        // A later write to the same file replaces the earlier one: thorq's line names no value, so
        // the last planned one stands for it. The pointers lead into `plan`, which outlives the
        // map.
        if (!write.property) lastWrite[write.target] = &write;
    }
    std::vector<thorq::PlannedWrite> out;
    std::string_view text = errors;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::optional<std::string_view> path = refusedPathOf(line);
        if (!path) continue;
        auto known = lastWrite.find(std::string(*path));
        if (known == lastWrite.end()) continue;  // not one of the profile's files
        out.push_back(*known->second);
    }
    return out;
}

std::string withoutExpectedRefusals(const std::string& errors, const std::vector<RefusedWrite>& refused) {
    std::set<std::string_view> expected;
    for (const RefusedWrite& write : refused) {
        if (!write.expected.empty()) expected.insert(write.path);
    }
    std::string kept;
    std::string_view text = errors;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // The newline stays with its line, so what is kept comes out byte for byte as thorq wrote
        // it.
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        std::optional<std::string_view> path = refusedPathOf(line.substr(0, line.find('\n')));
        if (!path || !expected.contains(*path)) kept += line;
    }
    return kept;
}

}  // namespace quarry
