// Runs one tool with its options on a simulated device and reports, in order,
// what it did: each write with the file's value before it, each command line,
// each pause; then the tool's own output and the files it left changed.
//
//   preview DEVICE.dev TOOL-BINARY [OPTION...]
#include "sandbox.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

namespace {

std::string quoted(const std::string& bytes) { return "\"" + sandbox::escape(bytes) + "\""; }

// Indents each line by two spaces. A final newline ends the last line without adding a blank one,
// so "a\nb\n" and "a\nb" print alike, while an empty line in the middle is kept.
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DEVICE.dev TOOL-BINARY [OPTION...]\n", argv[0]);
        // Status 2 means the preview itself could not be made, here for bad usage and below for an
        // exception.
        return 2;
    }
    try {
        sandbox::Device device = sandbox::loadDevice(argv[1]);
        sandbox::RunOptions options;
        options.tool = argv[2];
        for (int i = 3; i < argc; ++i) options.args.emplace_back(argv[i]);
        // When the path has no slash, rfind gives npos and adding 1 wraps to 0, so the whole
        // string is taken as the name.
        std::string toolName = options.tool.substr(options.tool.rfind('/') + 1);
        options.invokeAs = "/data/Thornquarry/" + toolName;
        sandbox::RunResult result = sandbox::run(device, options);

        std::cout << "Device: " << device.name << "\nRun:    " << options.invokeAs;
        for (const std::string& arg : options.args) std::cout << ' ' << arg;
        std::cout << "\n\nWhat it did, in order:\n";
        std::map<std::string, std::string> current;
        for (const auto& [path, node] : result.before.nodes) {
            if (node.type == sandbox::NodeType::File) current[path] = node.content;
        }
        // Raised only inside branches that print, so effects left out of the report leave no gaps
        // in the numbering.
        int step = 0;
        for (const sandbox::Effect& effect : result.trace.effects) {
            using Kind = sandbox::Effect::Kind;
            // Inside this loop the name hides the sandbox::Device declared above. It keeps writes
            // and renames outside these three trees out of the report.
            bool device = effect.path.starts_with("/sys/") || effect.path.starts_with("/proc/") ||
                          effect.path.starts_with("/data/");
            if (effect.kind == Kind::Write && device) {
                auto was = current.find(effect.path);
                std::cout << "  " << ++step << ". write " << effect.path << "\n       "
                          << (was == current.end() ? std::string("(new file)") : quoted(was->second)) << " -> "
                          << quoted(effect.data);
                // A negative result is a failed write and prints its error. A count below the
                // requested length, such as 3 of 5 bytes, is marked partial. Both notes end the
                // same line as the values.
                if (effect.result < 0) std::cout << "  refused: " << effect.error;
                else if (static_cast<std::size_t>(effect.result) < effect.data.size()) std::cout << "  partial";
                std::cout << '\n';
            } else if (effect.kind == Kind::Command) {
                // Commands are listed whichever process ran them, while the pauses and syncs below
                // count only when they come from the tool's own process.
                std::cout << "  " << ++step << ". run   " << effect.data << '\n';
            } else if (effect.kind == Kind::Pause && effect.pid == result.trace.toolPid) {
                std::cout << "  " << ++step << ". pause " << effect.pauseMicroseconds << " us\n";
            } else if (effect.kind == Kind::Sync && effect.pid == result.trace.toolPid) {
                std::cout << "  " << ++step << ". sync  (flush file data)\n";
            } else if (effect.kind == Kind::Rename && device) {
                // For a rename, path holds the source and data the destination. Only the source
                // decides whether the move is shown, so a file moved from elsewhere into /data/ is
                // not listed.
                std::cout << "  " << ++step << ". move  " << effect.path << " -> " << effect.data << '\n';
            }
        }
        if (step == 0) std::cout << "  (nothing)\n";

        std::cout << "\nStandard output:\n";
        printIndented(result.out);
        std::cout << "\nStandard error:\n";
        printIndented(result.err);

        std::cout << "\nLeft changed on the device:\n";
        auto changes = result.changes();
        for (const std::string& line : changes) std::cout << "  " << line << '\n';
        // Walks the properties as they stand after the run and prints those that are new or hold
        // another value. A property with no earlier entry shows "(unset)" on the left, which keeps
        // it apart from one that was set to an empty string.
        for (const auto& [name, value] : result.after.properties) {
            auto was = result.before.properties.find(name);
            if (was == result.before.properties.end() || was->second != value) {
                std::cout << "  property " << name << ": "
                          << (was == result.before.properties.end() ? std::string("(unset)") : quoted(was->second))
                          << " -> " << quoted(value) << '\n';
            }
        }
        // Compared in the same way as the properties, but only the new value is printed.
        for (const auto& [name, value] : result.after.settings) {
            auto was = result.before.settings.find(name);
            if (was == result.before.settings.end() || was->second != value) {
                std::cout << "  setting " << name << ": " << quoted(value) << '\n';
            }
        }
        std::cout << "\nExit status: ";
        // A timeout is reported in place of the exit status, so no number is printed for a run
        // that was cut off.
        if (result.timedOut) std::cout << "timed out\n";
        else std::cout << result.exitStatus << '\n';
        // The tool's own status appears only in the text above: a tool that exits with 1 still
        // gives a successful preview, and a calling script must read the report to notice.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview: %s\n", error.what());
        return 2;
    }
}
