/*
 * Finds where a profile's planned writes meet the targets in kov's touch tables, and settles those
 * in kov's favour. sharedWithKov() does the matching; heldByKov() narrows it to differing values
 * on a phone with the touch script, and withoutHeld() takes those targets out of a plan.
 * putBackKovTouch() compares the phone with kov's values and runs kov again when one has moved.
 */
#include "kov_touch.hpp"

#include "files.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "programs.hpp"
#include "properties.hpp"
#include "tables.hpp"

#include <algorithm>
#include <cstdio>

namespace quarry {
namespace {

// The property flag is part of the identity, so a file and a property with the same name stay
// apart.
bool sameTarget(const KovValue& value, const thorq::PlannedWrite& write) {
    return value.property == write.property && value.target == write.target;
}

// Whether the phone shows kov's value for `value` now. A file the phone lacks
// is in place: kov writes nothing there either. What cannot be read is not.
bool inPlace(const KovValue& value, const Properties& properties) {
    // If the properties could not be read, each one counts as moved, which makes putBackKovTouch
    // run kov.
    if (value.property) return properties.read && properties.get(value.target) == value.value;
    thorq::Shown shown = thorq::shownNow(value.target);
    return !shown.present || (shown.value && thorq::holdsValue(*shown.value, value.value));
}

}  // namespace

// Asked anew on each call, so installing or removing the script takes effect at the next one.
// sharedWithKov and sharedWithKovHere do not ask it.
bool kovTouchKept() { return isRegularFile(kov::touchScriptPath); }

const char* kovTouchValue(const std::string& target, bool property) {
    if (property) {
        for (const kov::Property& row : kov::touchProperties) {
            if (target == row.name) return row.value;
        }
        return nullptr;
    }
    for (const kov::KernelValue& row : kov::inputBoost) {
        if (target == row.path) return row.value;
    }
    return nullptr;
}

std::vector<KovValue> sharedWithKov(const std::vector<thorq::PlannedWrite>& plan, bool differingOnly) {
    std::vector<KovValue> shared;
    for (const thorq::PlannedWrite& write : plan) {
        const char* kovValue = kovTouchValue(write.target, write.property);
        if (kovValue == nullptr) continue;
        // One entry per target, in the order of first appearance; a later write to it only
        // replaces profileValue.
        auto known =
            std::find_if(shared.begin(), shared.end(), [&](const KovValue& value) { return sameTarget(value, write); });
        if (known == shared.end())
            shared.push_back({write.target, write.property, kovValue, write.value});
        else
            known->profileValue = write.value;  // the last write is the one left
    }
    // Filtered after the loop because only the last write counts: with kov's value "150", a plan
    // writing "0" and then "150" does not differ. The comparison is of exact text, so "1" and "01"
    // do differ.
    if (differingOnly) std::erase_if(shared, [](const KovValue& value) { return value.value == value.profileValue; });
    return shared;
}

std::vector<KovValue> heldByKov(const std::vector<thorq::PlannedWrite>& plan) {
    if (!kovTouchKept()) return {};
    return sharedWithKov(plan, true);
}

std::vector<thorq::PlannedWrite> withoutHeld(std::vector<thorq::PlannedWrite> plan, const std::vector<KovValue>& held) {
    // Drops each write to a held target, not just the last, so no passing value reaches it either;
    // the remaining writes keep their order.
    std::erase_if(plan, [&](const thorq::PlannedWrite& write) {
        return std::any_of(held.begin(), held.end(), [&](const KovValue& value) { return sameTarget(value, write); });
    });
    return plan;
}

std::vector<KovValue> sharedWithKovHere(thorq::SocType soc) {
    std::vector<thorq::PlannedWrite> all;
    for (thorq::TuningProfile profile : {thorq::PROFILE_GAME, thorq::PROFILE_DAYTODAY, thorq::PROFILE_EFFICIENCY}) {
        std::vector<thorq::PlannedWrite> plan = thorq::planProfile(soc, profile);
        // The plans are joined so that a target found in several is listed once. Its profileValue
        // is then that of the last profile here to write it, not of the one in use.
        all.insert(all.end(), plan.begin(), plan.end());
    }
    return sharedWithKov(all, false);
}

int putBackKovTouch(const std::string& what, const std::vector<KovValue>& values, bool shown) {
    if (values.empty() || !kovTouchKept()) return 0;
    bool anyProperty = std::any_of(values.begin(), values.end(), [](const KovValue& value) { return value.property; });
    // The properties are read once for all values, and only if one of them is a property;
    // otherwise the empty set is never consulted.
    Properties properties = anyProperty ? readAllProperties() : Properties{};
    std::vector<std::string> moved;
    for (const KovValue& value : values) {
        if (!inPlace(value, properties)) moved.push_back(value.target);
    }
    // Nothing is run or logged when all values are in place. Otherwise a single moved target is
    // enough for a full kov run.
    if (moved.empty()) return 0;
    std::string names;
    for (const std::string& name : moved) names += (names.empty() ? "" : ", ") + name;
    // kov's own run, as its boot script makes it: its values come from kov
    // itself, never from a copy of its tables written here.
    std::string out;
    // The output is captured into `out` and not used further. Success rests on the exit status
    // alone, as the values are not read again afterwards.
    ProgramRun run = runProgramCapturing(kovPath, {"-touch"}, out, 4096);
    std::string failure = !run.started      ? std::string("cannot start ") + kovPath
                          : run.status != 0 ? "kov exit " + std::to_string(run.status)
                                            : "";
    if (!failure.empty()) {
        if (shown) std::fprintf(stderr, "quarry: kov's touch values were not put back (%s)\n", failure.c_str());
        logLine(what + ": kov's touch values not put back (" + failure + "): " + names);
        return 1;
    }
    logLine(what + ": kov -touch run again, as its boot script is installed: " + names);
    return 0;
}

std::string heldByKovLine(const std::vector<KovValue>& held) {
    if (held.empty()) return "";
    std::string line = std::to_string(held.size()) + (held.size() == 1 ? " value stays" : " values stay") +
                       " kov's, whose touch script is installed: ";
    for (std::size_t i = 0; i < held.size(); ++i) {
        std::string_view name = held[i].target;
        // Shortens a file's path to its last component. Without a slash, rfind gives npos, and
        // npos + 1 wraps to 0, so the name stays whole.
        if (!held[i].property) name.remove_prefix(name.rfind('/') + 1);
        line += (i == 0 ? "" : ", ") + std::string(name) + " \"" + held[i].value + "\"";
    }
    return line;
}

}  // namespace quarry
