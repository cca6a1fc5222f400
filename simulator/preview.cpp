// Runs one tool with its options on a simulated device and reports, in order,
// what it did: each write with the file's value before it, each command line,
// each pause; then the tool's own output and the files it left changed.
//
//   preview [--emulator QEMU] [--after FILE] [--raw] DEVICE.dev TOOL-BINARY [OPTION...]
//
// --after FILE  also writes the device after the run, as a phone would show
//               it, in the device description format
// --raw         prints only what the tool printed on standard output (for the
//               capture, restore --save -, whose output is a device description)
#include "sandbox.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <map>
#include <optional>

namespace {

std::string quoted(const std::string& bytes) { return "\"" + sandbox::escape(bytes) + "\""; }

void printIndented(const std::string& text) {
    if (text.empty()) {
        std::cout << "  (nothing)\n";
        return;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::cout << "  " << text.substr(start, end == std::string::npos ? std::string::npos : end - start) << '\n';
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string emulator, afterFile;
    bool raw = false;
    int first = 1;
    while (first < argc) {
        std::string flag = argv[first];
        if (flag == "--emulator" && first + 1 < argc) {
            emulator = argv[first + 1];
            first += 2;
        } else if (flag == "--after" && first + 1 < argc) {
            afterFile = argv[first + 1];
            first += 2;
        } else if (flag == "--raw") {
            raw = true;
            ++first;
        } else {
            break;
        }
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: %s [--emulator QEMU] [--after FILE] [--raw] DEVICE.dev TOOL-BINARY [OPTION...]\n",
                     argv[0]);
        return 2;
    }
    try {
        sandbox::Device device = sandbox::loadDevice(argv[first]);
        sandbox::RunOptions options;
        options.tool = argv[first + 1];
        options.emulator = emulator;
        for (int i = first + 2; i < argc; ++i) options.args.emplace_back(argv[i]);
        std::string toolName = options.tool.substr(options.tool.rfind('/') + 1);
        options.invokeAs = "/data/Thornquarry/" + toolName;
        sandbox::RunResult result = sandbox::run(device, options);
        if (!afterFile.empty()) {
            std::ofstream out(afterFile, std::ios::binary);
            out << "# " << device.name << " after " << options.invokeAs;
            for (const std::string& arg : options.args) out << ' ' << arg;
            out << "\n" << sandbox::formatDevice(sandbox::kernelView(result));
            if (!out) throw std::runtime_error("cannot write " + afterFile);
        }
        if (raw) {
            std::cout << result.out;
            std::cerr << result.err;
            return result.exitStatus == 0 ? 0 : 1;
        }

        std::cout << "Device: " << device.name << "\nRun:    " << options.invokeAs;
        for (const std::string& arg : options.args) std::cout << ' ' << arg;
        std::cout << "\n\nWhat it did, in order:\n";
        // The value each write met, as the phone showed it then.
        std::map<const sandbox::Effect*, std::optional<std::string>> met;
        sandbox::walkShownFiles(result, [&met](const sandbox::Effect& effect, const std::string* was) {
            met[&effect] = was != nullptr ? std::optional<std::string>(*was) : std::nullopt;
        });
        int step = 0;
        for (const sandbox::Effect& effect : result.trace.effects) {
            using Kind = sandbox::Effect::Kind;
            bool onDevice = effect.path.starts_with("/sys/") || effect.path.starts_with("/proc/") ||
                            effect.path.starts_with("/data/");
            if (effect.kind == Kind::Write && onDevice) {
                const std::optional<std::string>& was = met[&effect];
                std::cout << "  " << ++step << ". write " << effect.path << "\n       "
                          << (was ? quoted(*was) : std::string("(new file)")) << " -> " << quoted(effect.data);
                if (effect.result < 0)
                    std::cout << "  refused: " << effect.error;
                else if (static_cast<std::size_t>(effect.result) < effect.data.size())
                    std::cout << "  partial";
                std::cout << '\n';
            } else if (effect.kind == Kind::Open && onDevice && effect.result < 0 && effect.error != "ENOENT" &&
                       (effect.flags.find("O_WRONLY") != std::string::npos ||
                        effect.flags.find("O_RDWR") != std::string::npos)) {
                // The kernel can refuse a write at the open (a read-only
                // attribute); a file the device lacks is no refusal.
                std::cout << "  " << ++step << ". write " << effect.path << "\n       refused at open: " << effect.error
                          << '\n';
            } else if (effect.kind == Kind::Command) {
                std::cout << "  " << ++step << ". run   " << effect.data << '\n';
            } else if (effect.kind == Kind::Pause && effect.pid == result.trace.toolPid) {
                std::cout << "  " << ++step << ". pause " << effect.pauseMicroseconds << " us\n";
            } else if (effect.kind == Kind::Sync && effect.pid == result.trace.toolPid) {
                std::cout << "  " << ++step << ". sync  (flush file data)\n";
            } else if (effect.kind == Kind::Rename && onDevice) {
                std::cout << "  " << ++step << ". move  " << effect.path << " -> " << effect.data << '\n';
            }
        }
        if (step == 0) std::cout << "  (nothing)\n";

        std::cout << "\nStandard output:\n";
        printIndented(result.out);
        std::cout << "\nStandard error:\n";
        printIndented(result.err);

        // What the phone would show: a kernel attribute holds the last value
        // written to it; a file the run replaced, what the run left there.
        std::cout << "\nLeft changed on the device:\n";
        std::size_t changed = 0;
        for (const std::string& line : sandbox::changesBetween(result.before, sandbox::kernelView(result))) {
            std::cout << "  " << line << '\n';
            ++changed;
        }
        for (const auto& [name, value] : result.after.properties) {
            auto was = result.before.properties.find(name);
            if (was == result.before.properties.end() || was->second != value) {
                std::cout << "  property " << name << ": "
                          << (was == result.before.properties.end() ? std::string("(unset)") : quoted(was->second))
                          << " -> " << quoted(value) << '\n';
                ++changed;
            }
        }
        for (const auto& [name, value] : result.after.settings) {
            auto was = result.before.settings.find(name);
            if (was == result.before.settings.end() || was->second != value) {
                std::cout << "  setting " << name << ": " << quoted(value) << '\n';
                ++changed;
            }
        }
        if (changed == 0) std::cout << "  (nothing)\n";
        std::cout << "\nExit status: ";
        if (result.timedOut)
            std::cout << "timed out\n";
        else
            std::cout << result.exitStatus << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview: %s\n", error.what());
        return 2;
    }
}
