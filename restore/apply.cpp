// Putting a saved state back: every target whose saved value differs now, and
// nothing else. A saved state is outside input: only the tools' own targets
// on this device are ever written, and values reach setprop and settings as
// arguments, never through a shell.
#include "putback.hpp"

#include <set>
#include <sys/stat.h>

namespace restore {
namespace {

// Entries of the saved state that no target here names: never written; a
// file that exists here is refused, one that does not is not present.
void reportOutsideTheSet(const description::Device& saved, const Targets& targets, Printer& out, bool otherPhone) {
    // Another phone's state names what this one lacks or does not tune: not
    // a sign of tampering, only what the two do not share.
    auto leftAlone = [&](const std::string& name, const std::string& why) {
        if (otherPhone)
            out.notRestorable(name, "saved on another phone, and " + why + " here");
        else
            out.refused(name, why + ": left alone");
    };
    std::set<std::string> ours;
    auto add = [&](const std::string& path) {
        ours.insert(path);
        ours.insert(saved.resolve(path));
        ours.insert(realPath(path));
    };
    for (const auto* list : {&targets.kernelFiles, &targets.inputs, &targets.actions, &targets.bootScripts}) {
        for (const std::string& path : *list) add(path);
    }
    // What a kind reads (a frequency table) describes the phone: no value to put back.
    for (const auto& [path, kind] : saved.kinds)
        for (const std::string& read : description::pathsReadBy(kind)) add(read);
    for (const auto& [path, node] : saved.nodes) {
        if (node.type != description::NodeType::File || ours.contains(path)) continue;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0)
            leftAlone(path, "not a file the tools write on this device");
        else
            out.notPresent(path);
    }
    std::set<std::string> properties(targets.properties.begin(), targets.properties.end());
    properties.insert(targets.hardwareProperty);
    for (const auto& [name, value] : saved.properties) {
        if (!properties.contains(name)) leftAlone("property " + name, "not a property the tools set");
    }
    std::set<std::string> settings(targets.settings.begin(), targets.settings.end());
    for (const auto& [key, value] : saved.settings) {
        if (!settings.contains(key)) leftAlone("setting " + key, "not a setting kov puts");
    }
    for (const std::string& key : saved.unknownSettings) {
        if (!settings.contains(key)) leftAlone("setting " + key, "not a setting kov puts");
    }
    // An unknown file holds no value: nothing there to refuse.
}

}  // namespace

Report restoreState(const description::Device& saved, const Targets& all, const Targets& targets, bool checkOnly,
                    bool otherPhone) {
    Report report;
    Printer out(report, checkOnly);
    reportOutsideTheSet(saved, all, out, otherPhone);
    // Boot scripts first: once they are gone, nothing re-applies at boot what
    // the rest puts back.
    restoreBootScripts(saved, targets, out);
    restoreKernelFiles(saved, targets, out, otherPhone);
    restoreProperties(saved, targets, out);
    restoreSettings(saved, targets, out);
    return report;
}

}  // namespace restore
