// Compares what a tool would change on a captured phone with what the phone
// shows after the real run:
//
//   compare [--emulator QEMU] BEFORE.dev AFTER.dev TOOL-BINARY [OPTION...]
//
// The tool runs on BEFORE in the sandbox; each file it writes is then looked
// up in AFTER: applied (AFTER shows the value written, or the same value in
// the kernel's own form), refused or changed back (another value), or not
// present (the phone has no such file).
#include "compare.hpp"
#include "sandbox.hpp"

#include <cstdio>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    std::string emulator;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--emulator") {
        emulator = argv[2];
        first = 3;
    }
    if (argc - first < 3) {
        std::fprintf(stderr, "usage: %s [--emulator QEMU] BEFORE.dev AFTER.dev TOOL-BINARY [OPTION...]\n", argv[0]);
        return 2;
    }
    try {
        sandbox::Device before = sandbox::loadDevice(argv[first]);
        sandbox::Device after = sandbox::loadDevice(argv[first + 1]);
        sandbox::RunOptions options;
        options.tool = argv[first + 2];
        options.emulator = emulator;
        for (int i = first + 3; i < argc; ++i) options.args.emplace_back(argv[i]);
        sandbox::RunResult simulated = sandbox::run(before, options);
        std::string title = options.tool.substr(options.tool.rfind('/') + 1);
        for (const std::string& arg : options.args) title += " " + arg;
        std::cout << formatComparison(title, compareRun(simulated, after));
        // A run that failed wrote little or nothing: its counts say nothing of the phone.
        std::cout << formatToolFailure(title, simulated);
        return sandbox::exitCode(simulated);
    } catch (const std::exception& error) {
        // Under the name it was started as (tools/compare's own).
        std::string program = argv[0];
        std::fprintf(stderr, "%s: %s\n", program.substr(program.rfind('/') + 1).c_str(), error.what());
        return 2;
    }
}
