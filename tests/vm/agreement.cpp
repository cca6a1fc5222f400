// One round of the real-kernel lane, checked and compared: what the virtual
// machine did (its results directory) against the same steps run by the
// simulator on the state the machine saved at the round's start.
//
//   agreement ROUND_DIR TOOL_DIR HARDWARE USER MEMORY TOOL [ARG...]
//
// Prints each difference, then one line "agree A/T effects" (A of T compared
// effects agree) and, for a fault of the lane itself, lines starting "FAIL".
// Exits 1 on a fault: a step that crashed, a check after restore that is not
// clean, or a write the kernel refused that restore reports as restored.
#include "sandbox.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sandbox::Device;
using sandbox::Effect;
using sandbox::RunResult;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& bytes) { return "\"" + sandbox::escape(bytes) + "\""; }

// One step of a round as either side ran it.
struct Step {
    std::string out, err;
    int status = -1;
};

Step vmStep(const std::string& dir, const std::string& name) {
    Step step{readFile(dir + "/" + name + ".out"), readFile(dir + "/" + name + ".err"), -1};
    std::string status = readFile(dir + "/" + name + ".status");
    if (!status.empty()) step.status = std::stoi(status);
    return step;
}

Step simStep(const RunResult& result) {
    return {result.out, result.err, result.timedOut ? -1 : result.exitStatus};
}

// A write to a device file and what the kernel (or the simulated file) said.
struct Write {
    std::string path, data, outcome;
};

std::string outcomeOf(const Effect& effect) {
    if (effect.result < 0) return "refused " + effect.error;
    if (static_cast<std::size_t>(effect.result) < effect.data.size()) return "partial " + std::to_string(effect.result);
    return "accepted";
}

bool onDevice(const std::string& path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/") || path.starts_with("/data/");
}

std::vector<Write> deviceWrites(const sandbox::Trace& trace) {
    std::vector<Write> writes;
    for (const Effect& effect : trace.effects) {
        if (effect.kind == Effect::Kind::Write && onDevice(effect.path))
            writes.push_back({effect.path, effect.data, outcomeOf(effect)});
    }
    return writes;
}

class Tally {
public:
    void agree() { ++agreed_, ++total_; }
    void differ(const std::string& what, const std::string& vm, const std::string& simulated) {
        ++total_;
        std::cout << "differs  " << what << "\n           kernel:    " << vm << "\n           simulator: " << simulated
                  << "\n";
    }
    void compare(const std::string& what, const std::string& vm, const std::string& simulated) {
        if (vm == simulated)
            agree();
        else
            differ(what, quoted(vm), quoted(simulated));
    }
    void fail(const std::string& why) {
        std::cout << "FAIL     " << why << "\n";
        failed_ = true;
    }
    int agreed() const { return agreed_; }
    int total() const { return total_; }
    bool failed() const { return failed_; }

private:
    int agreed_ = 0, total_ = 0;
    bool failed_ = false;
};

void compareSteps(Tally& tally, const std::string& name, const Step& vm, const Step& simulated) {
    tally.compare(name + ": standard output", vm.out, simulated.out);
    tally.compare(name + ": standard error", vm.err, simulated.err);
    tally.compare(name + ": exit status", std::to_string(vm.status), std::to_string(simulated.status));
}

// Each device write in order: the n-th write of one side against the n-th of
// the other, as long as both wrote the same file; a run that wrote other
// files or in another order is one difference per write not matched.
void compareWrites(Tally& tally, const std::string& name, const std::vector<Write>& vm,
                   const std::vector<Write>& simulated) {
    std::size_t i = 0;
    for (; i < vm.size() && i < simulated.size() && vm[i].path == simulated[i].path; ++i) {
        const Write &a = vm[i], &b = simulated[i];
        if (a.data == b.data && a.outcome == b.outcome)
            tally.agree();
        else
            tally.differ(name + ": write " + a.path, quoted(a.data) + " " + a.outcome,
                         quoted(b.data) + " " + b.outcome);
    }
    for (std::size_t j = i; j < vm.size(); ++j)
        tally.differ(name + ": write " + vm[j].path, quoted(vm[j].data) + " " + vm[j].outcome,
                     j < simulated.size() ? "wrote " + simulated[j].path + " here" : "(no such write)");
    for (std::size_t j = i; j < simulated.size(); ++j) {
        if (j < vm.size()) continue;
        tally.differ(name + ": write " + simulated[j].path, "(no such write)",
                     quoted(simulated[j].data) + " " + simulated[j].outcome);
    }
}

// The values the machine's capture after the tool recorded, against the
// simulated device after the same run.
void compareFinal(Tally& tally, const Device& vm, const Device& simulated) {
    for (const auto& [path, node] : vm.nodes) {
        if (node.type != sandbox::NodeType::File) continue;
        tally.compare("value of " + path, node.content, simulated.read(path));
    }
    for (const auto& [name, value] : vm.properties) {
        auto found = simulated.properties.find(name);
        tally.compare("property " + name, value, found == simulated.properties.end() ? "(unset)" : found->second);
    }
    for (const auto& [key, value] : vm.settings) {
        auto found = simulated.settings.find(key);
        tally.compare("setting " + key, value, found == simulated.settings.end() ? "null" : found->second);
    }
}

bool crashed(const Step& step) { return step.status >= 128 || step.status < 0; }

// Lines of a restore report that say something still differs.
std::vector<std::string> unclean(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("differs") || line.starts_with("refused")) lines.push_back(line);
    }
    return lines;
}

// restore must not call a write the kernel refused restored.
void checkRestoreReport(Tally& tally, const std::string& report, const std::vector<Write>& writes) {
    std::set<std::string> refused;
    for (const Write& write : writes) {
        if (write.outcome != "accepted") refused.insert(write.path);
    }
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("restored")) continue;
        std::string rest = line.substr(line.find_first_not_of(' ', 8));
        std::string path = rest.substr(0, rest.find(':'));
        if (refused.contains(path))
            tally.fail("restore reports " + path + " restored, but the kernel refused the write");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s ROUND_DIR TOOL_DIR HARDWARE USER MEMORY TOOL [ARG...]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1], toolDir = argv[2], user = argv[4], tool = argv[6];
    std::vector<std::string> args(argv + 7, argv + argc);
    const std::string home = "/data/Thornquarry/";
    Tally tally;
    try {
        Device start = sandbox::parseDevice(readFile(dir + "/before.dev"), "vm");
        Device vmAfter = sandbox::parseDevice(readFile(dir + "/after.dev"), "vm after");
        sandbox::Trace vmTool = sandbox::parseTrace(readFile(dir + "/tool.trace"), home + tool);
        sandbox::Trace vmRestore = sandbox::parseTrace(readFile(dir + "/restore.trace"), home + "restore");
        std::map<std::string, Step> vm;
        for (const char* name : {"save", "tool", "check", "restore", "clean"}) vm[name] = vmStep(dir, name);

        // The lane's own faults.
        for (const auto& [name, step] : vm) {
            if (crashed(step)) tally.fail(name + " did not exit normally (status " + std::to_string(step.status) + ")");
        }
        if (vm["clean"].status != 0) {
            tally.fail("the check after restore is not clean (status " + std::to_string(vm["clean"].status) + ")");
            for (const std::string& line : unclean(vm["clean"].out)) std::cout << "           " << line << "\n";
        }
        checkRestoreReport(tally, vm["restore"].out, deviceWrites(vmRestore));

        // The same steps in the simulator, each on the device the step before left.
        auto runOn = [&](const Device& device, const std::string& program, const std::vector<std::string>& options,
                         bool unprivileged) {
            sandbox::RunOptions run;
            run.tool = toolDir + "/" + program;
            run.args = options;
            run.invokeAs = home + program;
            run.unprivileged = unprivileged;
            RunResult result = sandbox::run(device, run);
            return result;
        };
        auto next = [&start](const RunResult& result) {
            Device device = sandbox::kernelView(result);
            device.memory = start.memory;
            return device;
        };
        RunResult save = runOn(start, "restore", {"--save"}, false);
        Device saved = next(save);
        RunResult ran = runOn(saved, tool, args, user != "root");
        Device after = next(ran);
        RunResult check = runOn(after, "restore", {"--check"}, false);
        RunResult put = runOn(after, "restore", {}, false);
        RunResult clean = runOn(next(put), "restore", {"--check"}, false);

        compareSteps(tally, "save", vm["save"], simStep(save));
        compareSteps(tally, tool, vm["tool"], simStep(ran));
        compareWrites(tally, tool, deviceWrites(vmTool), deviceWrites(ran.trace));
        compareFinal(tally, vmAfter, after);
        compareSteps(tally, "check", vm["check"], simStep(check));
        compareSteps(tally, "restore", vm["restore"], simStep(put));
        compareWrites(tally, "restore", deviceWrites(vmRestore), deviceWrites(put.trace));
        compareSteps(tally, "clean check", vm["clean"], simStep(clean));
    } catch (const std::exception& error) {
        tally.fail(std::string("cannot compare: ") + error.what());
    }
    std::cout << "agree " << tally.agreed() << "/" << tally.total() << " effects\n";
    return tally.failed() ? 1 : 0;
}
