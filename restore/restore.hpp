#pragma once
// restore: saves what the three tools can change on this device, and puts it
// back. Its list of targets is the tools' own: the tuner's groups run as a
// dry run, and kov's tables.
#include "description/device.hpp"

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace restore {

// Whose targets: both tools', one tool's (`--only thorq|kov`), or the
// refresh rate alone (`--only refresh`): kov's rate properties and
// refresh-rate settings, which a profile's refresh_hz also sets.
enum class Tool { Both, Thorq, Kov, Refresh };
// Which of them: all, what outlives a reboot (`--persistent`: settings,
// persist.* properties, boot scripts), kernel files only (`--kernel`), or
// what a reboot resets (`--runtime`: kernel files and the other properties),
// which is what one boot's own state holds.
enum class Kinds { All, Persistent, Kernel, Runtime };

struct Options {
    enum class Mode { Restore, Check, Save, Help, Version } mode = Mode::Restore;
    Tool only = Tool::Both;
    Kinds kinds = Kinds::All;
    bool otherPhone = false;  // put back what another phone's state shares with this one
    std::string file;
};

// The command line after the program name; nullopt on a usage error, with
// `error` naming what is wrong ("unknown option '--chek'"). --help or
// --version anywhere asks for that alone.
std::optional<Options> parseOptions(std::span<const char* const> args, const std::string& defaultFile,
                                    std::string& error);

struct Targets {
    std::vector<std::string> kernelFiles;  // existing files the tools write, as they name them
    std::vector<std::string> inputs;       // files the tools only read (kept for the preview)
    std::vector<std::string> actions;      // written, but with no value to put back (the cache drop)
    std::vector<std::string> properties;
    std::vector<std::string> settings;  // "global/window_animation_scale"
    std::vector<std::string> bootScripts;
    std::string hardwareProperty;  // read by the chip detection
};

// What the tools (or one of them) would change on this device, now. Runs
// nothing and writes nothing.
Targets listTargets(Tool tool = Tool::Both);

// Why a saved state with this status is not to be trusted, or "" when it may
// be: only a regular file that root owns and only root can write (the rule
// OpenSSH's StrictModes and sudo apply to files that steer root).
std::string untrustedBecause(const struct stat& st);

// `targets` without what `kinds` leaves out.
Targets narrowed(Targets targets, Kinds kinds);
bool isPersistentProperty(const std::string& name);

// The most bytes of a value save records and restore reads back: kernel
// values, properties and settings are short.
inline constexpr std::size_t valueCap = 4096;
// How long a program restore starts may take before it is stopped.
inline constexpr int programBoundSeconds = 10;

// A program started with an argument vector (no shell), its standard output
// (at most valueCap bytes) and exit status; status -1 when it could not be
// started; timedOut when it was stopped at the bound.
struct ProgramResult {
    int status = -1;
    bool timedOut = false;
    std::string out;
};
ProgramResult runProgram(const std::vector<std::string>& argv, int boundMilliseconds = programBoundSeconds * 1000,
                         std::size_t outputCap = valueCap);

// Every property in force from one `getprop` listing ("[name]: [value]"
// lines), each value's first line as `getprop NAME` gives it; an unset
// property is absent. One program for all of them, not one a property. False
// when getprop failed, with why in `error`.
bool listProperties(std::map<std::string, std::string>& properties, std::string& error);
// The properties of such a listing's text.
std::map<std::string, std::string> parsePropertyListing(std::string_view text);
// The value of `name` in a listing: "" when unset.
std::string listedValue(const std::map<std::string, std::string>& properties, const std::string& name);
// "getprop failed (status 1)", "settings gave no answer within 10 s and was stopped", ...
std::string whyItFailed(const ProgramResult& result, std::string_view program);

// At most `limit` bytes of the file at `path` into `bytes`: 0, or the errno
// of the open or read that failed (EBUSY: an offline CPU's cpufreq file).
int readUpTo(const std::string& path, std::size_t limit, std::string& bytes);

// The first line a tool printed, without its line feed.
std::string firstLine(const std::string& text);

// The properties that tell one phone from another, and that a system update
// does not change.
inline constexpr std::array<const char*, 2> identityProperties{"ro.product.device", "ro.serialno"};

// This phone's identity as getprop gives it; false with the reason in `error`.
bool readIdentity(std::map<std::string, std::string>& identity, std::string& error);

// This device's state of every target, with the phone's identity, as a saved
// state (a device description). False, with the reason in `error`, when a
// property or setting could not be read: a baseline with holes would put
// back nothing for them, or worse.
bool saveState(const Targets& targets, description::Device& state, std::string& error);

struct Report {
    int restored = 0, refused = 0, notRestorable = 0, notPresent = 0, differ = 0;
};

// Puts back (or, with `checkOnly`, lists) every saved value of `acting` that
// differs now, printing one line per item. `all` is every target of both
// tools here: what the file holds beyond it is refused (left alone), what lies
// in it but not in `acting` is passed over in silence.
// With `otherPhone`, what the state names beyond `all` is another phone's, not
// refused.
Report restoreState(const description::Device& saved, const Targets& all, const Targets& acting, bool checkOnly,
                    bool otherPhone);

}  // namespace restore
