/*
 * Gathers the state of the phone, the kept choice and the daemon into one Status and prints it as
 * JSON or text; a second command checks the profile in force file by file. collectStatus does the
 * reading, and both formatters work from the Status it returns. Status and verify share
 * checkInForce and countChecks, so their counts follow the same rules. The profile in force can
 * differ from the kept one when the automatic mode has put its own in place: the checks follow the
 * one in force, the notes on a custom profile the kept one.
 */
#include "status.hpp"
#include "quarry/measure/hold.hpp"

#include "files.hpp"
#include "json.hpp"
#include "kov_touch.hpp"
#include "paths.hpp"
#include "custom_profile.hpp"
#include "profile_keys.hpp"
#include "description/device.hpp"
#include "properties.hpp"
#include "screen.hpp"
#include "seen.hpp"
#include "tables.hpp"
#include "verify.hpp"

#include "platform/commandline.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace quarry {
namespace {

constexpr int statusVersion = 1;

// Writes only the value, so the caller writes the key first. null keeps a number that could not be
// read apart from a real 0.
void optionalNumber(Json& json, const std::optional<std::int64_t>& value) {
    if (value)
        json.number(*value);
    else
        json.null();
}

// A device that was not found is null as a whole; one that was found has all its keys, with null
// for a number that could not be read.
void devfreqJson(Json& json, const std::optional<Devfreq>& device) {
    if (!device) {
        json.null();
        return;
    }
    json.beginObject().key("path").string(device->path).key("governor").stringOrNull(device->governor);
    json.key("cur");
    optionalNumber(json, device->cur);
    json.key("min");
    optionalNumber(json, device->min);
    json.key("max");
    optionalNumber(json, device->max);
    json.endObject();
}

std::string utcTime(std::int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // "?" stands when gmtime_r cannot break the time down, as with a year too large for its int. 0
    // gives 1970-01-01 00:00:00 UTC.
    char text[32] = "?";
    if (gmtime_r(&time, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Takes kHz and gives whole MHz, cut and not rounded: 1804800 becomes 1804. The unit is left to
// the caller.
std::string khz(const std::optional<std::int64_t>& value) {
    if (!value) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, *value / 1000);
    return text;
}

// Android's safe mode (Magisk and KernelSU boot their own into it too): every
// module is off for the boot.
bool inSafeMode(const Properties& properties) {
    return properties.get("ro.sys.safemode") == "1" || properties.get("persist.sys.safemode") == "1";
}

// Absent checks are counted nowhere, so the sum can be smaller than the number of checks. A kept
// colour mode adds one to `unverifiable`: 40 checks that hold then give 40 hold and 1 not
// verifiable.
VerifyCounts countChecks(const std::vector<Check>& checks, bool colorKept) {
    VerifyCounts counts;
    for (const Check& check : checks) {
        switch (check.verdict) {
            case Verdict::Hold: ++counts.hold; break;
            case Verdict::Drifted: ++counts.drifted; break;
            case Verdict::Clamped: ++counts.clamped; break;
            case Verdict::NotHeld: ++counts.notHeld; break;
            case Verdict::Unverifiable: ++counts.unverifiable; break;
            case Verdict::HeldByGuard: ++counts.heldByGuard; break;
            case Verdict::Absent: break;
        }
    }
    // The compositor cannot be asked which colour mode is in force.
    if (colorKept) ++counts.unverifiable;
    return counts;
}

// The profile in force checked against what its apply saw, and the thermal
// guard's hold; nullopt, with why in `error`, when it cannot be planned (one
// of the user's gone). `disabled`, when given, receives how many thermal
// zones it leaves disabled.
std::optional<std::vector<Check>> checkInForce(const InForce& inForce, const Properties& properties, std::string& error,
                                               int* disabled = nullptr) {
    NamedPlan plan = planNamedProfile(socOf(properties), inForce.profile);
    error = plan.error;
    if (!error.empty()) return std::nullopt;
    // Set only once planning has worked; on a plan error the caller's number stays as it was.
    if (disabled != nullptr) *disabled = zonesLeftDisabled(plan.writes);
    // Without a record for this profile in this boot the check gets null, and has no word of which
    // files the kernel did not hold from the start.
    std::optional<ApplySeen> seen = applySeenFor(inForce.profile);
    return checkProfile(plan.writes, &properties, seen ? &*seen : nullptr, heldByKov(plan.writes),
                        readThermalHold().has_value());
}

std::string verifyCountsText(const VerifyCounts& counts) {
    // The first five counts are written even when 0, so the line keeps its shape; the thermal
    // guard's comes only when it holds something.
    return std::to_string(counts.hold) + " hold, " + std::to_string(counts.drifted) + " drifted, " +
           std::to_string(counts.clamped) + " clamped by the platform, " + std::to_string(counts.notHeld) +
           " not held by the kernel, " + std::to_string(counts.unverifiable) + " not verifiable" +
           (counts.heldByGuard > 0 ? ", " + std::to_string(counts.heldByGuard) + " held by the thermal guard" : "");
}

// The guard's words in the status's own form: "46.2 C", as the Battery row writes it.
std::string asciiDegrees(std::string text) {
    // "°C" is three bytes in UTF-8, two of them the degree sign, hence the 3: "46.2 °C" becomes
    // "46.2 C".
    for (std::size_t at = text.find("°C"); at != std::string::npos; at = text.find("°C", at)) text.replace(at, 3, "C");
    return text;
}

// "Thermal:" in words; "" when the profile in force leaves every zone on and nothing is held.
std::string thermalGuardText(const ThermalGuardStatus& guard) {
    // The order of the cases matters: a hold is told first, even when no zone counts as disabled,
    // then an off guard, then one that is on but not running. The limits are named only when a
    // running guard is there to act on them.
    if (guard.hold) {
        // A `since` of 0 means the time is not known, and is left out rather than shown as 1970.
        std::string since = guard.hold->since > 0 ? " since " + utcTime(guard.hold->since) : "";
        return "held by the guard" + since + " (" + guard.hold->reason +
               "): the thermal zones have their own modes and trip points";
    }
    if (guard.disabled == 0) return "";
    if (!guard.on) return guard.why + "; the thermal guard is off (thermal_guard=off)";
    std::string limits = "the battery above " + std::to_string(guard.batteryCelsius) + " C or the skin above " +
                         std::to_string(guard.batteryCelsius + skinAboveBatteryCelsius) + " C";
    if (!guard.running) return guard.why + "; the thermal guard is not running (quarry use or a reboot starts it)";
    return guard.why + "; the thermal guard puts them back with " + limits +
           (guard.heat.empty() ? "" : " (now " + guard.heat + ")");
}

std::string refusalsText(const LastApply& apply) {
    // Each part brings its own leading comma because the text is hung behind the exit status: 3
    // known and 1 other give ", 3 refused by the kernel as expected, 1 refused".
    std::string text;
    if (apply.refusedKnown > 0)
        text += ", " + std::to_string(apply.refusedKnown) + " refused by the kernel as expected";
    if (apply.refusedOther > 0) text += ", " + std::to_string(apply.refusedOther) + " refused";
    return text;
}

// The module's system/ holds links to the tools: Magisk mounts it over
// /system, KernelSU and APatch only with a mounting metamodule; on those two
// the installer links them in the bin folder their su puts on the PATH too.
// Installed by hand there is no module, and the user types the full path
// already.
bool moduleToolsOffPath() {
    if (!exists(moduleDirectory)) return false;
    struct stat installed = {};
    // When the installed binary cannot be looked at, no shell path can be shown to lead to it, so
    // the tools count as off the PATH.
    if (stat(quarryPath, &installed) != 0) return true;
    for (const char* path : shellQuarryPaths) {
        struct stat shell = {};
        // stat follows links, so device and inode together show whether the shell's path ends at
        // this very binary; another file of the same name does not count.
        if (stat(path, &shell) == 0 && shell.st_dev == installed.st_dev && shell.st_ino == installed.st_ino)
            return false;
    }
    return true;
}

}  // namespace

Status collectStatus() {
    Status status;
    status.choice = readChoice(choicePath);
    // Read once and handed on, since getprop is started for it; safe mode, the planning and the
    // checks then work from the same values.
    Properties properties = readAllProperties();
    status.safeMode = inSafeMode(properties);
    status.lastApply = readLastApply();
    status.automatic = readAutoStatus();
    // A hold on record is not enough: it must also be live, or a pid that no longer measures would
    // be shown.
    if (std::optional<MeasureHold> hold = readMeasureHold(); hold && holdIsLive(*hold)) status.measurePid = hold->pid;
    // Needs both the kept choice and the automatic mode's status, so it comes after they are read.
    status.inForce = profileInForce(status.choice.choice.profile, status.automatic);
    const std::string& kept = status.choice.choice.profile;
    // This looks at the kept profile, even while the automatic mode has another in force. Only one
    // of the user's gets a CustomStatus, with its plan error and the keys that were not applied.
    if (!kept.empty() && !isBuiltInProfile(kept)) {
        NamedPlan plan = planNamedProfile(socOf(properties), kept);
        status.custom = CustomStatus{plan.base, plan.error, {}};
        for (const KeyOutcome& key : plan.keys) {
            if (!key.applied) status.custom->leftOut.push_back(key);
        }
    }
    ThermalGuardStatus& guard = status.thermalGuard;
    guard.on = status.choice.choice.thermalGuard;
    guard.batteryCelsius = status.choice.choice.thermalGuardCelsius;
    if (!status.inForce.profile.empty()) {
        std::string error;
        // `verify` stays empty when the plan cannot be made, and the error is not kept here; for a
        // kept custom profile the plan above has already given it. The call also fills
        // guard.disabled, which `why` needs below.
        if (std::optional<std::vector<Check>> checks = checkInForce(status.inForce, properties, error, &guard.disabled))
            status.verify = countChecks(*checks, !status.choice.choice.color.empty());
    }
    guard.hold = readThermalHold();
    guard.running = status.automatic.guardRunning;
    guard.heat = status.automatic.heat;
    if (guard.disabled > 0) guard.why = disabledText(status.inForce.profile, guard.disabled);
    status.policies = readPolicies();
    status.gpu = readGpu();
    status.bus = readBus();
    status.battery = readBattery();
    status.thermal = readHottestZone();
    status.touchScript = exists(kov::touchScriptPath);
    status.lockfpsScript = exists(kov::fpsScriptPath);
    status.baseline = isRegularFile(baselinePath);
    status.guard = readGuard();
    status.moduleDisabled = exists(moduleDisablePath);
    status.toolsOffPath = moduleToolsOffPath();
    status.fpsRates = offeredRates().rates;
    return status;
}

// The top-level keys are written whether or not there is something to say, with null or an empty
// array for what is missing, so a reader can count on their presence.
std::string formatStatusJson(const Status& status) {
    Json json;
    json.beginObject();
    json.key("version").number(statusVersion);
    json.key("profile").stringOrNull(status.choice.choice.profile);
    json.key("color").stringOrNull(status.choice.choice.color);
    json.key("choice_error").stringOrNull(status.choice.error);
    json.key("last_apply");
    if (status.lastApply) {
        json.beginObject()
            .key("time")
            .number(status.lastApply->time)
            .key("what")
            .string(status.lastApply->what)
            .key("source")
            .string(status.lastApply->source)
            .key("status")
            .number(status.lastApply->status)
            .key("refused_known")
            .number(status.lastApply->refusedKnown)
            .key("refused_other")
            .number(status.lastApply->refusedOther)
            .endObject();
    } else {
        json.null();
    }
    json.key("verify");
    // null means that no profile is in force or that it could not be planned; a count of 0 means
    // it was checked and nothing fell in that group.
    if (status.verify) {
        json.beginObject()
            .key("hold")
            .number(status.verify->hold)
            .key("drifted")
            .number(status.verify->drifted)
            .key("clamped")
            .number(status.verify->clamped)
            .key("unverifiable")
            .number(status.verify->unverifiable)
            .key("not_held")
            .number(status.verify->notHeld)
            .key("held_by_guard")
            .number(status.verify->heldByGuard)
            .key("profile")
            .string(status.inForce.profile)
            .key("against")
            .string(status.inForce.byAuto ? "auto" : "kept")
            .endObject();
    } else {
        json.null();
    }
    const AutoStatus& automatic = status.automatic;
    json.key("auto").beginObject();
    json.key("on").boolean(automatic.on).key("running").boolean(automatic.running);
    json.key("held").boolean(automatic.held).key("rule").stringOrNull(automatic.rule);
    json.key("line");
    // A line of 0 stands for no line to name and becomes null.
    if (automatic.line > 0)
        json.number(automatic.line);
    else
        json.null();
    json.key("reason").stringOrNull(automatic.reason).key("profile").stringOrNull(automatic.profile);
    json.key("rules_error").stringOrNull(automatic.rulesError).key("screen").stringOrNull(automatic.screen);
    json.endObject().key("measure");
    if (status.measurePid > 0) {
        json.beginObject().key("pid").number(status.measurePid).endObject();
    } else {
        json.null();
    }
    json.key("policies").beginArray();
    for (const Policy& policy : status.policies) {
        json.beginObject().key("name").string(policy.name).key("cpus").string(policy.cpus);
        json.key("governor").stringOrNull(policy.governor);
        json.key("cur_khz");
        optionalNumber(json, policy.curKhz);
        json.key("min_khz");
        optionalNumber(json, policy.minKhz);
        json.key("max_khz");
        optionalNumber(json, policy.maxKhz);
        json.endObject();
    }
    json.endArray();
    json.key("gpu");
    devfreqJson(json, status.gpu);
    json.key("bus");
    devfreqJson(json, status.bus);
    json.key("battery");
    if (status.battery) {
        json.beginObject().key("level");
        optionalNumber(json, status.battery->level);
        json.key("status").stringOrNull(status.battery->status).key("charging").boolean(status.battery->charging);
        json.key("temp_tenths");
        optionalNumber(json, status.battery->tempTenths);
        json.endObject();
    } else {
        json.null();
    }
    json.key("thermal");
    if (status.thermal) {
        json.beginObject()
            .key("zone")
            .string(status.thermal->zone)
            .key("type")
            .string(status.thermal->type)
            .key("temp_millic")
            .number(status.thermal->tempMillic)
            .endObject();
    } else {
        json.null();
    }
    json.key("kov").beginObject().key("touch").boolean(status.touchScript);
    json.key("lockfps").boolean(status.lockfpsScript).endObject();
    json.key("baseline").boolean(status.baseline);
    // The bootloop guard, from the run records; the thermal guard has its own object further down.
    json.key("guard").beginObject().key("state").string(status.guard.stopped ? "stopped" : "ok");
    json.key("failed_boots").number(status.guard.failedBoots).key("reason").stringOrNull(status.guard.reason);
    json.endObject();
    json.key("module").beginObject().key("disabled").boolean(status.moduleDisabled);
    json.key("safe_mode").boolean(status.safeMode).endObject();
    json.key("fps_rates").beginArray();
    for (int rate : status.fpsRates) json.number(rate);
    json.endArray();
    // The kept profile when it is one of the user's: its base, why it cannot
    // be used here, and its keys this phone does not take.
    json.key("profile_base");
    // A built-in profile has no `custom`, so its base and error are null and the list below is
    // empty. The two arms are called for what they write, not for a value.
    status.custom ? json.stringOrNull(status.custom->base) : json.null();
    json.key("profile_error");
    status.custom ? json.stringOrNull(status.custom->error) : json.null();
    json.key("profile_left_out").beginArray();
    if (status.custom) {
        for (const KeyOutcome& key : status.custom->leftOut)
            json.beginObject()
                .key("key")
                .string(key.key)
                .key("value")
                .string(key.value)
                .key("from")
                .string(key.profile)
                .key("why")
                .string(key.note)
                .endObject();
    }
    json.endArray();
    const ThermalGuardStatus& guard = status.thermalGuard;
    json.key("thermal_guard").beginObject();
    json.key("on").boolean(guard.on).key("running").boolean(guard.running);
    json.key("zones_disabled").number(guard.disabled).key("why").stringOrNull(guard.why);
    json.key("held").boolean(guard.hold.has_value());
    json.key("since");
    // null both when nothing is held and when the hold has no known time.
    guard.hold&& guard.hold->since > 0 ? json.number(guard.hold->since) : json.null();
    json.key("reason").stringOrNull(guard.hold ? guard.hold->reason : "");
    // A heat reading is passed on only from a running guard, as one left by a guard that has ended
    // says nothing of now.
    json.key("heat").stringOrNull(guard.running ? guard.heat : "");
    json.key("battery_limit_c").number(guard.batteryCelsius);
    // The skin limit is not set by itself: it follows the battery limit at a fixed distance, as in
    // thermalGuardText, and the two places must agree.
    json.key("skin_limit_c").number(guard.batteryCelsius + skinAboveBatteryCelsius);
    json.endObject();
    json.endObject();
    return json.text() + "\n";
}

std::string formatStatusText(const Status& status) {
    std::string out;
    // Names and values come from files anyone may have written (a thermal
    // zone's type, a rule): no control byte reaches the terminal as it is.
    auto add = [&](const std::string& line) { out += description::escape(line) + "\n"; };
    const Choice& choice = status.choice.choice;
    // Comes first, as it explains why the rows below may show nothing kept.
    if (!status.choice.error.empty())
        add(std::string("Choice:   ") + choicePath + " ignored (" + status.choice.error + ")");
    std::string profile = choice.profile.empty() ? std::string("none kept") : choice.profile;
    if (status.custom && !status.custom->error.empty())
        profile += " (yours; not usable: " + status.custom->error + ")";
    else if (status.custom)
        profile += " (yours, from " + status.custom->base + ")";
    add("Profile:  " + profile);
    if (status.custom) {
        for (const KeyOutcome& key : status.custom->leftOut)
            add("Left out: " + key.key + " " + key.value + ": " + key.note);
    }
    add("Colour:   " + (choice.color.empty() ? std::string("none kept")
                                             : choice.color + " (Night Light or the colour setting may override it)"));
    if (status.lastApply) {
        int exit = status.lastApply->status;
        add("Last:     " + status.lastApply->what + " by " + status.lastApply->source + " at " +
            utcTime(status.lastApply->time) +
            (exit == 0 ? ", exit 0" : ", failed (exit " + std::to_string(exit) + ")") +
            refusalsText(*status.lastApply));
    }
    if (status.verify) {
        add("Verify:   " + status.inForce.profile + " (" + describeInForce(status.inForce) +
            "): " + verifyCountsText(*status.verify));
    }
    for (const Policy& policy : status.policies) {
        // The current speed is left out when it could not be read, while an unread limit shows as
        // "?".
        std::string now = policy.curKhz ? " at " + khz(policy.curKhz) + " MHz," : "";
        // The value in the column the other rows keep, for one CPU ("CPU 7:") as for a range.
        std::string label = "CPU " + policy.cpus + ":";
        // Values start in the eleventh column. "CPU 7:" has 6 characters and gets 4 spaces, "CPU
        // 0-3:" has 8 and gets 2; a longer label such as "CPU 0-15:" still gets 2, so it does not
        // run into the value.
        label.append(label.size() < 8 ? 10 - label.size() : 2, ' ');
        add(label + (policy.governor.empty() ? "?" : policy.governor) + now + " " + khz(policy.minKhz) + "-" +
            khz(policy.maxKhz) + " MHz");
    }
    if (status.gpu) add("GPU:      " + status.gpu->path + " " + status.gpu->governor);
    if (status.bus) add("Bus:      " + status.bus->path + " " + status.bus->governor);
    if (status.battery) {
        char text[128];
        std::int64_t tenths = status.battery->tempTenths.value_or(0);
        std::snprintf(text, sizeof text, "Battery:  %s%% %s, %" PRId64 ".%" PRId64 " C",
                      status.battery->level ? std::to_string(*status.battery->level).c_str() : "?",
                      status.battery->status.empty() ? "?" : status.battery->status.c_str(), tenths / 10,
                      (tenths < 0 ? -tenths : tenths) % 10);
        add(text);
    }
    if (status.thermal) {
        char text[128];
        // Thousandths of a degree: 46280 gives 46 before the point and 280 / 100 = 2 after it, so
        // 46.2, cut and not rounded.
        std::snprintf(
            text, sizeof text, "Hottest:  %s (%s) %" PRId64 ".%" PRId64 " C", status.thermal->zone.c_str(),
            status.thermal->type.c_str(), status.thermal->tempMillic / 1000,
            (status.thermal->tempMillic < 0 ? -status.thermal->tempMillic : status.thermal->tempMillic) % 1000 / 100);
        add(text);
    }
    if (std::string thermal = thermalGuardText(status.thermalGuard); !thermal.empty())
        add("Thermal:  " + asciiDegrees(thermal));
    const AutoStatus& automatic = status.automatic;
    // Running counts too: a daemon still there while the mode is not on must not read as "off".
    if (automatic.on || automatic.running) {
        std::string line = "Auto:     ";
        // Order matters: a hold by the user outranks the rest, and a rule is named only while the
        // daemon runs, since one left from before decides nothing. With no rule the profile is
        // shown, or "deciding" until there is one.
        if (automatic.held)
            line += "paused: the user holds the profile (quarry auto on resumes the rules)";
        else if (!automatic.running)
            line += automatic.reason.empty() ? "on, not running" : automatic.reason;
        else if (!automatic.rule.empty())
            line += automatic.profile + " by line " + std::to_string(automatic.line) + " \"" + automatic.rule + "\" (" +
                    automatic.reason + ")";
        else
            line += (automatic.profile.empty() ? std::string("deciding") : automatic.profile) +
                    (automatic.reason.empty() ? "" : " (" + automatic.reason + ")");
        add(line);
        if (!automatic.rulesError.empty()) add("Rules:    " + automatic.rulesError + "; the last good rules hold");
        // The screen row appears only for noScreenSource; another screen value gets no row here,
        // though the JSON carries it.
        if (automatic.running && automatic.screen == noScreenSource) add("Screen:   " + automatic.screen);
    } else {
        add("Auto:     off");
    }
    if (status.measurePid > 0)
        add("Measure:  running (pid " + std::to_string(status.measurePid) +
            "): the profile in force and the automatic mode come back when it ends");
    add(std::string("kov:      touch ") + (status.touchScript ? "on" : "off") + ", lockfps " +
        (status.lockfpsScript ? "on" : "off"));
    add(std::string("Baseline: ") + (status.baseline ? baselinePath : "none"));
    add("Guard:    " + std::string(status.guard.stopped ? "stopped" : "ok") + ", " +
        std::to_string(status.guard.failedBoots) + " failed boots" +
        (status.guard.reason.empty() ? "" : " (" + status.guard.reason + ")"));
    if (status.moduleDisabled) add("Module:   disabled in the manager");
    if (status.safeMode) add("Module:   safe mode");
    if (status.toolsOffPath)
        add(std::string("Tools:    not on the shell's PATH; run them by full path: ") + homeDirectory + "/thorq, " +
            quarryPath + " and the others");
    return out;
}

int runStatus(int argc, char** argv) {
    bool json = false;
    if (argc == 2 && std::strcmp(argv[1], "--json") == 0) {
        json = true;
    } else if (argc != 1) {
        // The first word that is not the one --json.
        const char* extra = std::strcmp(argv[1], "--json") != 0 ? argv[1] : argv[2];
        // argv[2] is there when it is needed: a lone --json was taken above, so a first word of
        // --json here means more follow.
        return platform::refuseUsage("quarry", "status takes --json only, not " + platform::quotedWord(extra));
    }
    Status status = collectStatus();
    std::string text = json ? formatStatusJson(status) : formatStatusText(status);
    // Written by length. The exit code is 0 even when files drifted; runVerify is the one whose
    // exit code tells.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// Apart from wrong usage, the exit code is 1 on drift or when the profile cannot be planned, 2
// when the choice file is ignored and the automatic mode has nothing in force, and 0 otherwise.
int runVerify(int argc, char** argv) {
    if (argc != 1)
        return platform::refuseUsage("quarry", "verify takes no words, not " + platform::quotedWord(argv[1]));
    ChoiceFile file = readChoice(choicePath);
    InForce inForce = profileInForce(file.choice.profile, readAutoStatus());
    // An unusable choice file matters only when the profile would come from it; one put in force
    // by the automatic mode can be checked without it.
    if (!file.error.empty() && !inForce.byAuto) {
        std::fprintf(stderr, "quarry: %s ignored (%s): no profile to verify\n", choicePath, file.error.c_str());
        return 2;
    }
    const Choice& choice = file.choice;
    if (inForce.profile.empty()) {
        std::printf("quarry verify: no profile is kept, nothing to verify\n");
        return 0;
    }
    std::string error;
    std::optional<std::vector<Check>> planned = checkInForce(inForce, readAllProperties(), error);
    if (!planned) {
        std::printf("quarry verify: %s (%s): cannot be verified: %s\n", inForce.profile.c_str(),
                    describeInForce(inForce).c_str(), description::escape(error).c_str());
        return 1;
    }
    const std::vector<Check>& checks = *planned;
    for (const Check& check : checks) {
        const std::string& name = check.expected.name;
        // The trailing newline of a kernel file is trimmed first, so that it does not show as part
        // of the quoted value.
        std::string shown = jsonString(std::string(trimRight(check.shown)));
        std::string wrote = jsonString(check.expected.value);
        // Who set the value expected: the profile, unless another tool's stands there.
        const std::string& holder = check.expected.heldBy;
        std::string by = holder.empty() ? "wrote" : holder + " wrote";
        // Files that hold are silent, so the list shows what differs; the exception is a value
        // another tool holds in the profile's place, which the profile's own value gives way to.
        // Absent ones are neither printed nor counted.
        switch (check.verdict) {
            case Verdict::Hold:
                if (!holder.empty())
                    std::printf("held            %s: %s held by %s (the profile's %s gives way)\n", name.c_str(),
                                wrote.c_str(), holder.c_str(), jsonString(check.expected.profileValue).c_str());
                break;
            case Verdict::Absent: break;
            case Verdict::Drifted:
                std::printf("drifted         %s: %s %s, shows %s\n", name.c_str(), by.c_str(), wrote.c_str(),
                            shown.c_str());
                break;
            case Verdict::Clamped:
                std::printf("clamped         %s: asked %s, the policy gives %s\n", name.c_str(), wrote.c_str(),
                            shown.c_str());
                break;
            case Verdict::NotHeld:
                std::printf("not held        %s: %s %s, the kernel kept %s (seen right after the apply)\n",
                            name.c_str(), by.c_str(), wrote.c_str(), shown.c_str());
                break;
            case Verdict::Unverifiable: std::printf("not verifiable  %s: %s\n", name.c_str(), check.why.c_str()); break;
            case Verdict::HeldByGuard:
                std::printf("held by guard   %s: wrote %s, shows %s: held by the thermal guard\n", name.c_str(),
                            wrote.c_str(), shown.c_str());
                break;
        }
    }
    if (!choice.color.empty())
        std::printf(
            "not verifiable  colour mode %s: the compositor cannot be asked, and the colour setting or Night "
            "Light may override it\n",
            choice.color.c_str());
    // The colour line above is counted here as well, so the sum agrees with the lines printed.
    VerifyCounts counts = countChecks(checks, !choice.color.empty());
    std::printf("quarry verify: %s (%s): %s\n", inForce.profile.c_str(), describeInForce(inForce).c_str(),
                verifyCountsText(counts).c_str());
    // Only drift makes the check fail. With 38 hold, 1 clamped and 1 not held the exit code is 0;
    // a single drifted file makes it 1.
    return counts.drifted > 0 ? 1 : 0;
}

}  // namespace quarry
