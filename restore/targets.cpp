// The targets: the tuner's groups run for every profile, and every vendor
// group, as a dry run (each write and property handed to us, nothing
// written); kov's tables and its input-device scan as they are.
#include "restore.hpp"

#include "memory.hpp"
#include "quiet.hpp"
#include "settings.hpp"
#include "soc.hpp"
#include "sysfs.hpp"
#include "tables.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace restore {
namespace {

void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Adds names to a list, each once, in the order first seen. The index keeps
// a device with thousands of thermal zones and interrupts from making each
// addition a walk through the whole list.
class OnceList {
public:
    explicit OnceList(std::vector<std::string>& list) : list_(list), index_(list.begin(), list.end()) {}
    void add(const std::string& name) {
        if (index_.insert(name).second) list_.push_back(name);
    }
    bool contains(const std::string& name) const { return index_.contains(name); }

private:
    std::vector<std::string>& list_;
    std::set<std::string> index_;
};

// What the dry run hands over, each name once.
struct Seen {
    std::vector<std::string> names;
    std::set<std::string> index;
    void add(const std::string& name) {
        if (index.insert(name).second) names.push_back(name);
    }
    void clear() {
        names.clear();
        index.clear();
    }
};

Seen seenWrites, seenReads, seenProperties;
std::vector<std::string> seenWindowFiles;

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every group for every profile, as a dry run, quietly.
void runTunerQuietly() {
    const thorq::DryRunObserver observer{
        [](const char* path, const char*) { seenWrites.add(path); },
        [](const char* name, const char*) { seenProperties.add(name); },
        [](const char* path) { seenReads.add(path); },
    };
    thorq::QuietOutput quiet;
    thorq::setDryRun(&observer);
    for (thorq::TuningProfile profile : {thorq::PROFILE_GAME, thorq::PROFILE_DAYTODAY, thorq::PROFILE_EFFICIENCY}) {
        thorq::optimizeCommonSettings(profile);
        thorq::optimizeDRAM(profile);
        thorq::optimizeCPU(profile);
        thorq::optimizeQualcomm(profile);
        thorq::optimizeMediatek(profile);
        thorq::optimizeExynos(profile);
        thorq::optimizeUnisoc(profile);
        thorq::optimizeTensor(profile);
    }
    thorq::setDryRun(nullptr);
}

// The input devices kov's shell loop reaches ("/sys/class/input/event*/device"),
// in the glob's sorted order.
std::vector<std::string> inputDevices() {
    std::string pattern = kov::inputDeviceGlob;
    std::string directory = pattern.substr(0, pattern.rfind('/', pattern.find('*')));
    std::string prefix = pattern.substr(directory.size() + 1, pattern.find('*') - directory.size() - 1);
    std::string rest = pattern.substr(pattern.find('*') + 1);
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.starts_with(prefix)) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> devices;
    for (const std::string& name : names) devices.push_back(directory + "/" + name + rest);
    return devices;
}

// The tuner's: what its groups write, read and set for any profile and vendor.
void addThorqTargets(Targets& targets) {
    seenWrites.clear();
    seenReads.clear();
    seenProperties.clear();
    seenWindowFiles.clear();
    runTunerQuietly();
    targets.hardwareProperty = thorq::hardwareProperty;
    OnceList kernelFiles(targets.kernelFiles);
    for (const std::string& path : seenWrites.names) {
        if (isRegularFile(path)) kernelFiles.add(path);
    }
    // The dry run leaves out the frequency window and range of a CPU whose
    // cpufreq files answer EBUSY (an offline CPU's, on a real kernel): they
    // are the tuner's wherever its scan reaches, online or not.
    thorq::listCpuFrequencyDirectories([](const char* directory) {
        for (const char* file : thorq::frequencyWindowFiles)
            addOnce(seenWindowFiles, std::string(directory) + "/" + file);
        for (const char* file : thorq::frequencyRangeFiles) seenReads.add(std::string(directory) + "/" + file);
    });
    for (const std::string& path : seenWindowFiles) {
        if (isRegularFile(path)) kernelFiles.add(path);
    }
    OnceList inputs(targets.inputs);
    for (const std::string& path : seenReads.names) {
        if (isRegularFile(path) && !kernelFiles.contains(path)) inputs.add(path);
    }
    // The chip detection's own file; ro.hardware is saved apart. Its
    // getprop is left out of the dry run: its answer decides nothing here.
    if (isRegularFile(thorq::socOverridePath)) addOnce(targets.inputs, thorq::socOverridePath);
    addOnce(targets.actions, thorq::dropCachesPath);
    OnceList properties(targets.properties);
    for (const std::string& name : seenProperties.names) properties.add(name);
}

// kov's tables, its input-device scan and its two boot scripts.
void addKovTargets(Targets& targets) {
    for (const kov::KernelValue& file : kov::inputBoost) {
        if (isRegularFile(file.path)) addOnce(targets.kernelFiles, file.path);
    }
    for (const std::string& device : inputDevices()) {
        for (const kov::InputSwitch& input : kov::inputSwitches) {
            std::string path = device + "/" + input.attribute;
            if (isRegularFile(path) && access(path.c_str(), W_OK) == 0) addOnce(targets.kernelFiles, path);
        }
    }
    if (isRegularFile(kov::fpsConfigPath)) addOnce(targets.inputs, kov::fpsConfigPath);
    for (const kov::Property& property : kov::touchProperties) addOnce(targets.properties, property.name);
    for (const char* name : kov::rateProperties) addOnce(targets.properties, name);
    for (const kov::Property& property : kov::fixedRateProperties) addOnce(targets.properties, property.name);

    for (const kov::SettingValue& setting : kov::animationScales)
        addOnce(targets.settings, std::string(setting.space) + "/" + setting.key);
    for (const char* key : kov::refreshRateSettings)
        addOnce(targets.settings, std::string(kov::refreshRateSpace) + "/" + key);

    for (const kov::BootScript& script : kov::bootScripts) addOnce(targets.bootScripts, script.path);
}

// The rate alone: kov's lock sets it, and so does a profile's refresh_hz.
void addRefreshTargets(Targets& targets) {
    for (const char* name : kov::rateProperties) addOnce(targets.properties, name);
    for (const char* key : kov::refreshRateSettings)
        addOnce(targets.settings, std::string(kov::refreshRateSpace) + "/" + key);
}

}  // namespace

Targets listTargets(Tool tool) {
    Targets targets;
    if (tool == Tool::Refresh) {
        addRefreshTargets(targets);
        return targets;
    }
    if (tool != Tool::Kov) addThorqTargets(targets);
    if (tool != Tool::Thorq) addKovTargets(targets);
    return targets;
}

}  // namespace restore
