#pragma once
// Kernel-file kinds: how a kernel file answers a write and shows its value,
// where it does more than keep the bytes written (a list with one selected
// entry, a number snapped to a table, a file that only reads, a policy that
// answers EBUSY while its CPUs are offline). Written as "kind" lines of the
// device description; simulator/devices/README.md describes them.
#include <cerrno>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace description {

struct FileKind {
    enum class Rule {
        Stored,     // an attribute: each write one store of the bytes written (no kind, or busy only)
        List,       // "a [b] c": a write selects an offered name or an alias of one
        Choice,     // one of the names listed in `offeredIn`, or an alias of one
        Number,     // a whole number, clamped to a range and snapped to a table
        ReadOnly,   // opening it for writing gives EACCES
        WriteOnly,  // opening it for reading gives EACCES
        Ignored,    // a write is accepted and changes nothing
        Boolean,    // a module parameter: y/Y/1/n/N/0 (and on/off), shown as Y or N
        Refuses,    // every write answers `refusal` (a per-CPU interrupt's affinity: EIO)
    };
    // Where a number between two table entries goes: cpufreq takes a maximum
    // down to the entry at or below it, and a minimum up to the one at or above.
    enum class Round { Nearest, Down, Up };

    Rule rule = Rule::Stored;
    std::map<std::string, std::string> aliases;  // List, Choice: another name -> the offered name
    std::string offeredIn;                       // Choice: the file that lists the names
    std::string lowest, highest;                 // Number: bounds, each a number or the path of a file holding one
    std::string table;                           // Number: the file listing the values it snaps to
    Round round = Round::Nearest;
    std::string atMost;   // Number: a file whose shown value this one never passes
    std::string refusal;  // Refuses: the errno's name ("EIO")
    // EBUSY on every read and write while each FILE holds VALUE (surrounding
    // white space aside). On a directory: every file directly inside it.
    std::vector<std::pair<std::string, std::string>> busyWhile;

    bool operator==(const FileKind&) const = default;
};

// The errnos a kernel file of kind `refuses` may answer, by name.
inline constexpr std::pair<const char*, int> refusals[] = {
    {"EIO", EIO},     {"EINVAL", EINVAL}, {"EPERM", EPERM},
    {"EBUSY", EBUSY}, {"ENODEV", ENODEV}, {"EOPNOTSUPP", EOPNOTSUPP},
};

// Device path (of a file, or a directory for busy) to its kind.
using Kinds = std::map<std::string, FileKind>;

// Adds the kind of one "kind ..." line; `rest` is what follows "kind ".
// Throws std::runtime_error on a malformed line.
void parseKindLine(std::string_view rest, Kinds& kinds);
// The kind lines of `kinds`, which parseKindLine reads back to the same.
std::string formatKinds(const Kinds& kinds);
// The device paths a kind reads besides its own file (list, table, bounds,
// the file it stays under, the files its busy condition watches).
std::vector<std::string> pathsReadBy(const FileKind& kind);

}  // namespace description
