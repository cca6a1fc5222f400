// Putting properties and settings back, through setprop and settings started
// with an argument vector: a value is always one argument, never shell text.
#include "putback.hpp"

namespace restore {
namespace {

// `settings get` prints the word null for a key that has no value, so that text stands for "unset"
// here and is shown unquoted to set it apart from a real value.
std::string settingShown(const std::string& value) { return value == "null" ? "unset" : quoted(value); }

std::string tooLong() {
    return "its saved value is longer than the " + std::to_string(valueCap) + " bytes a save records";
}

}  // namespace

// Each property that already matches is passed over silently; any other gets one report. The saved
// state is checked before the getprop failure, so a name that was never saved, or whose value is
// too long, is reported as not restorable even when nothing could be read.
void restoreProperties(const description::Device& saved, const Targets& targets, Printer& out) {
    std::map<std::string, std::string> listed;
    std::string unread;
    // Read once for all; `unread` says why when getprop failed.
    if (!targets.properties.empty()) listProperties(listed, unread);
    for (const std::string& name : targets.properties) {
        std::string label = "property " + name;
        auto want = saved.properties.find(name);
        if (want == saved.properties.end()) {
            out.notRestorable(label, "not in the saved state");
            continue;
        }
        // A value of exactly valueCap bytes still goes through; one byte more is turned down
        // before any comparison.
        if (want->second.size() > valueCap) {
            out.notRestorable(label, tooLong());
            continue;
        }
        if (!unread.empty()) {
            out.refused(label, unread);
            continue;
        }
        std::string now = listedValue(listed, name);
        if (now == want->second) continue;
        // Tested after the equality check and before check-only mode, so an unchanged ro. property
        // stays silent and a changed one gets the same report in both modes, with no setprop
        // started.
        if (name.starts_with("ro.")) {
            out.notRestorable(label,
                              "ro. properties are set once per boot: back after a reboot (now " + quoted(now) + ")");
        } else if (out.checkOnly()) {
            out.differs(label, quoted(now), quoted(want->second));
        } else {
            // Android's readers take an empty value as unset.
            ProgramResult set = runProgram({"setprop", name, want->second});
            if (set.status == 0 && !set.timedOut)
                out.restored(label, quoted(now),
                             want->second.empty() ? std::string("unset (the empty value)") : quoted(want->second));
            else
                out.refused(label, whyItFailed(set, "setprop"));
        }
    }
}

// Unlike properties, which are listed in one go, each setting costs its own `settings get`, plus a
// put or delete if it differs. A failure is reported for that key and the loop moves on.
void restoreSettings(const description::Device& saved, const Targets& targets, Printer& out) {
    for (const std::string& key : targets.settings) {
        std::string label = "setting " + key;
        if (saved.unknownSettings.contains(key)) {
            out.notRestorable(label, "it could not be read when saved, so it is left alone");
            continue;
        }
        auto want = saved.settings.find(key);
        if (want == saved.settings.end()) {
            out.notRestorable(label, "not in the saved state");
            continue;
        }
        if (want->second.size() > valueCap) {
            out.notRestorable(label, tooLong());
            continue;
        }
        // Splits at the first slash: "system/a/b" gives the space "system" and the setting "a/b".
        std::string space = key.substr(0, key.find('/')), setting = key.substr(key.find('/') + 1);
        ProgramResult got = runProgram({"settings", "get", space, setting});
        if (got.status != 0 || got.timedOut) {
            out.refused(label, whyItFailed(got, "settings"));
            continue;
        }
        std::string now = firstLine(got.out);
        if (now == want->second) continue;
        if (out.checkOnly()) {
            out.differs(label, settingShown(now), settingShown(want->second));
            continue;
        }
        // A key saved as unset has to be deleted, since a put would store the four letters null as
        // its value.
        bool unset = want->second == "null";
        ProgramResult set = unset ? runProgram({"settings", "delete", space, setting})
                                  : runProgram({"settings", "put", space, setting, want->second});
        // Success rests on the exit status alone; the value isn't read again.
        if (set.status == 0 && !set.timedOut)
            out.restored(label, settingShown(now), settingShown(want->second));
        else
            out.refused(label, whyItFailed(set, "settings"));
    }
}

}  // namespace restore
