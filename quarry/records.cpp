/*
 * Keeps small run-time records as key=value lines and reads them back. The writers flatten free
 * text to one line, join the lines and pass them to writeRecord, which makes sure of the run
 * directory before it replaces the file whole. The readers look each key up with valueOf and parse
 * numbers strictly. A missing required key makes an apply or boot record absent, while a bad
 * optional number falls back to 0; the guard has no absent form and reads as its defaults.
 */
#include "records.hpp"

#include "files.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace quarry {
namespace {

constexpr std::size_t recordLimit = 4096;

// A record's value: one line of printable bytes.
std::string clean(const std::string& value) {
    // A newline inside a value would otherwise start a line of its own and could pass for another
    // key. The cut at 200 counts bytes, not characters.
    std::string out;
    for (char c : value) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    return out.substr(0, 200);
}

bool writeRecord(const char* path, const std::string& text) {
    if (!ensureRunDirectory()) return false;
    return platform::replaceWhole(path, text.data(), text.size(), 0600);
}

template <typename Number>
bool parseNumber(const std::string& text, Number& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first byte that is no part of the number, so the test on end is what
    // refuses "12x". A number too large for the type sets error.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::optional<std::string> valueOf(const std::string& text, const char* key) {
    std::size_t keyLength = std::strlen(key);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The strict > leaves room for the '=', and testing for it keeps "time" from matching
        // "timeout=5". For "boot_id=ab" the line is 10 bytes and the key 7, so the value is 10 - 7
        // - 1 = 2 bytes. "time=" gives an empty string, not nullopt, and the first matching line
        // wins.
        if (end - start > keyLength && text.compare(start, keyLength, key) == 0 && text[start + keyLength] == '=')
            return text.substr(start + keyLength + 1, end - start - keyLength - 1);
        start = end + 1;
    }
    return std::nullopt;
}

// The home directory has to come first, as the run directory lies inside it.
bool ensureRunDirectory() { return ensureDirectory(homeDirectory, 0755) && ensureDirectory(runDirectory, 0700); }

namespace {

std::optional<LastApply> readApply(const char* path) {
    FileText file = readText(path, recordLimit);
    if (!file.present) return std::nullopt;
    auto time = valueOf(file.text, "time"), what = valueOf(file.text, "what"), source = valueOf(file.text, "source"),
         status = valueOf(file.text, "status");
    LastApply apply;
    if (!time || !what || !source || !status || !parseNumber(*time, apply.time) || !parseNumber(*status, apply.status))
        return std::nullopt;
    apply.what = *what;
    apply.source = *source;
    // Absent from records of older versions.
    if (!parseNumber(valueOf(file.text, "refused_known").value_or("0"), apply.refusedKnown)) apply.refusedKnown = 0;
    // A refused text can still leave its leading digits behind ("3x" stores 3), so the count is
    // put back to 0.
    if (!parseNumber(valueOf(file.text, "refused_other").value_or("0"), apply.refusedOther)) apply.refusedOther = 0;
    return apply;
}

bool writeApply(const char* path, const LastApply& apply) {
    char time[32];
    std::snprintf(time, sizeof time, "%" PRId64, apply.time);
    return writeRecord(path, "time=" + std::string(time) + "\nwhat=" + clean(apply.what) +
                                 "\nsource=" + clean(apply.source) + "\nstatus=" + std::to_string(apply.status) +
                                 "\nrefused_known=" + std::to_string(apply.refusedKnown) +
                                 "\nrefused_other=" + std::to_string(apply.refusedOther) + "\n");
}

}  // namespace

std::optional<LastApply> readLastApply() { return readApply(lastApplyPath); }
bool writeLastApply(const LastApply& apply) { return writeApply(lastApplyPath, apply); }
std::optional<LastApply> readProfileApply() { return readApply(profileApplyPath); }
bool writeProfileApply(const LastApply& apply) {
    bool last = writeApply(lastApplyPath, apply);
    // The second write stands before the && so that it is made even when the first one failed.
    return writeApply(profileApplyPath, apply) && last;
}

std::optional<BootRecord> readBootRecord() {
    FileText file = readText(bootRecordPath, recordLimit);
    if (!file.present) return std::nullopt;
    auto id = valueOf(file.text, "boot_id"), state = valueOf(file.text, "state");
    if (!id || !state) return std::nullopt;
    BootRecord record{*id, *state};
    // A pid that is absent, malformed or negative becomes 0, meaning not known, and does not void
    // the record. writeBootRecord leaves the line out for 0.
    if (auto pid = valueOf(file.text, "pid"); !pid || !parseNumber(*pid, record.pid) || record.pid < 0) record.pid = 0;
    return record;
}

bool writeBootRecord(const BootRecord& record) {
    std::string text = "boot_id=" + clean(record.bootId) + "\nstate=" + clean(record.state) + "\n";
    if (record.pid > 0) text += "pid=" + std::to_string(record.pid) + "\n";
    return writeRecord(bootRecordPath, text);
}

Guard readGuard() {
    Guard guard;
    FileText file = readText(guardPath, recordLimit);
    if (!file.present) return guard;
    if (auto failed = valueOf(file.text, "failed_boots")) {
        if (!parseNumber(*failed, guard.failedBoots) || guard.failedBoots < 0) guard.failedBoots = 0;
    }
    // Only the exact word "stopped" stops; a missing or different state reads as ok.
    guard.stopped = valueOf(file.text, "state").value_or("ok") == "stopped";
    guard.reason = valueOf(file.text, "reason").value_or("");
    return guard;
}

bool writeGuard(const Guard& guard) {
    return writeRecord(guardPath, "state=" + std::string(guard.stopped ? "stopped" : "ok") + "\nfailed_boots=" +
                                      std::to_string(guard.failedBoots) + "\nreason=" + clean(guard.reason) + "\n");
}

std::string currentBootId() { return readFirstLine(bootIdPath).value_or(""); }

}  // namespace quarry
