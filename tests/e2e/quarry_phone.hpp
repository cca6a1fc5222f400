#pragma once
// A simulated phone with quarry's tools where the module puts them, shared by
// the suites that run quarry.
#include "run_tool.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

inline const std::string quarryHome = "/data/Thornquarry";

inline std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// thorq, kov, color and restore in /data/Thornquarry, and this boot's id.
inline sandbox::Device phone(const std::string& name) {
    sandbox::Device dev = device(name);
    dev.file(quarryHome + "/thorq", hostFile(toolBinary("thorq")), 0755)
        .file(quarryHome + "/kov", hostFile(toolBinary("kov")), 0755)
        .file(quarryHome + "/color", hostFile(toolBinary("color")), 0755)
        .file(quarryHome + "/restore", hostFile(toolBinary("restore")), 0755)
        .file("/proc/sys/kernel/random/boot_id", "0b1c2d3e-0000-4000-8000-000000000001\n");
    return dev;
}

// The same, with quarry itself beside them.
inline sandbox::Device withQuarry(sandbox::Device dev) {
    return dev.file(quarryHome + "/quarry", hostFile(toolBinary("quarry")), 0755);
}

}  // namespace e2e
