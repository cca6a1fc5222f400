// Runs one tool with its options on a simulated device and reports, in order,
// what it did: each write with the file's value before it, each command line,
// each pause; then the tool's own output and the files it left changed.
//
//   preview [--emulator QEMU] [--tools DIR] [--after FILE] [--raw] DEVICE.dev TOOL-BINARY [OPTION...]
//
// --tools DIR   puts DIR's thorq, kov, color and restore in /data/Thornquarry
//               first, as the module installs them, for a tool that starts
//               them (quarry)
// --after FILE  also writes the device after the run, as a phone would show
//               it, in the device description format
// --raw         prints only what the tool printed on standard output (for the
//               capture, restore --save -, whose output is a device description)
#include "sandbox.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace {

constexpr const char* installedTools[] = {"thorq", "kov", "color", "restore"};

std::string quoted(const std::string& bytes) { return "\"" + sandbox::escape(bytes) + "\""; }

// A value of several lines (a boot script, a saved state) is shown one line
// per line below its path, as the file reads; a one-line value stays quoted.
bool severalLines(const std::string& bytes) {
    auto feed = bytes.find('\n');
    return feed != std::string::npos && feed + 1 < bytes.size();
}

std::string lineCount(const std::string& bytes) {
    auto feeds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    return std::to_string(feeds + (bytes.ends_with('\n') ? 0 : 1)) + " lines";
}

// Each line as it reads; a line with control bytes or bytes beyond ASCII is
// escaped, so that nothing raw reaches the terminal.
void printLines(const std::string& bytes, const char* indent) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool plain = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        std::cout << indent << (plain ? line : sandbox::escape(line)) << '\n';
        if (end == std::string::npos) {
            std::cout << indent << "(no line feed at the end)\n";
            break;
        }
        start = end + 1;
    }
}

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
    std::string emulator, afterFile, toolsDir;
    bool raw = false;
    int first = 1;
    while (first < argc) {
        std::string flag = argv[first];
        if (flag == "--emulator" && first + 1 < argc) {
            emulator = argv[first + 1];
            first += 2;
        } else if (flag == "--tools" && first + 1 < argc) {
            toolsDir = argv[first + 1];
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
        std::fprintf(stderr,
                     "usage: %s [--emulator QEMU] [--tools DIR] [--after FILE] [--raw] DEVICE.dev TOOL-BINARY "
                     "[OPTION...]\n",
                     argv[0]);
        return 2;
    }
    try {
        sandbox::Device device = sandbox::loadDevice(argv[first]);
        for (const char* name : installedTools) {
            if (toolsDir.empty()) break;
            std::ifstream in(toolsDir + "/" + name, std::ios::binary);
            if (!in) throw std::runtime_error("no " + std::string(name) + " in " + toolsDir);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            device.file(std::string("/data/Thornquarry/") + name, bytes, 0755);
        }
        sandbox::RunOptions options;
        if (!toolsDir.empty()) options.deviceBinfmt = emulator;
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
            sandbox::Device view = sandbox::kernelView(result);
            if (!toolsDir.empty()) {
                for (const char* name : installedTools) view.remove(std::string("/data/Thornquarry/") + name);
            }
            out << "\n" << sandbox::formatDevice(view);
            if (!out) throw std::runtime_error("cannot write " + afterFile);
        }
        if (raw) {
            std::cout << result.out;
            std::cerr << result.err;
            return sandbox::exitCode(result);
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
        std::map<std::string, int> writtenIn;  // a value of several lines, and the step that wrote it
        for (const sandbox::Effect& effect : result.trace.effects) {
            using Kind = sandbox::Effect::Kind;
            bool onDevice = effect.path.starts_with("/sys/") || effect.path.starts_with("/proc/") ||
                            effect.path.starts_with("/data/");
            if (effect.kind == Kind::Write && onDevice) {
                const std::optional<std::string>& was = met[&effect];
                bool block = severalLines(effect.data);
                // The trace keeps the first 4 KiB of a write: a longer text is
                // shown whole where the device is shown after the run.
                bool cut = effect.result > 0 && static_cast<std::size_t>(effect.result) > effect.data.size();
                std::string value = !block ? quoted(effect.data)
                                    : cut  ? std::to_string(effect.result) + " bytes of text, shown below as left"
                                           : lineCount(effect.data) + ":";
                std::cout << "  " << ++step << ". write " << effect.path << "\n       "
                          << (!was                 ? std::string("(new file)")
                              : severalLines(*was) ? lineCount(*was)
                                                   : quoted(*was))
                          << " -> " << value;
                if (effect.result < 0)
                    std::cout << "  refused: " << effect.error;
                else if (static_cast<std::size_t>(effect.result) < effect.data.size())
                    std::cout << "  partial";
                std::cout << '\n';
                if (block && !cut) {
                    printLines(effect.data, "         ");
                    writtenIn.try_emplace(effect.data, step);
                }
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
        sandbox::Device shown = sandbox::kernelView(result);
        std::set<std::string> paths;
        for (const auto& [path, node] : result.before.nodes) paths.insert(path);
        for (const auto& [path, node] : shown.nodes) paths.insert(path);
        for (const std::string& path : paths) {
            const sandbox::Node* was = result.before.find(path);
            const sandbox::Node* now = shown.find(path);
            if (was != nullptr && now != nullptr && *was == *now) continue;
            // A text of several lines is not repeated when a step above shows it.
            const std::string* below = nullptr;
            auto describe = [&](const sandbox::Node* node, bool after) -> std::string {
                if (node == nullptr) return "(absent)";
                if (node->type == sandbox::NodeType::Directory) return "(directory)";
                if (node->type == sandbox::NodeType::Link) return "-> " + node->content;
                if (!severalLines(node->content)) return quoted(node->content);
                if (!after) return lineCount(node->content);
                auto at = writtenIn.find(node->content);
                if (at != writtenIn.end())
                    return lineCount(node->content) + ", written in step " + std::to_string(at->second);
                below = &node->content;
                return lineCount(node->content) + ":";
            };
            std::string before = describe(was, false);
            std::cout << "  " << path << ": " << before << " -> " << describe(now, true) << '\n';
            if (below != nullptr) printLines(*below, "      ");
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
        return sandbox::exitCode(result);
    } catch (const std::exception& error) {
        // Under the name it was started as: tools/demo starts it as demo.
        std::string program = argv[0];
        std::fprintf(stderr, "%s: %s\n", program.substr(program.rfind('/') + 1).c_str(), error.what());
        return 2;
    }
}
