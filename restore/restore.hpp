#pragma once
// restore: saves what the three tools can change on this device, and puts it
// back. Its list of targets is the tools' own: the tuner's groups run as a
// dry run, and kov's tables.
#include "description/device.hpp"

#include <string>
#include <vector>

namespace restore {

struct Targets {
    std::vector<std::string> kernelFiles;  // existing files the tools write, as they name them
    std::vector<std::string> inputs;       // files the tools only read (kept for the preview)
    std::vector<std::string> actions;      // written, but with no value to put back (the cache drop)
    std::vector<std::string> properties;
    std::vector<std::string> settings;  // "global/window_animation_scale"
    std::vector<std::string> bootScripts;
    std::string hardwareProperty;  // read by the chip detection
};

// What the tools would change on this device, now. Runs nothing and writes nothing.
Targets listTargets();

// A program started with an argument vector (no shell), its standard output
// and exit status; status -1 when it could not be started.
struct ProgramResult {
    int status = -1;
    std::string out;
};
ProgramResult runProgram(const std::vector<std::string>& argv);

// At most `limit` bytes of the file at `path` ("" when it cannot be read).
std::string readUpTo(const std::string& path, std::size_t limit);

// The first line a tool printed, without its line feed.
std::string firstLine(const std::string& text);

// This device's state of every target, as a saved state (a device description).
description::Device saveState(const Targets& targets);

struct Report {
    int restored = 0, refused = 0, notRestorable = 0, notPresent = 0, differ = 0;
};

// Puts back (or, with `checkOnly`, lists) every saved value that differs now,
// printing one line per item.
Report restoreState(const description::Device& saved, const Targets& targets, bool checkOnly);

}  // namespace restore
