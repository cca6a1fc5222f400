// Profiles of the user's own on the simulated devices: `quarry profile` with
// the real tuner's plan, each key checked against what the phone's files offer.
#include "json_value.hpp"
#include "run_tool.hpp"
#include "steps.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace e2e {
namespace {

using sandbox::Device;

// The installation directory on the simulated phone. The next constant, and one expected message
// in the refusal table, spell the same path out as literals, so a change here has to be made in
// those places too or the tools are installed in one directory and looked for in another.
const std::string home = "/data/Thornquarry";
const std::string q = "/data/Thornquarry/quarry";
const std::vector<std::string> allDevices{"bare", "exynos", "generic", "mediatek", "qualcomm", "tensor", "unisoc"};

// Reads in binary mode, so the bytes of an executable reach the device unaltered. A path that
// cannot be opened gives an empty string rather than an error, and the device then gets an empty
// tool.
std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Gives the named device the two tools these tests need, both executable by anyone (0755). The
// tests that need restore or kov as well add them on top of the device returned here.
Device phone(const std::string& name) {
    return device(name)
        .file(home + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(home + "/quarry", hostFile(toolBinary("quarry")), 0755);
}

JsonValue parsed(const std::string& text) { return JsonReader(text).document(); }

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        // Scheduler files mark the active entry with brackets, and those are dropped so that it
        // compares equal to its plain name: "[none] kyber" gives "none" and "kyber". The size test
        // leaves a bare "[]" as it is.
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') word = word.substr(1, word.size() - 2);
        out.push_back(word);
    }
    return out;
}

// A file of the device's, "" when it has none.
std::string readIf(const Device& dev, const std::string& path) {
    return dev.find(dev.resolve(path)) != nullptr ? dev.read(path) : "";
}

// What a device offers for the keys: read from its description, as a user
// reads the phone's own files.
struct Offer {
    // `value` is what is typed after the key, while `lands` holds what the files receive. The two
    // can differ in unit: a minimum typed as 300 MHz lands as 300000, since cpufreq files count in
    // kHz.
    std::string key, value;
    // The targets the key must set, with the value each must then hold.
    std::map<std::string, std::string> lands;
};

// Drops the file name from the target, resolves the directory on the device and keeps its last
// component. If cpu4/cpufreq is a link to cpufreq/policy4, a target in it gives "policy4". The
// result is empty when the real directory is not named after a policy, and callers have to allow
// for that.
std::string policyOf(const Device& dev, const std::string& target) {
    std::string real = dev.resolve(target.substr(0, target.rfind('/')));
    std::string name = real.substr(real.rfind('/') + 1);
    return name.starts_with("policy") ? name : "";
}

// Works out the expected results from the device's own files and the base plan's target list,
// without asking quarry what it offers, so the test compares two independent answers. A key whose
// targets the plan does not write is left out, so the list may be short or empty on a sparse
// device.
std::vector<Offer> offers(const Device& dev, const JsonValue& base) {
    std::vector<Offer> out;
    // Collects the plan's file targets that end in the given tail, in plan order. Properties are
    // skipped because their names are not paths. The size test comes first because the subtraction
    // in the compare would wrap around for a target shorter than the tail.
    auto targetsEnding = [&](const std::string& tail) {
        std::vector<std::string> found;
        for (const JsonValue& write : base["writes"].items) {
            const std::string& target = write["target"].text;
            if (!write["property"].boolean && target.size() >= tail.size() &&
                target.compare(target.size() - tail.size(), tail.size(), tail) == 0)
                found.push_back(target);
        }
        return found;
    };
    // A governor the first policy the plan reaches offers, other than the plan's.
    for (const std::string& target : targetsEnding("/scaling_governor")) {
        std::string policy = policyOf(dev, target);
        // A target outside any policy directory is passed over and the search goes on. Once a
        // policy is found the loop ends with it, whichever way the rest of the body goes, so the
        // cpu offers concern one policy at most.
        if (policy.empty()) continue;
        std::vector<std::string> governors =
            words(readIf(dev, "/sys/devices/system/cpu/cpufreq/" + policy + "/scaling_available_governors"));
        if (governors.empty()) break;
        // Takes the last governor in the policy's list. Several cores can share one policy, so
        // each governor target that resolves to the same policy is expected to hold the new value,
        // not just the one that led here.
        Offer offer{"cpu." + policy + ".governor", governors.back(), {}};
        for (const std::string& other : targetsEnding("/scaling_governor")) {
            if (policyOf(dev, other) == policy) offer.lands[other] = governors.back();
        }
        out.push_back(offer);
        // Its lowest frequency as the minimum: never above any maximum.
        std::string directory = dev.resolve(target.substr(0, target.rfind('/')));
        std::vector<std::string> listed = words(readIf(dev, directory + "/scaling_available_frequencies"));
        // A policy without a frequency table falls back on cpuinfo_min_freq. With a table, the
        // first entry is only a starting point: drivers list frequencies in either direction, so
        // the loop below searches for the smallest.
        std::string lowest = listed.empty() ? words(dev.read(directory + "/cpuinfo_min_freq")).at(0) : listed.front();
        for (const std::string& entry : listed) {
            if (std::stoll(entry) < std::stoll(lowest)) lowest = entry;
        }
        // The key takes MHz and the file holds kHz. 300000 becomes "300" and converts back to
        // 300000, so it can be checked exactly; 307200 would become "307" and convert back to
        // 307000, so the minimum is left out and only the governor offer stands.
        Offer minimum{"cpu." + policy + ".min_mhz", std::to_string(std::stoll(lowest) / 1000), {}};
        std::string landed = std::to_string(std::stoll(lowest) / 1000 * 1000);
        if (landed != lowest) break;  // not a whole MHz: the key cannot name it exactly
        for (const std::string& other : targetsEnding("/scaling_min_freq")) {
            if (policyOf(dev, other) == policy) minimum.lands[other] = lowest;
        }
        // The plan may set a governor without setting a minimum for the same policy. An offer
        // without targets would check nothing, so it is not added.
        if (!minimum.lands.empty()) out.push_back(minimum);
        break;
    }
    // For keys that put the same text into every target with a given tail, such as the read-ahead
    // of all queues in the plan. The key is dropped when the plan has no such target.
    auto plain = [&](const std::string& key, const std::string& value, const std::string& tail) {
        Offer offer{key, value, {}};
        for (const std::string& target : targetsEnding(tail)) offer.lands[target] = value;
        if (!offer.lands.empty()) out.push_back(offer);
    };
    plain("vm.swappiness", "33", "/proc/sys/vm/swappiness");
    plain("vm.dirty_ratio", "17", "/proc/sys/vm/dirty_ratio");
    plain("vm.dirty_background_ratio", "7", "/proc/sys/vm/dirty_background_ratio");
    plain("io.read_ahead_kb", "384", "/queue/read_ahead_kb");
    // A scheduler the first queue offers: every queue that offers it takes it.
    std::vector<std::string> queues = targetsEnding("/queue/scheduler");
    if (!queues.empty()) {
        // The name comes from the first queue in the plan, but queues can differ in what they
        // support. A queue that lacks the scheduler stays out of `lands`, so the test expects it
        // to keep the base's value with no key marked on it.
        std::vector<std::string> list = words(readIf(dev, queues.front()));
        if (!list.empty()) {
            Offer offer{"io.scheduler", list.front(), {}};
            for (const std::string& queue : queues) {
                std::vector<std::string> its = words(readIf(dev, queue));
                if (std::find(its.begin(), its.end(), list.front()) != its.end()) offer.lands[queue] = list.front();
            }
            out.push_back(offer);
        }
    }
    return out;
}

class CustomProfileKeys : public SandboxParamTest<std::string> {};

// Each key on each device: the value lands where the tuner's tables put it,
// and every other write is the base's, in the base's order.
TEST_P(CustomProfileKeys, ValueLandsWhereTheTablesPutItAndTheRestIsTheBase) {
    Device dev = phone(GetParam());
    Steps first = runSteps(dev, {q + " profile new mine from game", q + " profile show mine --json"});
    ASSERT_EQ(first.statuses[0], 0) << first.outputs[0];
    ASSERT_EQ(first.statuses[1], 0) << first.outputs[1];
    JsonValue base = parsed(first.outputs[1]);
    // The chain runs from the profile itself to its base, so a new profile made from game has
    // exactly two entries, with game at index 1.
    EXPECT_EQ(base["chain"].items.size(), 2u);
    EXPECT_EQ(base["chain"][1].text, "game");
    std::vector<Offer> keys = offers(dev, base);
    // The bare device may offer fewer than three keys, or none, in which case the loop below has
    // nothing to do. On the other devices a short list would mean that the test had quietly
    // stopped checking anything.
    if (GetParam() != "bare") {
        ASSERT_GE(keys.size(), 3u) << "the device offers too little to test";
    }
    for (const Offer& offer : keys) {
        SCOPED_TRACE(offer.key + " " + offer.value);
        // The profile is created anew for each key because every run starts from `dev` without it.
        // That keeps the keys apart: each result shows the base plus one key, not the sum of the
        // keys tried so far.
        Steps run =
            runSteps(dev, {q + " profile new mine from game", q + " profile set mine " + offer.key + " " + offer.value,
                           q + " profile show mine --json"});
        ASSERT_EQ(run.statuses[1], 0) << run.outputs[1];
        JsonValue shown = parsed(run.outputs[2]);
        // Equal counts show that the key neither adds nor drops a write. It also makes it valid to
        // walk both lists with one index, so this has to be fatal.
        ASSERT_EQ(shown["writes"].items.size(), base["writes"].items.size());
        for (std::size_t i = 0; i < base["writes"].items.size(); ++i) {
            const JsonValue& was = base["writes"][i];
            const JsonValue& now = shown["writes"][i];
            ASSERT_EQ(now["target"].text, was["target"].text) << "the base's order";
            auto lands = offer.lands.find(now["target"].text);
            // `lands` lists file targets only, so a property is compared with the base even if its
            // name were found there. A write that the key does not touch must have a null key as
            // well as the old value, as the key field tells the user which writes are their own.
            if (lands != offer.lands.end() && !now["property"].boolean) {
                EXPECT_EQ(now["value"].text, lands->second) << now["target"].text;
                EXPECT_EQ(now["key"].text, offer.key);
            } else {
                EXPECT_EQ(now["value"].text, was["value"].text) << now["target"].text << " is the base's";
                EXPECT_TRUE(now["key"].isNull()) << now["target"].text;
            }
        }
    }
}

// The editor's choices are the phone's own lists, for each policy the plan reaches.
TEST_P(CustomProfileKeys, OffersAreThePhonesOwnLists) {
    Device dev = phone(GetParam());
    Steps run = runSteps(dev, {q + " profile new mine from daytoday", q + " profile show mine --json"});
    ASSERT_EQ(run.statuses[1], 0) << run.outputs[1];
    JsonValue shown = parsed(run.outputs[1]);
    const JsonValue& offers = shown["offers"];
    // Built from the plan's governor targets, as a set because several cores lead to the same
    // policy. Targets outside a policy directory add an empty name, which is erased after the loop
    // so that it is not expected among the offers.
    std::set<std::string> reached;
    for (const JsonValue& write : shown["writes"].items) {
        const std::string& target = write["target"].text;
        if (target.ends_with("/scaling_governor")) reached.insert(policyOf(dev, target));
    }
    reached.erase("");
    std::set<std::string> offered;
    for (const JsonValue& policy : offers["policies"].items) {
        const std::string& name = policy["name"].text;
        offered.insert(name);
        std::string directory = "/sys/devices/system/cpu/cpufreq/" + name;
        std::vector<std::string> governors;
        for (const JsonValue& governor : policy["governors"].items) governors.push_back(governor.text);
        // Compared as lists, so the order has to be the phone's own as well as the names.
        EXPECT_EQ(governors, words(readIf(dev, directory + "/scaling_available_governors"))) << name;
        // The phone's file is in kHz and the offer in whole MHz, both cut down by integer
        // division: 1804800 is offered as 1804. std::stoll throws on empty text, so a policy
        // without cpuinfo_max_freq fails the test here.
        EXPECT_EQ(static_cast<long long>(policy["highest_mhz"].number),
                  std::stoll(readIf(dev, directory + "/cpuinfo_max_freq")) / 1000)
            << name;
    }
    // Comparing whole sets catches both mistakes: a policy offered that the plan does not reach,
    // and one reached that is not offered.
    EXPECT_EQ(offered, reached);
    std::vector<std::string> groups;
    for (const JsonValue& group : offers["groups"].items) groups.push_back(group.text);
    EXPECT_EQ(groups, (std::vector<std::string>{"io", "vm", "runtime", "graphics", "thermal", "scheduler", "kernel",
                                                "bus", "cpu", "vendor"}));
}

// The rates a device's display offers: the modes its display service holds
// ("1080x2400@60.000004 ...", the rate as SurfaceFlinger reports it), each
// rounded to a whole rate; none where it lists no mode.
std::vector<int> displayRates(const Device& dev) {
    std::set<int> rates;
    auto modes = dev.services.find("display/modes");
    std::istringstream in(modes == dev.services.end() ? "" : modes->second);
    for (std::string mode; in >> mode;)
        rates.insert(static_cast<int>(std::lround(std::stod(mode.substr(mode.find('@') + 1)))));
    return {rates.begin(), rates.end()};
}

// kov -lockfps's own targets: the seven rate properties and the three
// refresh-rate settings it gives the rate.
const std::vector<std::string> rateProperties{
    "debug.choreographer.fps",    "ro.surface_flinger.running_rate", "ro.sf.frame_rate",
    "ro.sf.default_refresh_rate", "ro.sf.implicit_refresh_rate",     "ro.vendor.display.default_fps",
    "persist.vendor.dfps.level"};
// The order matters in this list and in the one above: the test compares both with the order in
// which quarry reports its writes and settings.
const std::vector<std::string> rateSettings{"peak_refresh_rate", "min_refresh_rate", "user_refresh_rate"};

// refresh_hz on each device: every rate its display offers lands on kov's
// rate properties and settings, marked as the user's, the base's writes stay
// as they were, and a profile on top of it replaces its rate rather than
// adding a second; a device whose display lists none refuses the key.
TEST_P(CustomProfileKeys, RefreshRateIsARateTheDisplayOffersOnKovsTargets) {
    Device dev = phone(GetParam());
    std::vector<int> rates = displayRates(dev);
    // Two steps come first, then three for each rate: set, show as JSON, show as text. Rate i
    // therefore starts at step 2 + 3 * i, so the second rate uses steps 5, 6 and 7. All rates are
    // set on one profile in one run, which also shows that setting the key again replaces the
    // earlier rate.
    std::vector<std::string> steps{q + " profile new mine from efficiency", q + " profile show mine --json"};
    for (int rate : rates) {
        steps.push_back(q + " profile set mine refresh_hz " + std::to_string(rate));
        steps.push_back(q + " profile show mine --json");
        steps.push_back(q + " profile show mine");
    }
    // Without any rate the loop above adds nothing, so this refused command becomes step 2, which
    // the early return below checks.
    if (rates.empty()) steps.push_back(q + " profile set mine refresh_hz 60");
    Steps run = runSteps(dev, steps);
    ASSERT_EQ(run.statuses[1], 0) << run.outputs[1];
    JsonValue base = parsed(run.outputs[1]);
    std::vector<int> offered;
    for (const JsonValue& rate : base["offers"]["refresh_rates"].items)
        offered.push_back(static_cast<int>(rate.number));
    EXPECT_EQ(offered, rates);
    EXPECT_EQ(base["settings"].items.size(), 0u) << "efficiency puts no setting";
    if (rates.empty()) {
        EXPECT_EQ(run.statuses[2], 1);
        EXPECT_NE(run.outputs[2].find("refresh_hz 60 refused: this phone's display lists no refresh rates; nothing "
                                      "was changed"),
                  std::string::npos)
            << run.outputs[2];
        return;
    }
    EXPECT_GE(rates.size(), 2u);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        std::string rate = std::to_string(rates[i]);
        SCOPED_TRACE(rate);
        std::size_t at = 2 + 3 * i;
        ASSERT_EQ(run.statuses[at], 0) << run.outputs[at];
        JsonValue shown = parsed(run.outputs[at + 1]);
        ASSERT_EQ(shown["writes"].items.size(), base["writes"].items.size() + rateProperties.size());
        // `b` counts the base writes met so far. Writes marked refresh_hz are collected and
        // skipped, so they may stand anywhere in the list while the others must follow the base
        // one for one. With seven marked writes and the total checked above, `b` ends at the
        // base's size and no base write can be lost.
        std::size_t b = 0;
        std::vector<std::string> properties;
        for (const JsonValue& write : shown["writes"].items) {
            if (write["key"].text == "refresh_hz") {
                EXPECT_TRUE(write["property"].boolean) << write["target"].text;
                EXPECT_EQ(write["value"].text, rate) << write["target"].text;
                properties.push_back(write["target"].text);
                continue;
            }
            ASSERT_LT(b, base["writes"].items.size());
            EXPECT_EQ(write["target"].text, base["writes"][b]["target"].text);
            EXPECT_EQ(write["value"].text, base["writes"][b]["value"].text) << write["target"].text;
            ++b;
        }
        EXPECT_EQ(properties, rateProperties);
        std::vector<std::string> settings;
        for (const JsonValue& setting : shown["settings"].items) {
            EXPECT_EQ(setting["space"].text, "system");
            EXPECT_EQ(setting["value"].text, rate);
            EXPECT_EQ(setting["key"].text, "refresh_hz");
            settings.push_back(setting["name"].text);
        }
        EXPECT_EQ(settings, rateSettings);
        const std::string& text = run.outputs[at + 2];
        // The text form is checked with its leading spaces, its two spaces before the bracket and
        // its newline, so a change to the layout of `profile show` has to be made here as well.
        EXPECT_NE(text.find("  prop debug.choreographer.fps " + rate + "  [refresh_hz]\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  setting system/peak_refresh_rate " + rate + "  [refresh_hz]\n"), std::string::npos)
            << text;
    }
    // A profile on top replaces the base's rate: one entry a target, its own.
    std::string low = std::to_string(rates.front()), high = std::to_string(rates.back());
    Steps chain = runSteps(dev, {q + " profile new mine from game", q + " profile set mine refresh_hz " + low,
                                 q + " profile new top from mine", q + " profile set top refresh_hz " + high,
                                 q + " profile show top --json"});
    ASSERT_EQ(chain.statuses[3], 0) << chain.outputs[3];
    JsonValue top = parsed(chain.outputs[4]);
    // Counts how often each rate property occurs. A size of seven shows that none is missing and a
    // count of one that the lower profile's write was replaced. If both profiles' writes were
    // kept, each count would be 2.
    std::map<std::string, int> seen;
    for (const JsonValue& write : top["writes"].items) {
        if (write["key"].text != "refresh_hz") continue;
        ++seen[write["target"].text];
        EXPECT_EQ(write["value"].text, high) << write["target"].text;
    }
    EXPECT_EQ(seen.size(), rateProperties.size());
    for (const auto& [target, count] : seen) EXPECT_EQ(count, 1) << target;
    ASSERT_EQ(top["settings"].items.size(), rateSettings.size());
    for (const JsonValue& setting : top["settings"].items) EXPECT_EQ(setting["value"].text, high);
}

INSTANTIATE_TEST_SUITE_P(Devices, CustomProfileKeys, ::testing::ValuesIn(allDevices));

// quarry use puts what refresh_hz names, with the rest of the profile: kov's
// rate properties and its refresh-rate settings, and a new rate replaces the
// last; no boot script of kov's is written, nor its rate file.
TEST(CustomProfileRefresh, UseAppliesTheRateOnKovsTargetsWithTheProfile) {
    // The restore tool is installed next to the other two for this test, which applies the profile
    // for real with `use` instead of only showing its plan.
    Device dev = phone("qualcomm").file(home + "/restore", hostFile(toolBinary("restore")), 0755);
    // The two reads stand between the two uses, so steps 3 and 4 see 120 on the live device while
    // result.after holds only the state following 60. Both stages are checked from a single run.
    Steps run =
        runSteps(dev, {q + " profile new mine from daytoday", q + " profile set mine refresh_hz 120", q + " use mine",
                       "getprop debug.choreographer.fps", "settings get system peak_refresh_rate",
                       q + " profile set mine refresh_hz 60", q + " use mine"});
    for (std::size_t i = 0; i < run.statuses.size(); ++i) ASSERT_EQ(run.statuses[i], 0) << i << ": " << run.outputs[i];
    EXPECT_EQ(run.outputs[3], "120\n");
    EXPECT_EQ(run.outputs[4], "120\n");
    // An ro.* property is set once a boot (init's property service refuses a
    // change: system/core/init/property_service.cpp), so those keep the first.
    for (const std::string& name : rateProperties)
        EXPECT_EQ(run.result.after.properties.at(name), name.starts_with("ro.") ? "120" : "60") << name;
    for (const std::string& name : rateSettings)
        EXPECT_EQ(run.result.after.settings.at("system/" + name), "60") << name;
    EXPECT_EQ(run.result.after.find("/data/adb/service.d/.lockfps.sh"), nullptr);
    EXPECT_EQ(run.result.after.find(home + "/.conf/fps"), nullptr);
}

// What a profile's refresh_hz put goes back once nothing of the user's puts
// a rate: with use off, a built-in profile or one of the user's without a
// rate; to kov's lock when the user keeps one, as the next boot would put
// it, otherwise to what was in force just before the first profile put a
// rate, and to the baseline's only where that was never noted. A rate the
// user chose after that is left alone. The phone's own choice is the
// Settings app's peak rate (packages/apps/Settings,
// PeakRefreshRatePreferenceController, writes Settings.System.PEAK_REFRESH_RATE).
struct RateBack {
    std::string name;
    bool kovLock = false;  // the user locked 60 Hz with kov -lockfps after the install
    bool baseline = true;
    std::vector<std::string> first{};  // after the install (the baseline), before `use fast`
    std::vector<std::string> then{};   // after `use fast` (refresh_hz 120)
    // What the rate's settings and debug.choreographer.fps hold in the end.
    std::string peak, min, fps;
    int lastStatus = 0;
    bool noted = false;  // whether quarry still knows a profile set the rate
};
// GoogleTest finds this overload through the type's namespace and prints the row's name in
// messages; without it a failed case would show the raw bytes of the struct.
void PrintTo(const RateBack& row, std::ostream* os) { *os << row.name; }

class RefreshRateBack : public SandboxParamTest<RateBack> {};

TEST_P(RefreshRateBack, GoesToThePhonesOwnOrKovsLock) {
    const RateBack& row = GetParam();
    Device dev = phone("qualcomm")
                     .file(home + "/restore", hostFile(toolBinary("restore")), 0755)
                     .file(home + "/kov", hostFile(toolBinary("kov")), 0755);
    dev.settings["system/peak_refresh_rate"] = "90";
    std::vector<std::string> steps;
    if (row.baseline) steps.push_back(home + "/restore --save " + home + "/.baseline");
    if (row.kovLock)
        steps.insert(steps.end(),
                     {"mkdir -p " + home + "/.conf && echo 60 > " + home + "/.conf/fps", home + "/kov -lockfps"});
    steps.insert(steps.end(), row.first.begin(), row.first.end());
    steps.insert(steps.end(),
                 {q + " profile new fast from daytoday", q + " profile set fast refresh_hz 120", q + " use fast"});
    std::size_t used = steps.size() - 1;
    steps.insert(steps.end(), row.then.begin(), row.then.end());
    Steps run = runSteps(dev, steps);
    for (std::size_t i = 0; i + 1 < run.statuses.size(); ++i)
        ASSERT_EQ(run.statuses[i], 0) << i << " " << steps[i] << ": " << run.outputs[i];
    EXPECT_EQ(run.statuses.back(), row.lastStatus) << run.outputs.back();
    ASSERT_NE(run.outputs[used].find("quarry: fast applied and kept"), std::string::npos) << run.outputs[used];
    const Device& after = run.result.after;
    auto setting = [&](const std::string& key) {
        auto it = after.settings.find("system/" + key);
        return it == after.settings.end() ? std::string("null") : it->second;
    };
    EXPECT_EQ(setting("peak_refresh_rate"), row.peak);
    EXPECT_EQ(setting("min_refresh_rate"), row.min);
    EXPECT_EQ(setting("user_refresh_rate"), row.min);
    auto fps = after.properties.find("debug.choreographer.fps");
    EXPECT_EQ(fps == after.properties.end() ? "" : fps->second, row.fps);
    EXPECT_EQ(after.find(home + "/.run/refresh_set") != nullptr, row.noted);
    if (row.noted) {
        EXPECT_EQ(after.read(home + "/.run/refresh_set"), "fast\n");
    } else {
        EXPECT_EQ(after.find(home + "/.run/refresh_before"), nullptr) << "both notes go once the rate is back";
    }
    EXPECT_EQ(after.find("/data/adb/service.d/.lockfps.sh") != nullptr, row.kovLock) << "kov's lock stays its own";
}

INSTANTIATE_TEST_SUITE_P(
    UseAndOff, RefreshRateBack,
    testing::ValuesIn(std::vector<RateBack>{
        RateBack{.name = "OffPutsBackThePhonesOwn", .then = {q + " use off"}, .peak = "90", .min = "null", .fps = ""},
        RateBack{.name = "OffGoesBackToKovsLock",
                 .kovLock = true,
                 .then = {q + " use off"},
                 .peak = "60",
                 .min = "60",
                 .fps = "60"},
        RateBack{.name = "ABuiltInProfileAfterItPutsBackThePhonesOwn",
                 .then = {q + " use game"},
                 .peak = "90",
                 .min = "null",
                 .fps = ""},
        RateBack{.name = "AProfileWithoutARateAfterItPutsBackThePhonesOwn",
                 .then = {q + " profile new plain from daytoday", q + " use plain"},
                 .peak = "90",
                 .min = "null",
                 .fps = ""},
        RateBack{.name = "AnotherRateReplacesItAndOffStillPutsBackThePhonesOwn",
                 .then = {q + " profile set fast refresh_hz 60", q + " use fast", q + " use off"},
                 .peak = "90",
                 .min = "null",
                 .fps = ""},
        RateBack{.name = "ARateTheUserChoseAfterOffIsLeftAlone",
                 .then = {q + " use off", "settings put system peak_refresh_rate 120", q + " use off"},
                 .peak = "120",
                 .min = "null",
                 .fps = ""},
        // The user's Smooth display choice after the install, and a rate
        // property of their own, are what was in force before the profile.
        RateBack{.name = "AChoiceMadeAfterTheInstallComesBackNotTheBaselines",
                 .first = {"settings put system peak_refresh_rate 60", "setprop debug.choreographer.fps 60"},
                 .then = {q + " use off"},
                 .peak = "60",
                 .min = "null",
                 .fps = "60"},
        RateBack{.name = "ASecondRateProfileLeavesWhatWasInForceBeforeTheFirst",
                 .first = {"settings put system peak_refresh_rate 60"},
                 .then = {q + " profile new smooth from daytoday", q + " profile set smooth refresh_hz 90",
                          q + " use smooth", q + " use off"},
                 .peak = "60",
                 .min = "null",
                 .fps = ""},
        RateBack{.name = "ABuiltInProfileAfterItPutsBackTheChoiceMadeAfterTheInstall",
                 .first = {"settings put system peak_refresh_rate 60"},
                 .then = {q + " use efficiency"},
                 .peak = "60",
                 .min = "null",
                 .fps = ""},
        // A note an older version left names the profile only.
        RateBack{.name = "WithoutTheNoteOfWhatWasInForceTheBaselinesComesBack",
                 .first = {"settings put system peak_refresh_rate 60"},
                 .then = {"rm " + home + "/.run/refresh_before", q + " use off"},
                 .peak = "90",
                 .min = "null",
                 .fps = ""},
        // use off's own part then fails (thorq's persistent values stay).
        RateBack{.name = "WithoutABaselineWhatWasInForceStillComesBack",
                 .baseline = false,
                 .then = {q + " use off"},
                 .peak = "90",
                 .min = "null",
                 .fps = "",
                 .lastStatus = 1},
        RateBack{.name = "WithoutEitherTheRateStaysAndIsStillNoted",
                 .baseline = false,
                 .then = {"rm " + home + "/.run/refresh_before", q + " use off"},
                 .peak = "120",
                 .min = "120",
                 .fps = "120",
                 .lastStatus = 1,
                 .noted = true},
        RateBack{.name = "WhileAProfileWithARateIsUsedItIsNoted",
                 .then = {q + " status"},
                 .peak = "120",
                 .min = "120",
                 .fps = "120",
                 .noted = true},
    }),
    [](const testing::TestParamInfo<RateBack>& info) { return info.param.name; });

// The rate's settings are put only where they differ from what `settings
// get` prints (SettingsService's shell command: the value, "null" when
// unset): a second use of the same rate puts none, and a change made since
// brings back only that one.
TEST(CustomProfileRefresh, OnlyTheRateSettingsThatDifferArePut) {
    Device dev = phone("qualcomm").file(home + "/restore", hostFile(toolBinary("restore")), 0755);
    auto puts = [](const Steps& run) {
        std::vector<std::string> put;
        for (const sandbox::Effect& effect : run.result.trace.effects) {
            if (effect.kind == sandbox::Effect::Kind::Exec && effect.path == "/system/bin/settings" &&
                effect.argv.size() == 5 && effect.argv[1] == "put")
                put.push_back(effect.argv[2] + "/" + effect.argv[3] + "=" + effect.argv[4]);
        }
        return put;
    };
    constexpr auto traced = sandbox::RunOptions::Tracing::Full;
    Steps first = runSteps(
        dev, {q + " profile new fast from daytoday", q + " profile set fast refresh_hz 120", q + " use fast"}, traced);
    ASSERT_EQ(first.statuses[2], 0) << first.outputs[2];
    EXPECT_EQ(puts(first), (std::vector<std::string>{"system/peak_refresh_rate=120", "system/min_refresh_rate=120",
                                                     "system/user_refresh_rate=120"}));
    Steps again = runSteps(sandbox::kernelView(first.result), {q + " use fast"}, traced);
    ASSERT_EQ(again.statuses[0], 0) << again.outputs[0];
    EXPECT_EQ(puts(again), std::vector<std::string>{}) << "all three hold already";
    Device changed = sandbox::kernelView(again.result);
    changed.settings["system/peak_refresh_rate"] = "90";
    Steps back = runSteps(changed, {q + " use fast"}, traced);
    ASSERT_EQ(back.statuses[0], 0) << back.outputs[0];
    EXPECT_EQ(puts(back), std::vector<std::string>{"system/peak_refresh_rate=120"});
    EXPECT_EQ(back.result.after.settings.at("system/peak_refresh_rate"), "120");
}

// What setprop refuses when a profile of the user's is applied by difference.
// Android's setprop (system/core/toolbox/setprop.cpp) prints "Failed to set
// property" and exits 1 where init refuses the value: init's property service
// (system/core/init/property_service.cpp) sets an ro.* property once and
// refuses it afterwards. setprop itself refuses a value of PROP_VALUE_MAX (92)
// bytes or more. The stand-in answers both so (simulator/sandbox.cpp).
struct PropertyRefusal {
    std::string name;
    std::vector<std::string> steps;  // after `profile new fast from daytoday`; the last one is `use fast`
    std::string counts;              // how the last apply's counts end
    std::string line;                // the line that names the refused properties
    std::string call;                // a refused setprop, as the stand-in logs it
    int calls = 0;                   // how often the last apply made it
    bool said = true;                // the line is printed without -v: a failure, not a known refusal
};
void PrintTo(const PropertyRefusal& row, std::ostream* os) { *os << row.name; }

class PropertyRefusals : public SandboxParamTest<PropertyRefusal> {};

TEST_P(PropertyRefusals, AreNamedAndOnlyTheOnesItCouldTakeAreAFailure) {
    const PropertyRefusal& row = GetParam();
    Device dev = phone("qualcomm").file(home + "/restore", hostFile(toolBinary("restore")), 0755);
    std::vector<std::string> steps{q + " profile new fast from daytoday"};
    steps.insert(steps.end(), row.steps.begin(), row.steps.end());
    std::size_t last = steps.size() - 1;
    // The stand-in's calls of the last apply, apart from those before it.
    steps.insert(steps.end() - 1, "cp /.sandbox/calls /data/calls.before");
    ++last;
    steps.push_back(q + " status");
    Steps run = runSteps(dev, steps);
    for (std::size_t i = 0; i < last; ++i) ASSERT_EQ(run.statuses[i], 0) << steps[i] << ": " << run.outputs[i];
    const std::string& out = run.outputs[last];
    EXPECT_EQ(run.statuses[last], 0) << out;
    std::size_t applied = out.find("quarry: fast applied and kept (");
    ASSERT_NE(applied, std::string::npos) << out;
    EXPECT_EQ(out.substr(applied, out.find('\n', applied) - applied).ends_with(row.counts + ")"), true) << out;
    EXPECT_EQ(out.find("quarry: " + row.line + "\n") != std::string::npos, row.said) << out;
    EXPECT_NE(run.result.after.read(home + "/quarry.log").find("use fast: " + row.line + "\n"), std::string::npos)
        << run.result.after.read(home + "/quarry.log");
    std::size_t before = lines(run.result.after.read("/data/calls.before")).size();
    ASSERT_LE(before, run.result.calls.size());
    EXPECT_EQ(
        std::count(run.result.calls.begin() + static_cast<std::ptrdiff_t>(before), run.result.calls.end(), row.call),
        row.calls);
    EXPECT_EQ(run.outputs[last + 1].find("last apply failed"), std::string::npos) << run.outputs[last + 1];
}

const std::string tooLong(100, '4');

INSTANTIATE_TEST_SUITE_P(
    UseFast, PropertyRefusals,
    testing::ValuesIn(std::vector<PropertyRefusal>{
        // The ro.* ones hold the first rate until the next boot: known, not
        // tried again; the other two take the new one.
        PropertyRefusal{.name = "AnRoPropertySetAlreadyIsReadOnlyUntilTheNextBoot",
                        .steps = {q + " profile set fast refresh_hz 120", q + " use fast",
                                  q + " profile set fast refresh_hz 60", q + " use fast"},
                        .counts = "0 refused, 2 properties set, 5 read-only until the next boot",
                        .line = "5 properties read-only until the next boot (init sets an ro. property once a boot): "
                                "ro.surface_flinger.running_rate \"60\", ro.sf.frame_rate \"60\", "
                                "ro.sf.default_refresh_rate \"60\", ro.sf.implicit_refresh_rate \"60\", and 1 more",
                        .call = "setprop\tro.sf.frame_rate\t60",
                        .calls = 1,
                        .said = false},
        // One it could take is a failure, tried once more with the pass.
        PropertyRefusal{.name = "AValueSetpropRefusesIsAFailureTriedOnceMore",
                        .steps = {q + " profile set fast prop dalvik.vm.heapsize " + tooLong, q + " use fast"},
                        .counts = " properties set, 1 property refused",
                        .line = "1 property refused by setprop: dalvik.vm.heapsize \"" + tooLong + "\"",
                        .call = "setprop\tdalvik.vm.heapsize\t" + tooLong,
                        .calls = 2},
    }),
    [](const testing::TestParamInfo<PropertyRefusal>& info) { return info.param.name; });

// A DRM kernel's frame buffer lists its one mode without a rate
// (drm_fb_helper.c leaves the pixclock 0: "U:1080x2400p-0"), or there is none;
// the rates are what Android's display service lists (DisplayManagerService's
// dump, LocalDisplayAdapter's modes from SurfaceFlinger). Where that service
// cannot be asked, refresh_hz says why, as where the display lists no rate.
struct DisplayRates {
    std::string name;
    std::string device;
    std::string rate;
    std::function<void(Device&)> phone = [](Device&) {};
    std::function<void(sandbox::RunOptions&)> run = [](sandbox::RunOptions&) {};
    std::string says{};  // "" where the rate is taken
};
void PrintTo(const DisplayRates& row, std::ostream* os) { *os << row.name; }
class RefreshRateOffers : public SandboxParamTest<DisplayRates> {};

TEST_P(RefreshRateOffers, ComeFromTheDisplayService) {
    const DisplayRates& row = GetParam();
    Device dev = phone(row.device).file(home + "/.conf/profiles/mine", "from daytoday\n", 0644);
    row.phone(dev);
    const std::string profile = home + "/.conf/profiles/mine";
    sandbox::RunOptions options = quarry({"profile", "set", "mine", "refresh_hz", row.rate});
    row.run(options);
    auto result = runOn(dev, options);
    std::size_t asked = 0;
    for (const std::string& call : result.calls) asked += call == "dumpsys\tdisplay";
    EXPECT_EQ(asked, options.missingTools.contains("dumpsys") ? 0u : 1u) << "asked once, however often it plans";
    if (row.says.empty()) {
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_TRUE(result.after.read(profile).ends_with("\nfrom daytoday\nrefresh_hz " + row.rate + "\n"))
            << result.after.read(profile);
        return;
    }
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    EXPECT_NE(
        (result.out + result.err).find("refresh_hz " + row.rate + " refused: " + row.says + "; nothing was changed"),
        std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.after.read(profile), "from daytoday\n");
}

INSTANTIATE_TEST_SUITE_P(
    Phones, RefreshRateOffers,
    testing::ValuesIn(std::vector<DisplayRates>{
        {.name = "A120HzDrmPhoneTakes120", .device = "qualcomm", .rate = "120"},
        {.name = "ARateFromOnlyTheSecondResolution", .device = "qualcomm", .rate = "90"},
        {.name = "ADrmPhoneWithoutAFrameBuffer", .device = "tensor", .rate = "90"},
        {.name = "A90HzPhoneRefuses120", .device = "tensor", .rate = "120", .says = "this display offers 60 90 Hz"},
        {.name = "A59Point94HzPanelTakes60", .device = "generic", .rate = "60"},
        {.name = "NoDisplayDevice",
         .device = "bare",
         .rate = "60",
         .says = "this phone's display lists no refresh rates"},
        {.name = "NoDumpsys",
         .device = "qualcomm",
         .rate = "120",
         .run = [](sandbox::RunOptions& options) { options.missingTools.insert("dumpsys"); },
         .says =
             "the display service cannot be asked for the display's refresh rates (/system/bin/dumpsys: No such file "
             "or directory)"},
        {.name = "DumpsysFails",
         .device = "qualcomm",
         .rate = "120",
         .run = [](sandbox::RunOptions& options) { options.toolStatus["dumpsys"] = 1; },
         .says = "the display service cannot be asked for the display's refresh rates (dumpsys display exited with "
                 "status 1: dumpsys: failed (status 1))"},
        {.name = "TheDisplayServiceNotRunning",
         .device = "qualcomm",
         .rate = "120",
         .phone = [](Device& dev) { dev.services.erase("display/modes"); },
         .says = "the display service cannot be asked for the display's refresh rates (dumpsys display: Can't find "
                 "service: display)"},
    }),
    [](const testing::TestParamInfo<DisplayRates>& info) { return info.param.name; });

// quarry use plans a profile several times (the difference, the CPUs it
// brings online, what the apply saw): the display service is asked once.
TEST(CustomProfileRefresh, UseAsksTheDisplayServiceOnce) {
    Device dev = phone("exynos")
                     .file(home + "/restore", hostFile(toolBinary("restore")), 0755)
                     .file(home + "/.conf/profiles/fast", "from game\nrefresh_hz 120\n", 0644);
    auto result = runOn(dev, quarry({"use", "fast"}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.after.properties.at("debug.choreographer.fps"), "120");
    EXPECT_EQ(result.after.settings.at("system/peak_refresh_rate"), "120");
    EXPECT_EQ(std::count(result.calls.begin(), result.calls.end(), "dumpsys\tdisplay"), 1) << result.out;
}

class CustomProfileTest : public SandboxTest {};

// The expected list is the base plan with its thermal writes filtered out, order kept. Comparing
// it whole shows that switching a group off changes neither the values nor the order of the
// others.
TEST_F(CustomProfileTest, AGroupLeftOutWritesNothingOfItAndTheRestStays) {
    Steps run = runSteps(phone("qualcomm"), {q + " profile new cool from efficiency", q + " profile show cool --json",
                                             q + " profile set cool group.thermal off", q + " profile show cool --json",
                                             q + " profile set cool group.nosuch off"});
    ASSERT_EQ(run.statuses[2], 0) << run.outputs[2];
    JsonValue base = parsed(run.outputs[1]), without = parsed(run.outputs[3]);
    std::vector<std::string> expected, got;
    for (const JsonValue& write : base["writes"].items) {
        if (write["group"].text != "thermal") expected.push_back(write["target"].text + "=" + write["value"].text);
    }
    for (const JsonValue& write : without["writes"].items)
        got.push_back(write["target"].text + "=" + write["value"].text);
    // Guards against an empty test: if the base wrote nothing in the thermal group, both lists
    // would be equal without the key having any effect.
    EXPECT_LT(expected.size(), base["writes"].items.size()) << "efficiency writes thermal files on this device";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(run.statuses[4], 1);
    EXPECT_NE(
        run.outputs[4].find("the tuner's groups are io vm runtime graphics thermal scheduler kernel bus cpu vendor"),
        std::string::npos)
        << run.outputs[4];
}

struct Refusal {
    // A row passes when the refused command returns `status` and its output contains `says`, which
    // need not be the whole message. In this table 2 goes with a profile name that is not
    // acceptable in itself and 1 with the other refusals.
    const char* name;
    std::vector<std::string> setup;  // shell lines before the refused one
    std::string refused;
    int status;
    std::string says;
};
void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }

class CustomProfileRefusals : public SandboxParamTest<Refusal> {};

// Every refusal leaves the profile's file as it was and names what the phone accepts.
TEST_P(CustomProfileRefusals, AreNamedAndChangeNothing) {
    const Refusal& refusal = GetParam();
    std::vector<std::string> steps = refusal.setup;
    steps.push_back("cat " + home + "/.conf/profiles/mine 2>/dev/null");
    steps.push_back(refusal.refused);
    steps.push_back("cat " + home + "/.conf/profiles/mine 2>/dev/null");
    Steps run = runSteps(phone("qualcomm"), steps);
    std::size_t at = refusal.setup.size();
    for (std::size_t i = 0; i < at; ++i) ASSERT_EQ(run.statuses[i], 0) << refusal.setup[i] << ": " << run.outputs[i];
    EXPECT_EQ(run.statuses[at + 1], refusal.status) << run.outputs[at + 1];
    EXPECT_NE(run.outputs[at + 1].find(refusal.says), std::string::npos) << run.outputs[at + 1];
    EXPECT_EQ(run.outputs[at + 2], run.outputs[at]) << "the file is unchanged";
}

// Both the usual setup step and, in the row exists_already, the refused command itself. It builds
// on `q`, which has to be defined above it in the same source file to be initialised first.
const std::string make = q + " profile new mine from game";

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomProfileRefusals,
    ::testing::Values(
        Refusal{.name = "unknown_key",
                .setup = {make},
                .refused = q + " profile set mine cpu.turbo 1",
                .status = 1,
                .says = "cpu.turbo 1 refused: not a key; nothing was changed"},
        // The qualcomm device's policies offer no "ondemand".
        Refusal{.name = "governor_the_policy_lacks",
                .setup = {make},
                .refused = q + " profile set mine cpu.policy0.governor nosuchgov",
                .status = 1,
                .says = "cpu.policy0.governor nosuchgov refused: this phone offers"},
        Refusal{.name = "frequency_out_of_range",
                .setup = {make},
                .refused = q + " profile set mine cpu.policy0.max_mhz 99999",
                .status = 1,
                .says = "refused: policy0 runs from"},
        Refusal{.name = "not_a_number",
                .setup = {make},
                .refused = q + " profile set mine vm.swappiness lots",
                .status = 1,
                .says = "refused: a whole number from 0 to"},
        // The qualcomm device's display offers 60, 90 and 120 Hz.
        Refusal{.name = "rate_the_display_lacks",
                .setup = {make},
                .refused = q + " profile set mine refresh_hz 75",
                .status = 1,
                .says = "refresh_hz 75 refused: this display offers 60 90 120 Hz; nothing was changed"},
        Refusal{.name = "rate_not_a_number",
                .setup = {make},
                .refused = q + " profile set mine refresh_hz 90Hz",
                .status = 1,
                .says = "refresh_hz 90Hz refused: a whole number of Hz: this display offers 60 90 120 Hz"},
        Refusal{.name = "raw_path_outside_the_tables",
                .setup = {make},
                .refused = q + " profile set mine file /proc/sys/kernel/modprobe /data/local/tmp/x",
                .status = 1,
                .says = "refused: not a file the tuner writes on this phone"},
        Refusal{.name = "raw_property_outside_the_tables",
                .setup = {make},
                .refused = q + " profile set mine prop ro.debuggable 1",
                .status = 1,
                .says = "refused: not a property the tuner sets on this phone"},
        Refusal{.name = "name_with_a_path",
                .setup = {},
                .refused = q + " profile new mine/../../adb/x",
                .status = 2,
                .says = "a profile name holds only a-z, 0-9, _ and -"},
        Refusal{.name = "name_of_a_builtin",
                .setup = {},
                .refused = q + " profile new game",
                .status = 2,
                .says = "'game' is quarry's own word"},
        Refusal{.name = "name_off",
                .setup = {},
                .refused = q + " profile new off",
                .status = 2,
                .says = "'off' is quarry's own word"},
        Refusal{.name = "name_with_capitals",
                .setup = {},
                .refused = q + " profile new Mine",
                .status = 2,
                .says = "starts with a letter (a-z)"},
        Refusal{.name = "base_missing",
                .setup = {},
                .refused = q + " profile new mine from nothere",
                .status = 1,
                .says = "no profile nothere"},
        Refusal{.name = "exists_already", .setup = {make}, .refused = make, .status = 1, .says = "profile mine exists"},
        Refusal{.name = "control_byte_in_value",
                .setup = {make},
                .refused = q + " profile set mine file /proc/sys/vm/swappiness \"$(printf '1\\033[2J')\"",
                .status = 1,
                .says = "a control byte in the value"},
        Refusal{.name = "kept_profile_removed",
                .setup = {make, "echo profile=mine > " + home + "/.conf/quarry"},
                .refused = q + " profile rm mine",
                .status = 1,
                .says = "mine is the kept profile"},
        Refusal{.name = "base_of_another_removed",
                .setup = {make, q + " profile new other from mine"},
                .refused = q + " profile rm mine",
                .status = 1,
                .says = "mine is the base of profile other"},
        Refusal{.name = "named_by_a_rule_removed",
                .setup = {make, "printf 'default daytoday\\napp com.example.game mine  # games\\n' > " + home +
                                    "/.conf/rules"},
                .refused = q + " profile rm mine",
                .status = 1,
                .says = "mine is named by a rule, line 2 of /data/Thornquarry/.conf/rules: app com.example.game mine"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

struct BadName {
    const char* name;
    std::string word;
    std::string decoy;  // a file the word would reach as a path, which must stay
};
void PrintTo(const BadName& row, std::ostream* os) { *os << row.name; }

class CustomProfileBadNames : public SandboxParamTest<BadName> {};

// A word that cannot name a profile is refused by every command that takes
// one, in one line, before anything is read or written, even where the
// folder around it holds a file of that name (once `rm ../fps` removed
// .conf/fps). A rule's word is refused with the rules file's own status.
TEST_P(CustomProfileBadNames, AreRefusedBeforeAnythingIsTouched) {
    const BadName& row = GetParam();
    const std::string word = "'" + row.word + "'";
    const std::string tree = "find /data -exec ls -ld {} + | sort; find /data -type f ! -perm -100 -exec cat {} +";
    struct Command {
        std::string line;
        int status;
    };
    const std::vector<Command> commands{
        {q + " profile new " + word, 2},
        {q + " profile new fresh from " + word, 2},
        {q + " profile set " + word + " vm.swappiness 10", 2},
        {q + " profile unset " + word + " vm.swappiness", 2},
        {q + " profile show " + word, 2},
        {q + " profile show " + word + " --json", 2},
        {q + " profile rm " + word, 2},
        {q + " use " + word, 2},
        {"printf 'default %s\\n' " + word + " > " + home + "/.conf/rules && " + q + " auto on", 1},
    };
    std::vector<std::string> steps{tree};
    for (const Command& command : commands) steps.push_back(command.line);
    steps.push_back(tree);
    Device dev = phone("qualcomm")
                     .file(home + "/.conf/profiles/mine", "from game\n", 0644)
                     .file(home + "/.conf/rules", "default mine\n", 0644)
                     .file(row.decoy, "from game\nvm.swappiness 77\n", 0644);
    Steps run = runSteps(dev, steps);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string& output = run.outputs[i + 1];
        EXPECT_EQ(run.statuses[i + 1], commands[i].status) << commands[i].line << ": " << output;
        EXPECT_EQ(lines(output).size(), 1u) << commands[i].line << ": " << output;
        EXPECT_EQ(output.find("removed"), std::string::npos) << commands[i].line << ": " << output;
    }
    // The rules line's own write is the one change: put it back before comparing.
    std::string before = run.outputs.front(), after = run.outputs.back();
    EXPECT_NE(before.find("vm.swappiness 77"), std::string::npos) << "the decoy is in place: " << before;
    const std::string rulesBefore = "default mine\n", rulesAfter = "default " + row.word + "\n";
    if (std::size_t at = after.find(rulesAfter); at != std::string::npos)
        after.replace(at, rulesAfter.size(), rulesBefore);
    auto sizeless = [](const std::string& text) {
        std::string out;
        for (const std::string& line : lines(text))
            if (line.find("/.conf/rules") == std::string::npos) out += line + "\n";
        return out;
    };
    EXPECT_EQ(sizeless(after), sizeless(before)) << "nothing but the rules line changed";
}

INSTANTIATE_TEST_SUITE_P(Words, CustomProfileBadNames,
                         ::testing::ValuesIn(std::vector<BadName>{
                             {.name = "parent", .word = "../x", .decoy = home + "/.conf/x"},
                             {.name = "grandparent", .word = "../../.baseline", .decoy = home + "/.baseline"},
                             {.name = "subfolder", .word = "a/b", .decoy = home + "/.conf/profiles/a/b"},
                             {.name = "hidden", .word = ".hidden", .decoy = home + "/.conf/profiles/.hidden"},
                             {.name = "empty", .word = "", .decoy = home + "/.conf/profiles/other"},
                             {.name = "thirty_three",
                              .word = std::string(33, 'a'),
                              .decoy = home + "/.conf/profiles/" + std::string(33, 'a')},
                         }),
                         [](const ::testing::TestParamInfo<BadName>& info) { return std::string(info.param.name); });

// Read with the trust checks restore gives a saved state: a file someone
// other than root could have written is never acted on.
TEST_F(CustomProfileTest, AProfileFileNotTrustedIsNeverUsed) {
    const std::string path = home + "/.conf/profiles/mine";
    // Each change alters one property of an otherwise good file. In the symbolic link row the
    // original is renamed and mine points to it by a relative name, which resolves in the same
    // directory, so the content stays readable and the link is the only thing to object to.
    for (const auto& [change, says] : std::vector<std::pair<std::string, std::string>>{
             {"chmod 0666 " + path, "writable by others (mode 0666), not trusted"},
             {"chmod 0664 " + path, "writable by group (mode 0664), not trusted"},
             {"chown 2000 " + path, "owned by uid 2000, not root, not trusted"},
             {"mv " + path + " " + path + ".real && ln -s mine.real " + path, "a symbolic link, not trusted"},
         }) {
        SCOPED_TRACE(change);
        // A new phone for each change, so the changes do not add up. Step 2 checks that the
        // profile is refused by name, and step 3 that the list still shows it, with the reason,
        // instead of dropping it.
        Steps run = runSteps(phone("mediatek"), {make, change, q + " profile show mine", q + " profile list"});
        // The device lanes run the sandbox in a user namespace that maps root
        // alone, where no file can be given to uid 2000; the host lanes can,
        // and the trust check's own table covers every owner.
        if (change.starts_with("chown") && run.statuses[1] != 0 &&
            run.outputs[1].find("Invalid argument") != std::string::npos)
            continue;
        // Apart from the chown case skipped above, a change that did not take effect would leave a
        // good file, and the checks below would then report the wrong thing.
        ASSERT_EQ(run.statuses[1], 0) << run.outputs[1];
        EXPECT_EQ(run.statuses[2], 1);
        EXPECT_NE(run.outputs[2].find(says), std::string::npos) << run.outputs[2];
        EXPECT_NE(run.outputs[3].find("mine  not used: "), std::string::npos) << run.outputs[3];
    }
}

TEST_F(CustomProfileTest, SetSnapsToAListedFrequencyUnsetGoesBackAndRmRemoves) {
    // The qualcomm device's policy0 lists its frequencies. A value between two
    // of them snaps to the one on the limit's own side: a maximum is a cap
    // (down), a minimum a floor (up).
    Device dev = phone("qualcomm");
    std::vector<std::string> listed =
        words(dev.read(dev.resolve("/sys/devices/system/cpu/cpu0/cpufreq") + "/scaling_available_frequencies"));
    // With three frequencies the raised floor and the lowered cap can both land on the middle one.
    // With only two, the floor would snap up to the highest and the cap down to the lowest, a
    // window with its minimum above its maximum.
    ASSERT_GE(listed.size(), 3u);
    // Sorted by number, since as text "1800000" would come before "300000".
    std::sort(listed.begin(), listed.end(),
              [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
    auto mhz = [](const std::string& khz) { return std::stoll(khz) / 1000; };
    // One MHz inside each end of the range, so neither value is in the list. With 300000, 600000
    // and 1800000 the floor is 301 and snaps up to 600, and the cap is 1799 and snaps down to 600.
    // This relies on neighbouring frequencies being more than 1 MHz apart.
    std::string floor = std::to_string(mhz(listed[0]) + 1), cap = std::to_string(mhz(listed.back()) - 1);
    Steps run =
        runSteps(dev, {q + " profile new mine from efficiency", q + " profile set mine cpu.policy0.min_mhz " + floor,
                       q + " profile set mine cpu.policy0.max_mhz " + cap, "cat " + home + "/.conf/profiles/mine",
                       q + " profile unset mine cpu.policy0.min_mhz", "cat " + home + "/.conf/profiles/mine",
                       q + " profile list --json", q + " profile rm mine", q + " profile list --json"});
    ASSERT_EQ(run.statuses[1], 0) << run.outputs[1];
    EXPECT_NE(run.outputs[1].find("snapped to " + std::to_string(mhz(listed[1])) + " MHz"), std::string::npos)
        << run.outputs[1];
    ASSERT_EQ(run.statuses[2], 0) << run.outputs[2];
    EXPECT_NE(run.outputs[2].find("snapped to " + std::to_string(mhz(listed[listed.size() - 2])) + " MHz"),
              std::string::npos)
        << run.outputs[2];
    // The file keeps what the user typed: another phone snaps it to its own list.
    EXPECT_NE(run.outputs[3].find("\ncpu.policy0.min_mhz " + floor + "\ncpu.policy0.max_mhz " + cap + "\n"),
              std::string::npos)
        << run.outputs[3];
    EXPECT_EQ(run.statuses[4], 0) << run.outputs[4];
    // Unset removes the line of the key it names and leaves the other limit in the file.
    EXPECT_EQ(run.outputs[5].find("min_mhz"), std::string::npos) << run.outputs[5];
    EXPECT_NE(run.outputs[5].find("max_mhz"), std::string::npos) << run.outputs[5];
    JsonValue list = parsed(run.outputs[6]);
    // One entry, although there are built-in profiles such as efficiency: the JSON list holds the
    // user's own only. After the removal it must therefore be empty.
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list[0]["name"].text, "mine");
    EXPECT_EQ(list[0]["base"].text, "efficiency");
    EXPECT_EQ(run.statuses[7], 0) << run.outputs[7];
    EXPECT_EQ(parsed(run.outputs[8]).items.size(), 0u);
}

// game pins the big cluster's window shut: a cap below it brings the base's
// floor down with it, while a floor the user set is never moved.
TEST_F(CustomProfileTest, ACapBelowTheBasesFloorBringsItDownButNeverTheUsersOwn) {
    Steps run = runSteps(phone("qualcomm"),
                         {make, q + " profile set mine cpu.policy4.max_mhz 2000", q + " profile show mine --json",
                          q + " profile set mine cpu.policy4.min_mhz 2400"});
    ASSERT_EQ(run.statuses[1], 0) << run.outputs[1];
    EXPECT_NE(run.outputs[1].find("the base's minimum follows it to "), std::string::npos) << run.outputs[1];
    JsonValue shown = parsed(run.outputs[2]);
    std::map<std::string, std::string> window;
    for (const JsonValue& write : shown["writes"].items) {
        const std::string& target = write["target"].text;
        // The cut-off name matches both scaling_min_freq and scaling_max_freq of cpu4 and passes
        // over the governor. Both writes must be marked with the max_mhz key, the minimum too,
        // because it was this key that moved it.
        if (target.find("/cpu4/cpufreq/scaling_m") == std::string::npos) continue;
        window[target.substr(target.rfind('/') + 1)] = write["value"].text;
        EXPECT_EQ(write["key"].text, "cpu.policy4.max_mhz") << target;
    }
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window["scaling_min_freq"], window["scaling_max_freq"]);
    // 2000 MHz is 2000000 kHz, and a cap between two listed frequencies snaps down, so the result
    // may be lower but not higher. The minimum must equal whatever the cap became.
    EXPECT_LE(std::stoll(window["scaling_max_freq"]), 2000000);
    // Here the limit in the way is the user's own cap. A minimum of 2400 lies above it, and the
    // command is refused, naming the key that set the maximum, instead of the cap being raised to
    // fit.
    EXPECT_EQ(run.statuses[3], 1);
    EXPECT_NE(run.outputs[3].find("refused: above the maximum of"), std::string::npos) << run.outputs[3];
    EXPECT_NE(run.outputs[3].find("set by cpu.policy4.max_mhz"), std::string::npos) << run.outputs[3];
}

TEST_F(CustomProfileTest, AProfileOnAnotherProfileTakesItsKeysAndALoopIsRefused) {
    // The JSON of top is taken before sed turns mine's base line from game into top. After that
    // the chain runs top, mine, top without reaching a built-in profile, and the last step must
    // end with an error instead of following it forever.
    Steps run =
        runSteps(phone("mediatek"),
                 {make, q + " profile set mine vm.swappiness 42", q + " profile new top from mine",
                  q + " profile set top vm.dirty_ratio 11", q + " profile show top --json",
                  // A hand-made loop: mine on top of top.
                  "sed -i 's/^from game$/from top/' " + home + "/.conf/profiles/mine", q + " profile show top"});
    for (int i = 0; i < 4; ++i) ASSERT_EQ(run.statuses[i], 0) << run.outputs[i];
    JsonValue top = parsed(run.outputs[4]);
    std::vector<std::string> chain;
    for (const JsonValue& name : top["chain"].items) chain.push_back(name.text);
    EXPECT_EQ(chain, (std::vector<std::string>{"top", "mine", "game"}));
    std::map<std::string, std::string> values;
    for (const JsonValue& write : top["writes"].items) values[write["target"].text] = write["value"].text;
    // The 42 was set on mine and the 11 on top, so this pair shows that a profile inherits the
    // keys of its base and adds its own to them.
    EXPECT_EQ(values["/proc/sys/vm/swappiness"], "42");
    EXPECT_EQ(values["/proc/sys/vm/dirty_ratio"], "11");
    EXPECT_EQ(run.statuses[6], 1);
    EXPECT_NE(run.outputs[6].find("is its own base"), std::string::npos) << run.outputs[6];
}

}  // namespace
}  // namespace e2e
