// `quarry profile new|set|unset|show|list|rm`: profiles of the user's own.
// Every value is checked on this phone before the file is written; the file
// is written only here, replaced whole.
#include "choice.hpp"
#include "commands.hpp"
#include "custom_profile.hpp"
#include "files.hpp"
#include "json.hpp"
#include "mode.hpp"
#include "paths.hpp"
#include "profile_keys.hpp"
#include "soc.hpp"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace quarry {
namespace {

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: quarry profile new NAME [from game|daytoday|efficiency|PROFILE]\n"
                 "       quarry profile set NAME KEY VALUE\n"
                 "       quarry profile unset NAME KEY\n"
                 "       quarry profile show NAME [--json]\n"
                 "       quarry profile list [--json]\n"
                 "       quarry profile rm NAME\n"
                 "Keys:");
    for (const std::string& form : customKeyForms()) std::fprintf(out, "\n       %s", form.c_str());
    std::fputc('\n', out);
}

// Exit status 2 stands for a command given wrongly, a bad name included; 1 is for a well-formed
// command that the profiles or the phone do not allow; 0 is for success.
int usage() {
    printUsage(stderr);
    return 2;
}

// A word that cannot name a profile is refused before anything is read or
// written: as a path, "../fps" or "a/b" would reach files outside the folder.
bool refusedName(const std::string& name) {
    std::string why = badProfileName(name);
    if (why.empty()) return false;
    std::fprintf(stderr, "quarry: %s\n", printable(why).c_str());
    return true;
}

// A profile of the user's that exists and can be read; says why not. The
// name has passed refusedName.
std::optional<CustomProfile> loadOrSay(const std::string& name) {
    LoadedProfile loaded = loadCustomProfile(name);
    if (loaded.profile) return loaded.profile;
    if (loaded.missing)
        std::fprintf(stderr, "quarry: no profile %s (quarry profile new %s makes one)\n", name.c_str(), name.c_str());
    else
        std::fprintf(stderr, "quarry: %s\n", printable(loaded.error).c_str());
    return std::nullopt;
}

bool saveOrSay(const CustomProfile& profile) {
    std::string error;
    if (saveCustomProfile(profile, error)) return true;
    std::fprintf(stderr, "quarry: cannot write %s\n", printable(error).c_str());
    return false;
}

// plan.keys holds the outcomes of the bases' entries too, so a key alone could find the base's;
// the profile name picks the user's own. The pointer leads into the plan and is good only while
// that plan lives. Null means that no entry of this profile has the key.
const KeyOutcome* outcomeOf(const CustomPlan& plan, const std::string& profile, const std::string& key) {
    for (const KeyOutcome& outcome : plan.keys) {
        if (outcome.profile == profile && outcome.key == key) return &outcome;
    }
    return nullptr;
}

int profileNew(int argc, char** argv) {
    // argv[0] is the subcommand itself, since runProfile moved the arguments along by one: "new
    // fps" comes in as 2, "new fps from game" as 4.
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "from") == 0)) return usage();
    std::string name = argv[1];
    std::string base = argc == 4 ? argv[3] : "daytoday";
    // The base is checked as a name as well, because a base that is not built in is looked up as a
    // file in its turn. loadOrSay then makes sure it can be read; it is planCustomProfile that
    // follows the chain further down.
    if (refusedName(name) || (!isBuiltInProfile(base) && refusedName(base))) return 2;
    if (!isBuiltInProfile(base) && !loadOrSay(base)) return 1;
    // The test is for the file, not for a readable profile: a damaged file of that name is kept
    // too until rm takes it away.
    if (exists(customProfilePath(name).c_str())) {
        std::fprintf(stderr, "quarry: profile %s exists (quarry profile rm %s first)\n", name.c_str(), name.c_str());
        return 1;
    }
    CustomProfile profile{name, base, {}};
    if (!saveOrSay(profile)) return 1;
    std::printf("quarry: profile %s made from %s\n", name.c_str(), base.c_str());
    return 0;
}

// The change is first made to the copy in memory, planned for this phone, and saved only when the
// planner applied the new key. Every return before saveOrSay therefore leaves the file as it was,
// which is what "nothing was changed" promises.
int profileSet(int argc, char** argv) {
    if (argc < 4) return usage();
    if (refusedName(argv[1])) return 2;
    std::optional<CustomProfile> profile = loadOrSay(argv[1]);
    if (!profile) return 1;
    std::string text;
    // The words are joined with single spaces, as a line of the file would have them, so a key of
    // two words needs no quotes: "set fps file /proc/sys/vm/swappiness 60" gives "file
    // /proc/sys/vm/swappiness 60".
    for (int i = 2; i < argc; ++i) text += (i > 2 ? " " : "") + std::string(argv[i]);
    std::optional<ProfileEntry> entry = splitEntry(text);
    if (!entry) return usage();
    // The same checks as a file read back: one line of printable text.
    ParsedProfile check = parseCustomProfile(profile->name, "from " + profile->base + "\n" + text + "\n");
    if (!check.error.empty()) {
        std::fprintf(stderr, "quarry: %s: %s\n", printable(entry->key).c_str(),
                     check.error.substr(check.error.find(':') + 2).c_str());
        return 1;
    }
    std::string key = entry->key, value = entry->value;
    setEntry(*profile, *entry);
    // Planning goes through the whole chain, so an error here can lie in a base, such as one that
    // is missing or that leads back to this profile.
    CustomPlan plan = planCustomProfile(thorq::detectSoc(), *profile);
    if (!plan.error.empty()) {
        std::fprintf(stderr, "quarry: %s\n", printable(plan.error).c_str());
        return 1;
    }
    const KeyOutcome* outcome = outcomeOf(plan, profile->name, key);
    if (outcome == nullptr || !outcome->applied) {
        std::fprintf(stderr, "quarry: %s %s refused: %s; nothing was changed\n", printable(key).c_str(),
                     printable(value).c_str(), outcome != nullptr ? printable(outcome->note).c_str() : "not a key");
        return 1;
    }
    if (!saveOrSay(*profile)) return 1;
    // An applied key can still carry a note, such as the frequency a CPU limit was snapped to. The
    // file keeps the value as the user gave it, not the snapped one.
    std::printf("quarry: %s: %s %s%s%s\n", profile->name.c_str(), printable(key).c_str(), printable(value).c_str(),
                outcome->note.empty() ? "" : " (",
                outcome->note.empty() ? "" : (printable(outcome->note) + ")").c_str());
    return 0;
}

// Nothing is planned here, unlike in profileSet, so an entry that this phone refuses can be taken
// out as well as one it applies.
int profileUnset(int argc, char** argv) {
    if (argc < 3) return usage();
    if (refusedName(argv[1])) return 2;
    std::optional<CustomProfile> profile = loadOrSay(argv[1]);
    if (!profile) return 1;
    std::string key;
    for (int i = 2; i < argc; ++i) key += (i > 2 ? " " : "") + std::string(argv[i]);
    if (!unsetEntry(*profile, key)) {
        std::fprintf(stderr, "quarry: %s sets no %s\n", profile->name.c_str(), printable(key).c_str());
        return 1;
    }
    if (!saveOrSay(*profile)) return 1;
    std::printf("quarry: %s: %s unset, back to the base's\n", profile->name.c_str(), printable(key).c_str());
    return 0;
}

void writeNumbers(Json& json, const std::vector<std::int64_t>& numbers) {
    json.beginArray();
    for (std::int64_t number : numbers) json.number(number);
    json.endArray();
}

void writeWords(Json& json, const std::vector<std::string>& words) {
    json.beginArray();
    for (const std::string& word : words) json.string(word);
    json.endArray();
}

void writeDevice(Json& json, const std::optional<DeviceOffer>& device) {
    // Null says that the device was not found. An object with empty lists says that it was found
    // but its list files gave nothing.
    if (!device) {
        json.null();
        return;
    }
    json.beginObject().key("path").string(device->path).key("governors");
    writeWords(json, device->governors);
    json.key("frequencies_mhz");
    writeNumbers(json, device->frequenciesMhz);
    json.endObject();
}

// What the phone offers for each key, for the page's editor.
void writeOffers(Json& json, const PhoneOffers& offers) {
    json.key("offers").beginObject().key("policies").beginArray();
    for (const PolicyOffer& policy : offers.policies) {
        json.beginObject().key("name").string(policy.name).key("governors");
        writeWords(json, policy.governors);
        json.key("frequencies_mhz");
        writeNumbers(json, policy.frequenciesMhz);
        json.key("lowest_mhz");
        policy.lowestMhz ? json.number(*policy.lowestMhz) : json.null();
        json.key("highest_mhz");
        policy.highestMhz ? json.number(*policy.highestMhz) : json.null();
        json.endObject();
    }
    json.endArray().key("cpus").beginArray();
    for (int cpu : offers.switchableCpus) json.number(cpu);
    json.endArray().key("schedulers");
    writeWords(json, offers.schedulers);
    json.key("gpu");
    writeDevice(json, offers.gpu);
    json.key("bus");
    writeDevice(json, offers.bus);
    json.key("swappiness_max").number(offers.highestSwappiness).key("groups");
    writeWords(json, offers.groups);
    json.key("refresh_rates").beginArray();
    for (int rate : offers.refreshRates) json.number(rate);
    json.endArray().endObject();
}

// The plan's error goes into the object and does not cut it short. A failed plan has no writes,
// settings or keys, so their arrays are empty, and the offers drawn from the writes (policies,
// CPUs, schedulers) are empty with them; the GPU, bus, groups and rates are still read.
void showJson(const CustomProfile& profile, const CustomPlan& plan) {
    Json json;
    json.beginObject().key("name").string(profile.name).key("base").string(profile.base).key("chain").beginArray();
    for (const std::string& name : plan.chain) json.string(name);
    json.endArray().key("error").stringOrNull(plan.error).key("writes").beginArray();
    // A write whose key is empty still has the built-in profile's value; otherwise the key names
    // the entry that last set it.
    for (const CustomWrite& write : plan.writes) {
        json.beginObject()
            .key("target")
            .string(write.write.target)
            .key("value")
            .string(write.write.value)
            .key("property")
            .boolean(write.write.property)
            .key("group")
            .string(write.write.group)
            .key("key")
            .stringOrNull(write.key)
            .endObject();
    }
    json.endArray().key("settings").beginArray();
    for (const SettingWrite& setting : plan.settings) {
        json.beginObject()
            .key("space")
            .string(setting.space)
            .key("name")
            .string(setting.name)
            .key("value")
            .string(setting.value)
            .key("key")
            .string(setting.key)
            .endObject();
    }
    json.endArray().key("keys").beginArray();
    for (const KeyOutcome& outcome : plan.keys) {
        json.beginObject()
            .key("profile")
            .string(outcome.profile)
            .key("key")
            .string(outcome.key)
            .key("value")
            .string(outcome.value)
            .key("applied")
            .boolean(outcome.applied)
            .key("note")
            .stringOrNull(outcome.note)
            .endObject();
    }
    json.endArray();
    // The offers are taken from the plan after its keys were applied, so a policy or queue whose
    // writes were dropped with a group is not offered.
    writeOffers(json, readOffers(plan.writes));
    json.endObject();
    std::printf("%s\n", json.text().c_str());
}

int profileShow(int argc, char** argv) {
    bool asJson = argc == 3 && std::strcmp(argv[2], "--json") == 0;
    if (argc != 2 && !asJson) return usage();
    if (refusedName(argv[1])) return 2;
    std::optional<CustomProfile> profile = loadOrSay(argv[1]);
    if (!profile) return 1;
    CustomPlan plan = planCustomProfile(thorq::detectSoc(), *profile);
    if (asJson) {
        showJson(*profile, plan);
        return plan.error.empty() ? 0 : 1;
    }
    if (!plan.error.empty()) {
        std::fprintf(stderr, "quarry: %s\n", printable(plan.error).c_str());
        return 1;
    }
    std::string chain;
    // Reads from the profile down to the built-in one, such as "fps <- mine <- daytoday".
    for (const std::string& name : plan.chain) chain += (chain.empty() ? "" : " <- ") + name;
    std::printf("Profile %s (%s), on this phone:\n", profile->name.c_str(), chain.c_str());
    for (const CustomWrite& write : plan.writes) {
        // A write no key has touched is labelled with the built-in profile, the last name of the
        // chain. That holds because the return above has dealt with failed plans, whose chain can
        // stop earlier.
        std::printf("  %s %s %s  [%s]\n", write.write.property ? "prop" : "file", printable(write.write.target).c_str(),
                    printable(write.write.value).c_str(),
                    write.key.empty() ? plan.chain.back().c_str() : printable(write.key).c_str());
    }
    for (const SettingWrite& setting : plan.settings) {
        std::printf("  setting %s/%s %s  [%s]\n", setting.space.c_str(), setting.name.c_str(),
                    printable(setting.value).c_str(), printable(setting.key).c_str());
    }
    for (const KeyOutcome& outcome : plan.keys) {
        if (outcome.applied) continue;
        std::printf("Left out: %s %s (%s, from %s): %s\n", printable(outcome.key).c_str(),
                    printable(outcome.value).c_str(), outcome.profile.c_str(), outcome.profile.c_str(),
                    printable(outcome.note).c_str());
    }
    return 0;
}

// A file that cannot be loaded gets its own line with the reason and does not end the list, and
// the exit status stays 0: one damaged profile hides none of the others.
int profileList(int argc, char** argv) {
    bool asJson = argc == 2 && std::strcmp(argv[1], "--json") == 0;
    if (argc != 1 && !asJson) return usage();
    Json json;
    json.beginArray();
    for (const std::string& name : listCustomProfiles()) {
        LoadedProfile loaded = loadCustomProfile(name);
        if (asJson) {
            json.beginObject().key("name").string(name).key("base");
            if (loaded.profile)
                json.string(loaded.profile->base)
                    .key("keys")
                    .number(static_cast<std::int64_t>(loaded.profile->entries.size()));
            else
                json.null().key("keys").null();
            json.key("error").stringOrNull(loaded.error).endObject();
        } else if (loaded.profile) {
            std::printf("%s  from %s, %zu key(s)\n", name.c_str(), loaded.profile->base.c_str(),
                        loaded.profile->entries.size());
        } else {
            std::printf("%s  not used: %s\n", name.c_str(), printable(loaded.error).c_str());
        }
    }
    json.endArray();
    if (asJson) std::printf("%s\n", json.text().c_str());
    return 0;
}

// The first line of the rules file that names the profile as a word, and
// its number; 0 when none does.
std::pair<int, std::string> namedByRules(const std::string& name) {
    FileText rules = readText(rulesPath, 65536);
    std::size_t start = 0;
    int number = 0;
    while (rules.present && start < rules.text.size()) {
        ++number;
        std::size_t end = rules.text.find('\n', start);
        std::string line = rules.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? rules.text.size() : end + 1;
        // Text behind a # is a comment and does not count; without one, find gives npos and the
        // whole line stays.
        line = line.substr(0, line.find('#'));
        std::size_t at = 0;
        // A hit counts only between blanks or line ends, the \r of a CRLF file among them. In
        // "fps-x fps" the first hit, at 0, is followed by "-", so the search goes on at 3 and
        // finds the word at 6.
        while ((at = line.find(name, at)) != std::string::npos) {
            bool before = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
            std::size_t after = at + name.size();
            if (before && (after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '\r'))
                return {number, line};
            at = after;
        }
    }
    return {0, ""};
}

// Three uses keep a profile from being removed: being the kept one, being named by a rule, being
// the base of another. They are looked up before unlink, so a refusal leaves the file in place.
int profileRm(int argc, char** argv) {
    if (argc != 2) return usage();
    std::string name = argv[1];
    if (refusedName(name)) return 2;
    // A file that is there but cannot be read as a profile may be removed too: loadOrSay says what
    // is wrong with it and exists lets the command go on.
    if (!loadOrSay(name) && !exists(customProfilePath(name).c_str())) return 1;
    // The kept profile's line as written, whether or not this quarry can use it.
    FileText choice = readText(choicePath, 4096);
    // The newlines on both sides make the match a whole line: with "profile=fps2" kept, "fps" can
    // still be removed.
    if (choice.present && ("\n" + choice.text + "\n").find("\nprofile=" + name + "\n") != std::string::npos) {
        std::fprintf(stderr, "quarry: %s is the kept profile (quarry use another one first)\n", name.c_str());
        return 1;
    }
    if (auto [line, rule] = namedByRules(name); line != 0) {
        std::fprintf(stderr, "quarry: %s is named by a rule, line %d of %s: %s\n", name.c_str(), line, rulesPath,
                     printable(std::string(trimRight(rule))).c_str());
        return 1;
    }
    // Direct bases are enough: when a third profile rests on this one through a second, the second
    // is found here.
    for (const std::string& other : listCustomProfiles()) {
        LoadedProfile loaded = loadCustomProfile(other);
        if (loaded.profile && loaded.profile->base == name) {
            std::fprintf(stderr, "quarry: %s is the base of profile %s\n", name.c_str(), other.c_str());
            return 1;
        }
    }
    if (unlink(customProfilePath(name).c_str()) != 0) {
        std::fprintf(stderr, "quarry: cannot remove %s: %s\n", customProfilePath(name).c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("quarry: profile %s removed\n", name.c_str());
    return 0;
}

}  // namespace

// argv[0] is taken to be the word before the subcommand and argv[1] the subcommand; each method
// gets the array moved by one, with its own word in argv[0].
int runProfile(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string_view what = argv[1];
    if (what == "--help" || what == "help") {
        printUsage(stdout);
        return 0;
    }
    if (what == "new") return profileNew(argc - 1, argv + 1);
    if (what == "set") return profileSet(argc - 1, argv + 1);
    if (what == "unset") return profileUnset(argc - 1, argv + 1);
    if (what == "show") return profileShow(argc - 1, argv + 1);
    if (what == "list") return profileList(argc - 1, argv + 1);
    if (what == "rm") return profileRm(argc - 1, argv + 1);
    std::fprintf(stderr, "quarry: profile: unknown word '%.64s'\n", printable(what).c_str());
    return usage();
}

}  // namespace quarry
