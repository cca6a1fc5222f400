#pragma once
// A profile of the user's own, planned on this phone: the tuner's own plan for
// its base, with each key of the user's laid over the entries of that plan it
// names. A key is checked against what this phone accepts before anything is
// written; one that names no entry of the plan here is left out, never written.
#include "custom_profile.hpp"
#include "profile.hpp"
#include "soc.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarry {

struct CustomWrite {
    thorq::PlannedWrite write;
    std::string key;  // the user's key that set the value; "" when it is the base's
};

// A value of Android's settings the plan puts, as kov's refresh-rate lock
// puts it ("system", "peak_refresh_rate").
struct SettingWrite {
    std::string space;
    std::string name;
    std::string value;
    std::string key;  // the user's key that set it
};

struct KeyOutcome {
    std::string profile;  // the profile whose line it is (a base's keys come first)
    std::string key;
    std::string value;
    bool applied = false;
    std::string note;  // what the phone accepts, when it was left out; how it was snapped
};

struct CustomPlan {
    std::optional<thorq::TuningProfile> root;  // the built-in profile at the bottom of the chain
    std::vector<std::string> chain;            // the profile, its base, ... down to the built-in one
    std::vector<CustomWrite> writes;
    std::vector<SettingWrite> settings;  // after the writes; none of the built-in profiles puts any
    std::vector<KeyOutcome> keys;
    std::string error;  // the chain cannot be planned (a base missing, damaged, or a loop)
};

// Plans `profile` on this phone: every write, from the base or from a key.
CustomPlan planCustomProfile(thorq::SocType soc, const CustomProfile& profile,
                             const ProfileLoader& load = loadCustomProfile);

// What this phone offers for the keys, as its own files list it, for the
// page's editor: a choice is made among these, never typed free.
struct PolicyOffer {
    std::string name;  // "policy4"
    std::vector<std::string> governors;
    std::vector<std::int64_t> frequenciesMhz;  // listed ones; empty where the policy lists none
    std::optional<std::int64_t> lowestMhz, highestMhz;
};
struct DeviceOffer {
    std::string path;  // the devfreq device
    std::vector<std::string> governors;
    std::vector<std::int64_t> frequenciesMhz;
};
struct PhoneOffers {
    std::vector<PolicyOffer> policies;  // those the tuner's plan reaches
    std::vector<int> switchableCpus;    // CPUs the tuner switches online and off
    std::vector<std::string> schedulers;
    std::optional<DeviceOffer> gpu, bus;
    std::int64_t highestSwappiness = 100;
    std::vector<std::string> groups;
    std::vector<int> refreshRates;  // what the display offers; empty: refresh_hz is refused
};
PhoneOffers readOffers(const std::vector<CustomWrite>& writes);

// The keys a user can give, for the usage text and the page: their forms.
const std::vector<std::string>& customKeyForms();

// Puts a plan's settings with the platform's settings tool (an argument
// vector, no shell line: a value is data), after its kernel writes and
// properties: only those whose value in force (`settings get`) differs.
// Returns how many were refused or could not be put.
int putSettings(const std::vector<SettingWrite>& settings);

// Whether a written plan is what `plan` asks, as thorq's planner gives it.
std::vector<thorq::PlannedWrite> plannedWrites(const CustomPlan& plan);

// A profile by the name quarry keeps it under, planned on this phone: one of
// the three, as thorq's own dry run plans it, or one of the user's, read from
// its file with the trust checks and planned over its base. Everything that
// applies, verifies or records a profile by name takes its writes from here.
struct NamedPlan {
    std::string name;
    std::optional<thorq::TuningProfile> builtIn;  // game, daytoday or efficiency
    std::string base;                             // one of the user's: the base its file names; "" for the three
    std::vector<thorq::PlannedWrite> writes;
    std::vector<SettingWrite> settings;  // one of the user's: what refresh_hz puts, after the writes
    std::vector<KeyOutcome> keys;        // one of the user's: each of its keys (its bases' first), applied or not
    std::string error;                   // why it cannot be planned here; then there are no writes
};
NamedPlan planNamedProfile(thorq::SocType soc, const std::string& name);
// Why a profile of the user's, as loaded, cannot be used ("" when it can).
std::string unusableBecause(const std::string& name, const LoadedProfile& loaded);

// Whether `name` is one of the three or could name one of the user's (its file is not read).
bool isProfileWord(std::string_view name);

// "cpu.policy4.max_mhz 9999 left out: ..." for each key of `plan` this phone
// does not take, in the plan's order.
std::vector<std::string> leftOutLines(const NamedPlan& plan);

}  // namespace quarry
