// One round of the real-kernel lane, checked and compared: what the virtual
// machine did (its results directory) against the same steps run by the
// simulator on the state the machine saved at the round's start.
//
//   agreement REASONS ROUND_DIR TOOL_DIR HARDWARE USER MEMORY TOOL [ARG...]
//
// Prints each difference with its reason (the first line of REASONS whose
// pattern matches it), then "unexplained N" and "agree A/T effects" (A of T
// compared effects agree) and, for a fault of the lane itself, lines
// starting "FAIL".
// Exits 1 on a fault: a step that crashed, a check after restore that is not
// clean, a file restore reports as restored that the kernel did not take, or
// a difference without a reason.
#include "sandbox.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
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

// Bytes as printed: escaped, quoted, and cut after 300 characters.
std::string quoted(const std::string& bytes) {
    std::string text = sandbox::escape(bytes);
    if (text.size() > 300) text = text.substr(0, 300) + "...(" + std::to_string(bytes.size()) + " bytes)";
    return "\"" + text + "\"";
}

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

Step simStep(const RunResult& result) { return {result.out, result.err, result.timedOut ? -1 : result.exitStatus}; }

// An attempt to change a device file and what the kernel (or the simulated
// file) answered: an open for writing that failed, or a write.
struct Write {
    std::string path, data, outcome;
};

// The bytes written, with the figures of their moment read past: the times
// of day in quarry's log and records, and the free memory and buffers of a
// saved state's "memory" line (quarry's snapshot of this boot's kernel
// values): the two runs happen at different times, and a running kernel's
// free memory moves between them as a clock does.
std::string withoutMoments(std::string data) {
    auto digits = [&data](std::size_t at, std::size_t count) {
        if (at + count > data.size()) return false;
        for (std::size_t i = at; i < at + count; ++i) {
            if (data[i] < '0' || data[i] > '9') return false;
        }
        return true;
    };
    for (std::size_t at = 0; at < data.size(); ++at) {
        // 2026-12-22T13:44:53Z
        if (digits(at, 4) && data.compare(at + 4, 1, "-") == 0 && digits(at + 5, 2) && digits(at + 8, 2) &&
            data.compare(at + 10, 1, "T") == 0 && digits(at + 11, 2) && digits(at + 14, 2) && digits(at + 17, 2) &&
            data.compare(at + 19, 1, "Z") == 0)
            data.replace(at, 20, "TIME");
        // time=1797947099
        if (data.compare(at, 5, "time=") == 0 && (at == 0 || data[at - 1] == '\n')) {
            std::size_t end = at + 5;
            while (end < data.size() && data[end] >= '0' && data[end] <= '9') ++end;
            if (end > at + 5) data.replace(at + 5, end - at - 5, "TIME");
        }
        // memory TOTAL FREE BUFFERS UNIT
        if (data.compare(at, 7, "memory ") == 0 && (at == 0 || data[at - 1] == '\n')) {
            std::size_t free = data.find(' ', at + 7), buffers = std::string::npos, unit = std::string::npos;
            if (free != std::string::npos) buffers = data.find(' ', free + 1);
            if (buffers != std::string::npos) unit = data.find(' ', buffers + 1);
            if (unit != std::string::npos && unit < data.find('\n', at))
                data.replace(free + 1, unit - free - 1, "FREE BUFFERS");
        }
    }
    return data;
}

std::string outcomeOf(const Effect& effect) {
    if (effect.result < 0) return "refused " + effect.error;
    if (static_cast<std::size_t>(effect.result) < effect.data.size()) return "partial " + std::to_string(effect.result);
    return "accepted";
}

// A temporary file's name made from its writer's pid ("x.tmp.1234"), with
// the pid left out: the simulator's runs have pid 1, the machine's not all.
std::string withoutPid(const std::string& path) {
    std::size_t at = path.rfind(".tmp.");
    if (at == std::string::npos || at + 5 == path.size()) return path;
    for (std::size_t i = at + 5; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return path;
    }
    return path.substr(0, at) + ".tmp.PID";
}

bool onDevice(const std::string& path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/") || path.starts_with("/data/");
}

bool opensForWriting(const Effect& effect) {
    return effect.flags.find("O_WRONLY") != std::string::npos || effect.flags.find("O_RDWR") != std::string::npos;
}

// The tool's writes in order; a file it probed that does not exist is left
// out (the simulated device is the machine's own capture, so both lack it).
std::vector<Write> deviceWrites(const sandbox::Trace& trace) {
    std::vector<Write> writes;
    for (const Effect& effect : trace.effects) {
        if (!onDevice(effect.path)) continue;
        std::string path = withoutPid(effect.path);
        if (effect.kind == Effect::Kind::Write)
            writes.push_back({path, withoutMoments(effect.data), outcomeOf(effect)});
        if (effect.kind == Effect::Kind::Open && effect.result < 0 && opensForWriting(effect) &&
            effect.error != "ENOENT")
            writes.push_back({path, "", "open refused " + effect.error});
    }
    return writes;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!text.empty() && text.back() != '\n') lines.back() += " (no line feed)";
    return lines;
}

// Why the kernel and the simulator differ: "PATTERN<tab>REASON" lines, the
// pattern a shell glob over "WHAT | KERNEL | SIMULATOR" as printed.
struct Reason {
    std::string pattern, text;
};

std::vector<Reason> loadReasons(const std::string& path) {
    std::vector<Reason> reasons;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        reasons.push_back({line.substr(0, tab), line.substr(line.find_first_not_of('\t', tab))});
    }
    return reasons;
}

class Tally {
public:
    explicit Tally(std::vector<Reason> reasons) : reasons_(std::move(reasons)) {}
    void agree() { ++agreed_, ++total_; }
    void differ(const std::string& what, const std::string& vm, const std::string& simulated) {
        ++total_;
        std::cout << "differs  " << what << "\n           kernel:    " << vm << "\n           simulator: " << simulated
                  << "\n";
        std::string text = what + " | " + vm + " | " + simulated;
        for (const Reason& reason : reasons_) {
            if (fnmatch(reason.pattern.c_str(), text.c_str(), 0) == 0) {
                std::cout << "           reason:    " << reason.text << "\n";
                return;
            }
        }
        std::cout << "           reason:    none known\n";
        ++unexplained_;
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
    int unexplained() const { return unexplained_; }
    bool failed() const { return failed_; }

private:
    std::vector<Reason> reasons_;
    int agreed_ = 0, total_ = 0, unexplained_ = 0;
    bool failed_ = false;
};

// Two outputs line by line: each line both printed agrees, each line only one
// printed (or printed more often) is a difference; two empty outputs are one
// effect that agrees. The order is not compared: reports follow directory
// listings, which a kernel's file system orders otherwise than the
// simulator's.
void compareText(Tally& tally, const std::string& what, const std::string& vm, const std::string& simulated) {
    std::vector<std::string> a = linesOf(vm), b = linesOf(simulated);
    if (a.empty() && b.empty()) {
        tally.agree();
        return;
    }
    std::map<std::string, int> unmatched;
    for (const std::string& line : b) ++unmatched[line];
    for (const std::string& line : a) {
        if (unmatched[line] > 0) {
            --unmatched[line];
            tally.agree();
        } else {
            tally.differ(what, quoted(line), "(no such line)");
        }
    }
    for (const std::string& line : b) {
        if (unmatched[line] > 0) {
            --unmatched[line];
            tally.differ(what, "(no such line)", quoted(line));
        }
    }
}

void compareSteps(Tally& tally, const std::string& name, const Step& vm, const Step& simulated) {
    compareText(tally, name + ": standard output", vm.out, simulated.out);
    compareText(tally, name + ": standard error", vm.err, simulated.err);
    tally.compare(name + ": exit status", std::to_string(vm.status), std::to_string(simulated.status));
}

// The n-th change of a file on one side against the n-th of the same file on
// the other: what was written and what the kernel said. The order across
// files may differ (a directory lists in another order on a kernel's file
// system than on the simulator's), so it is not compared.
void compareWrites(Tally& tally, const std::string& name, const std::vector<Write>& vm,
                   const std::vector<Write>& simulated) {
    std::map<std::string, std::vector<const Write*>> byPath[2];
    std::vector<std::string> order;
    for (int side = 0; side < 2; ++side) {
        for (const Write& write : side == 0 ? vm : simulated) {
            if (!byPath[0].contains(write.path) && !byPath[1].contains(write.path)) order.push_back(write.path);
            byPath[side][write.path].push_back(&write);
        }
    }
    auto describe = [](const Write* write) {
        return write == nullptr ? std::string("(no such write)") : quoted(write->data) + " " + write->outcome;
    };
    for (const std::string& path : order) {
        const auto &a = byPath[0][path], &b = byPath[1][path];
        for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
            const Write* x = k < a.size() ? a[k] : nullptr;
            const Write* y = k < b.size() ? b[k] : nullptr;
            if (x != nullptr && y != nullptr && x->data == y->data && x->outcome == y->outcome)
                tally.agree();
            else
                tally.differ(name + ": write " + path, describe(x), describe(y));
        }
    }
}

// The values the machine's capture after the tool recorded, against the
// simulated device after the same run: each kernel file that either side
// wrote or saw change (a file nothing touched holds the captured value on
// both sides, and would only pad the figure).
void compareFinal(Tally& tally, const Device& before, const Device& vm, const Device& simulated,
                  const std::set<std::string>& written) {
    for (const auto& [path, node] : vm.nodes) {
        if (node.type != sandbox::NodeType::File) continue;
        // A write-only file (the cache drop) has no value to compare.
        auto kind = before.kinds.find(before.resolve(path));
        if (kind != before.kinds.end() && kind->second.rule == description::FileKind::Rule::WriteOnly) continue;
        std::string was = before.read(path), simulatedNow = simulated.read(path);
        bool touched = written.contains(path) || written.contains(before.resolve(path)) || was != node.content ||
                       was != simulatedNow;
        if (touched) tally.compare("value of " + path, node.content, simulatedNow);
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

// restore must not report as restored a file the kernel did not take: each
// file its report calls restored must agree with the saved state in the
// check after it (which lists the files that still differ).
void checkRestoreReport(Tally& tally, const std::string& report, const std::string& checkAfter) {
    std::set<std::string> stillDiffer;
    std::istringstream check(checkAfter);
    for (std::string line; std::getline(check, line);) {
        if (!line.starts_with("differs")) continue;
        std::string rest = line.substr(line.find_first_not_of(' ', 7));
        stillDiffer.insert(rest.substr(0, rest.find(':')));
    }
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("restored")) continue;
        std::string rest = line.substr(line.find_first_not_of(' ', 8));
        std::string name = rest.substr(0, rest.find(':'));
        if (stillDiffer.contains(name))
            tally.fail("restore reports " + name + " restored, but the check after it finds it still differs");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s REASONS ROUND_DIR TOOL_DIR HARDWARE USER MEMORY TOOL [ARG...]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[2], toolDir = argv[3], user = argv[5], tool = argv[7];
    std::vector<std::string> args(argv + 8, argv + argc);
    const std::string home = "/data/Thornquarry/";
    Tally tally(loadReasons(argv[1]));
    try {
        Device start = sandbox::parseDevice(readFile(dir + "/before.dev"), "vm");
        // The machine's boot id, which quarry reads and the capture leaves out.
        const std::string bootId = "/proc/sys/kernel/random/boot_id";
        std::string machineBootId = readFile(dir + "/../boot_id");
        if (start.find(bootId) == nullptr && !machineBootId.empty()) start.file(bootId, machineBootId, 0444);
        // quarry's state in /data/Thornquarry as the round found it, which the
        // capture leaves out.
        std::error_code error;
        const std::filesystem::path state = dir + "/state";
        for (auto it = std::filesystem::recursive_directory_iterator(state, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::string path = home + it->path().lexically_relative(state).string();
            auto mode = static_cast<mode_t>(it->symlink_status().permissions());
            if (it->is_directory())
                start.dir(path, mode);
            else if (it->is_regular_file() && start.find(path) == nullptr)
                start.file(path, readFile(it->path()), mode);
        }
        // Installed as on the machine, where quarry starts thorq and restore.
        for (const char* program : {"thorq", "kov", "color", "restore", "quarry"}) {
            std::string binary = readFile(toolDir + "/" + program);
            if (!binary.empty()) start.file(home + program, binary, 0755);
        }
        Device vmAfter = sandbox::parseDevice(readFile(dir + "/after.dev"), "vm after");
        sandbox::Trace vmTool = sandbox::parseTrace(readFile(dir + "/tool.trace"), home + tool);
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
        checkRestoreReport(tally, vm["restore"].out, vm["clean"].out);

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
        std::vector<Write> vmWrites = deviceWrites(vmTool), simulatedWrites = deviceWrites(ran.trace);
        compareWrites(tally, tool, vmWrites, simulatedWrites);
        std::set<std::string> written;
        for (const auto* writes : {&vmWrites, &simulatedWrites})
            for (const Write& write : *writes) written.insert(start.resolve(write.path));
        compareFinal(tally, start, vmAfter, after, written);
        compareSteps(tally, "check", vm["check"], simStep(check));
        compareSteps(tally, "restore", vm["restore"], simStep(put));
        compareSteps(tally, "clean check", vm["clean"], simStep(clean));
    } catch (const std::exception& error) {
        tally.fail(std::string("cannot compare: ") + error.what());
    }
    std::cout << "unexplained " << tally.unexplained() << "\n";
    std::cout << "agree " << tally.agreed() << "/" << tally.total() << " effects\n";
    return tally.failed() || tally.unexplained() > 0 ? 1 : 0;
}
