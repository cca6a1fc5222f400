#include "verify.hpp"

#include "description/shown.hpp"
#include "files.hpp"
#include "profile.hpp"
#include "sysfs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {
namespace {

std::vector<Expectation>* collecting = nullptr;

void expect(const char* name, const char* value, bool property) {
    for (Expectation& seen : *collecting) {
        if (seen.property == property && seen.name == name) {
            seen.value = value;
            return;
        }
    }
    collecting->push_back({name, value, property});
}

bool endsWith(const std::string& text, const char* suffix) {
    std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// A value this kernel can never take is not drift: nothing else wrote the
// file, the kernel refused the profile's write (a scheduler its list does not
// offer, an attribute without a store). Empty when the kernel may take it.
std::string whyTheKernelRefuses(const std::string& path, const std::string& written, const std::string& shown) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) return "read-only: the kernel takes no value here";
    std::string entries = " " + shown + " ";
    for (char& c : entries)
        if (c == '\n' || c == '\t') c = ' ';
    if (entries.find(" [") == std::string::npos || entries.find(']') == std::string::npos) return "";
    std::string name(trimRight(written));
    if (entries.find(" " + name + " ") != std::string::npos || entries.find("[" + name + "]") != std::string::npos)
        return "";
    return "the kernel does not offer it";
}

}  // namespace

std::vector<Expectation> profileExpectations(thorq::SocType soc, thorq::TuningProfile profile) {
    std::vector<Expectation> expectations;
    collecting = &expectations;
    const thorq::DryRunObserver observer{
        [](const char* path, const char* value) { expect(path, value, false); },
        [](const char* name, const char* value) { expect(name, value, true); },
        [](const char*) {},
    };
    // The vendor groups print their start lines; a dry run keeps them off our output.
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 1);
    thorq::setDryRun(&observer);
    thorq::applyProfileGroups(soc, profile);
    thorq::setDryRun(nullptr);
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null >= 0) close(null);
    collecting = nullptr;
    return expectations;
}

thorq::SocType socOf(const Properties& properties) {
    thorq::SocType soc = thorq::socFromOverrideFile();
    if (soc != thorq::SOC_UNKNOWN) return soc;
    // thorq reads ro.hardware into 32 bytes, so it sees at most 31 of them.
    std::string hardware = properties.get(thorq::hardwareProperty).substr(0, 31);
    return thorq::socFromHardware(hardware.c_str());
}

Verdict judgeFile(const std::string& path, const std::string& written, const std::string& shown) {
    if (description::meansTheSame(path, written, shown)) return Verdict::Hold;
    std::string_view value = trimRight(shown);
    if (value.empty() || value.find('\n') != std::string_view::npos) return Verdict::Unverifiable;
    if (endsWith(path, "/scaling_min_freq") || endsWith(path, "/scaling_max_freq")) return Verdict::Clamped;
    return Verdict::Drifted;
}

// A file the profile reaches by several names (cpuN/cpufreq links to the
// policy's directory) is one value: the last write to any of its names.
std::vector<Expectation> oneEntryPerFile(std::vector<Expectation> expectations) {
    std::vector<Expectation> out;
    std::vector<std::pair<dev_t, ino_t>> files;  // beside `out`'s kernel entries
    std::vector<std::size_t> at;
    for (Expectation& expected : expectations) {
        struct stat st {};
        if (!expected.property && stat(expected.name.c_str(), &st) == 0) {
            std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
            auto seen = std::find(files.begin(), files.end(), file);
            if (seen != files.end()) {
                out[at[static_cast<std::size_t>(seen - files.begin())]].value = expected.value;
                continue;
            }
            files.push_back(file);
            at.push_back(out.size());
        }
        out.push_back(std::move(expected));
    }
    return out;
}

std::vector<Check> checkProfile(thorq::TuningProfile profile, const Properties& properties) {
    std::vector<Check> checks;
    for (const Expectation& expected : oneEntryPerFile(profileExpectations(socOf(properties), profile))) {
        Check check;
        check.expected = expected;
        if (expected.property) {
            if (!properties.read) {
                check.verdict = Verdict::Unverifiable;
                check.why = "getprop could not be run";
            } else {
                check.shown = properties.get(expected.name);
                if (check.shown == expected.value) {
                    check.verdict = Verdict::Hold;
                } else if (expected.name.starts_with("ro.")) {
                    // Set once per boot, before us: not ours to hold.
                    check.verdict = Verdict::Unverifiable;
                    check.why = "read-only property";
                } else {
                    check.verdict = Verdict::Drifted;
                }
            }
        } else {
            FileText file = readText(expected.name.c_str(), 4096);
            if (!file.present && file.error == ENOENT) {
                check.verdict = Verdict::Absent;
            } else if (!file.present) {
                check.verdict = Verdict::Unverifiable;
                check.why = std::string("cannot be read: ") + std::strerror(file.error);
            } else {
                check.shown = file.text;
                check.verdict = judgeFile(expected.name, expected.value, file.text);
                if (check.verdict == Verdict::Unverifiable) check.why = "reads back in another form";
                std::string refused = check.verdict == Verdict::Drifted
                                          ? whyTheKernelRefuses(expected.name, expected.value, file.text)
                                          : "";
                if (!refused.empty()) {
                    check.verdict = Verdict::Unverifiable;
                    check.why = refused;
                }
            }
        }
        checks.push_back(check);
    }
    return checks;
}

}  // namespace quarry
