// The targets: the tuner's groups run for every profile, and every vendor
// group, as a dry run (each write and property handed to us, nothing
// written); kov's tables and its input-device scan as they are.
#include "restore.hpp"

#include "memory.hpp"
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

std::vector<std::string> seenWrites, seenReads, seenProperties;

void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The vendor groups print their start lines; a dry run keeps them off our output.
void runTunerQuietly() {
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 1);
    const thorq::DryRunObserver observer{
        [](const char* path, const char*) { addOnce(seenWrites, path); },
        [](const char* name, const char*) { addOnce(seenProperties, name); },
        [](const char* path) { addOnce(seenReads, path); },
    };
    thorq::setDryRun(&observer);
    thorq::detectSoc();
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
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null >= 0) close(null);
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

}  // namespace

Targets listTargets() {
    seenWrites.clear();
    seenReads.clear();
    seenProperties.clear();
    runTunerQuietly();

    Targets targets;
    targets.hardwareProperty = thorq::hardwareProperty;
    for (const std::string& path : seenWrites) {
        if (isRegularFile(path)) targets.kernelFiles.push_back(path);
    }
    for (const kov::KernelValue& file : kov::inputBoost) {
        if (isRegularFile(file.path)) addOnce(targets.kernelFiles, file.path);
    }
    for (const std::string& device : inputDevices()) {
        for (const kov::InputSwitch& input : kov::inputSwitches) {
            std::string path = device + "/" + input.attribute;
            if (isRegularFile(path) && access(path.c_str(), W_OK) == 0) addOnce(targets.kernelFiles, path);
        }
    }
    for (const std::string& path : seenReads) {
        if (isRegularFile(path) && std::find(targets.kernelFiles.begin(), targets.kernelFiles.end(), path) ==
                                       targets.kernelFiles.end())
            targets.inputs.push_back(path);
    }
    if (isRegularFile(kov::fpsConfigPath)) addOnce(targets.inputs, kov::fpsConfigPath);
    targets.actions.push_back(thorq::dropCachesPath);

    targets.properties = seenProperties;
    for (const kov::Property& property : kov::touchProperties) addOnce(targets.properties, property.name);
    for (const char* name : kov::rateProperties) addOnce(targets.properties, name);
    for (const kov::Property& property : kov::fixedRateProperties) addOnce(targets.properties, property.name);

    for (const kov::SettingValue& setting : kov::animationScales)
        addOnce(targets.settings, std::string(setting.space) + "/" + setting.key);
    for (const char* key : kov::refreshRateSettings)
        addOnce(targets.settings, std::string(kov::refreshRateSpace) + "/" + key);

    targets.bootScripts = {kov::touchScriptPath, kov::fpsScriptPath};
    return targets;
}

}  // namespace restore
