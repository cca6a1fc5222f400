/*
 * Builds a one-line status from the kept choice and the records, and puts it where the root
 * manager shows the module's description. updateDescription gathers the facts, formatDescription
 * joins them into a bounded line, and writeDescription tries each manager's tool in turn before
 * falling back to editing module.prop. The tools run as child processes that are waited for, so
 * the returned way tells which route reported success. Each update reads its facts afresh; nothing
 * is cached here.
 */
#include "description.hpp"

#include "choice.hpp"
#include "files.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "thermal_guard.hpp"
#include "verify.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this one.
extern char** environ;

namespace quarry {
namespace {

constexpr const char* moduleId = "thornquarry";
constexpr const char* modulePropPath = "/data/adb/modules/thornquarry/module.prop";
constexpr std::size_t modulePropLimit = std::size_t{16} * 1024;

// One row for each manager that can take the text by command. Both share the same arguments and
// differ only in path and environment variable; the rows are tried in table order.
struct ManagerTool {
    const char* path;
    const char* moduleVariable;  // the environment variable the tool takes the module from
    DescriptionWay way;
};
constexpr std::array<ManagerTool, 2> managerTools{{
    {"/data/adb/ksud", "KSU_MODULE", DescriptionWay::KernelSU},
    {"/data/adb/apd", "AP_MODULE", DescriptionWay::APatch},
}};

// Bytes a line of module.prop cannot hold as they are: line ends and other
// control bytes become spaces, a backslash a slash.
std::string printable(std::string_view text) {
    // Each byte gives exactly one byte, so the length does not change, and bytes from 0x80 up pass
    // through, which keeps UTF-8 whole.
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += '/';
        else if (byte < 0x20 || byte == 0x7f)
            out += ' ';
        else
            out += c;
    }
    return out;
}

// Cut to `limit` bytes without splitting a UTF-8 sequence.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte the cut would
    // fall inside a character, so it moves back to that character's lead byte and drops it too.
    // With a limit of 160 and a two-byte "·" at 159 and 160, the result is 159 bytes.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// A held profile hides the rule. For an app rule only the word after "app " is shown, so "app
// com.example.game game" becomes "auto: com.example.game"; other rules are shown as they are, and
// an empty one as "auto on".
std::string autoPart(const AutoStatus& automatic) {
    if (!automatic.on) return "";
    if (automatic.held) return "auto: paused, profile held";
    std::string_view rule = automatic.rule;
    if (rule.starts_with("app ")) {
        rule.remove_prefix(4);
        return "auto: " + std::string(rule.substr(0, rule.find(' ')));
    }
    if (!rule.empty()) return "auto: " + std::string(rule);
    return "auto on";
}

// Starts the manager's tool with an argument vector (no shell), its output
// away from ours, and waits for it. True when it exited 0.
bool runManagerTool(const ManagerTool& tool, const std::string& text) {
    std::string variable = std::string(tool.moduleVariable) + "=" + moduleId;
    // The '=' belongs to the prefix so that only this exact variable is dropped from the copied
    // environment, not a longer name that begins the same. The tool then finds one value for it,
    // ours.
    std::string prefix = std::string(tool.moduleVariable) + "=";
    std::vector<char*> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) env.push_back(*entry);
    }
    // env holds bare pointers into variable and environ, so variable must stay alive and unchanged
    // until posix_spawn has returned.
    env.push_back(variable.data());
    env.push_back(nullptr);
    const char* argv[] = {tool.path, "module", "config", "set", "override.description", text.c_str(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Runs after descriptor 1 is opened on /dev/null, since the actions are carried out in the
    // order they were added; standard error then goes there as well.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The automatic mode's daemon blocks signals it reads from a signalfd;
    // the tool starts with none blocked and default actions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set given above. Ignored
    // signals would stay ignored across exec, which is why the defaults are asked for too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::fflush(stdout);
    pid_t pid = 0;
    int started = posix_spawn(&pid, tool.path, &actions, &attributes, const_cast<char* const*>(argv), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return false;
    int status = 0;
    // A signal handler in this process can interrupt the wait; only that case is retried, so the
    // child is still reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool rewriteModuleProp(const std::string& text) {
    // Asks for one byte more than the limit so that a longer file shows itself by its size. It is
    // then refused, where writing back a shortened copy would lose its tail.
    FileText prop = readText(modulePropPath, modulePropLimit + 1);
    if (!prop.present || prop.text.size() > modulePropLimit) return false;
    std::string replaced = withDescription(prop.text, text);
    // The line already reads this way, which counts as success without touching the file.
    if (replaced == prop.text) return true;
    return platform::replaceWhole(modulePropPath, replaced.data(), replaced.size(), 0644);
}

}  // namespace

// Parts stand in order of importance because the cut takes from the end: the baseline note goes
// first, the profile last. A held thermal guard hides the watching note, and a failed exit status
// hides the count of refusals.
std::string formatDescription(const DescriptionFacts& facts) {
    std::vector<std::string> parts;
    // Under the automatic mode the profile in force is the rule's.
    const std::string profile = profileInForce(facts.profile, facts.automatic).profile;
    parts.push_back(profile.empty() ? "■ no profile kept" : "▶ " + profile);
    if (std::string part = autoPart(facts.automatic); !part.empty()) parts.push_back(part);
    // Said early, where a cut line keeps it.
    if (facts.thermalHeld)
        parts.push_back("too hot: thermal zones back on");
    else if (facts.thermalWatched)
        parts.push_back("thermal zones off, guard watching");
    if (!facts.color.empty()) parts.push_back("colour " + facts.color);
    // The kernel's known refusals are no failure and not shown; others are.
    if (facts.lastApply && facts.lastApply->status != 0)
        parts.push_back("last apply failed (exit " + std::to_string(facts.lastApply->status) + ")");
    else if (facts.lastApply && facts.lastApply->refusedOther > 0)
        parts.push_back("last apply: " + std::to_string(facts.lastApply->refusedOther) + " refused by the kernel");
    if (facts.guardStopped) parts.push_back("boot re-apply stopped");
    parts.push_back(facts.baseline ? "baseline saved" : "no baseline");
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : " · ") + part;
    return cut(printable(line), descriptionLimit);
}

// Only a line that starts exactly with description= is replaced, so "#description=" stays. A last
// line without a line feed stays without one: "id=a\ndescription=old" becomes
// "id=a\ndescription=new". With no such line, "id=a" first gets its missing line feed, then the
// new line.
std::string withDescription(std::string_view prop, std::string_view text) {
    const std::string line = "description=" + printable(text);
    std::string out;
    bool found = false;
    while (!prop.empty()) {
        std::size_t end = prop.find('\n');
        std::string_view current = prop.substr(0, end);
        bool lineFeed = end != std::string_view::npos;
        prop.remove_prefix(lineFeed ? end + 1 : prop.size());
        if (current.starts_with("description=")) {
            // A CRLF file keeps its line end.
            out += line + (current.ends_with('\r') ? "\r" : "");
            found = true;
        } else {
            out += current;
        }
        if (lineFeed) out += '\n';
    }
    if (!found) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += line + "\n";
    }
    return out;
}

const char* describeWay(DescriptionWay way) {
    switch (way) {
        case DescriptionWay::KernelSU: return "ksud module config";
        case DescriptionWay::APatch: return "apd module config";
        case DescriptionWay::ModuleProp: return "module.prop";
        case DescriptionWay::NotWritten: return "not written";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new way is added without a name.
    return "not written";
}

// A tool that is present but fails does not end the search: the next one is tried, then
// module.prop.
DescriptionWay writeDescription(const std::string& text) {
    for (const ManagerTool& tool : managerTools) {
        if (access(tool.path, X_OK) == 0 && runManagerTool(tool, text)) return tool.way;
    }
    return rewriteModuleProp(text) ? DescriptionWay::ModuleProp : DescriptionWay::NotWritten;
}

DescriptionWay updateDescription() {
    // Checked first, so that without an installed module neither a manager's tool is run nor a
    // file written.
    if (!exists(moduleDirectory)) return DescriptionWay::NotWritten;
    DescriptionFacts facts;
    // A choice file with an error is not told apart here: its choice is the empty one, so the line
    // reads as if nothing were kept.
    ChoiceFile choice = readChoice(choicePath);
    facts.profile = choice.choice.profile;
    facts.color = choice.choice.color;
    facts.automatic = readAutoStatus();
    facts.lastApply = readLastApply();
    facts.guardStopped = readGuard().stopped;
    facts.baseline = exists(baselinePath);
    facts.thermalWatched = facts.automatic.guardRunning;
    facts.thermalHeld = readThermalHold().has_value();
    return writeDescription(formatDescription(facts));
}

}  // namespace quarry
