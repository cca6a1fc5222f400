/*
 * Keeps a small key=value record of the process that is measuring and tells whether that process
 * is still at work. holdOfThisProcess fills a record, writeMeasureHold replaces the file with it,
 * and readMeasureHold gives it back. The record alone proves nothing: holdIsLive also wants the
 * current boot id and must find the lock file held, so a measure has to keep the descriptor of
 * lockForMeasure open for as long as its record should count.
 */
#include "measure_hold.hpp"

#include "files.hpp"
#include "records.hpp"

#include "platform/replace.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quarry {
namespace {

std::optional<std::string> field(const std::string& text, const std::string& key) {
    // The newline before both key and text ties a match to the start of a line, the first one too,
    // so "id" is not found in "pid=12".
    std::string head = "\n" + key + "=";
    std::string body = "\n" + text;
    std::size_t at = body.find(head);
    if (at == std::string::npos) return std::nullopt;
    at += head.size();
    return body.substr(at, body.find('\n', at) - at);
}

bool isWord(const std::string& text) {
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

}  // namespace

std::optional<MeasureHold> readMeasureHold() {
    FileText file = readText(measureHoldPath, 4096);
    if (!file.present) return std::nullopt;
    MeasureHold hold;
    std::string pid = field(file.text, "pid").value_or("0");
    hold.pid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    hold.bootId = field(file.text, "boot").value_or("");
    hold.inForce = field(file.text, "in_force").value_or("");
    hold.source = field(file.text, "source").value_or("use");
    // What is put back comes from this file: only a profile's word is taken.
    if (!isWord(hold.inForce) || !isWord(hold.source)) hold.inForce.clear();
    return hold;
}

bool writeMeasureHold(const MeasureHold& hold) {
    if (!ensureRunDirectory()) return false;
    std::string text = "pid=" + std::to_string(hold.pid) + "\nboot=" + hold.bootId +
                       "\nin_force=" + hold.inForce + "\nsource=" + hold.source + "\n";
    return platform::replaceWhole(measureHoldPath, text.data(), text.size(), 0600);
}

MeasureHold holdOfThisProcess() {
    MeasureHold hold;
    hold.pid = getpid();
    hold.bootId = currentBootId();
    if (std::optional<LastApply> last = readProfileApply()) {
        hold.inForce = last->what;
        hold.source = last->source;
    }
    return hold;
}

bool holdIsLive(const MeasureHold& hold) {
    if (hold.bootId != currentBootId()) return false;
    // The lock is only tried: a shared lock got here goes with fd on return, and any failure other
    // than EWOULDBLOCK counts as no live measure.
    UniqueFd fd(open(measureLockPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    // The measure holds the lock while it runs; the kernel lets go of it
    // with the process however it ends.
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

UniqueFd lockForMeasure() {
    if (!ensureRunDirectory()) return UniqueFd();
    UniqueFd fd(open(measureLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A lock held elsewhere is not waited for.
    if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
    return fd;
}

pid_t measureHolding() {
    std::optional<MeasureHold> hold = readMeasureHold();
    return hold && holdIsLive(*hold) ? hold->pid : 0;
}

}  // namespace quarry
