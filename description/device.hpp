#pragma once
// The device description format: a device's files, directories and links
// under /sys, /proc and /data, its properties and settings. The simulator's
// devices, restore's saved states and captures are all written in it; nothing
// here knows the simulator.
#include "description/kinds.hpp"
#include "description/power.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace description {

enum class NodeType { File, Directory, Link };

struct Node {
    NodeType type = NodeType::File;
    std::string content;  // a file's bytes, or a link's target
    mode_t mode = 0644;   // permission bits of files and directories
    bool operator==(const Node&) const = default;
};

// The memory figures the device's sysinfo(2) reports, in units of `unit` bytes.
struct Memory {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t buffers = 0;
    std::uint32_t unit = 1;
    bool operator==(const Memory&) const = default;
};

// Device path ("/sys/block/sda/queue/scheduler") to what lies there.
using Tree = std::map<std::string, Node>;

struct Device {
    std::string name;
    Tree nodes;
    std::map<std::string, std::string> properties;
    std::map<std::string, std::string> settings;  // "global/name" or "system/name"
    // What Android's system services hold and print in their dumps
    // ("display/modes", "power/wakefulness"): state of the phone that no
    // kernel file carries, which a test may change as Android would.
    std::map<std::string, std::string> services;
    std::optional<Memory> memory;  // none: the machine's own figures reach the tool
    // What a saved state records beyond the tree: paths that held nothing,
    // settings that could not be read, and whether the description ended with
    // its "end COUNT" line (a saved state that lacks it was cut short).
    std::set<std::string> absent;
    std::set<std::string> unknownSettings;
    std::set<std::string> unknownFiles;  // files there that could not be read (EBUSY)
    // The phone a saved state was taken on ("ro.product.device" -> its value);
    // empty in states saved before it was recorded.
    std::map<std::string, std::string> identity;
    bool ended = false;
    // How its kernel files answer, where they do more than keep what is written.
    Kinds kinds;
    // What it draws from its battery, and the battery (a simulated phone's).
    PowerModel power;

    // Builders for tests; parents are created as directories where missing.
    Device& file(const std::string& path, std::string_view content, mode_t mode = 0644);
    Device& dir(const std::string& path, mode_t mode = 0755);
    Device& link(const std::string& path, const std::string& target);
    Device& remove(const std::string& path);  // the node and everything below it, with their kinds
    Device& prop(const std::string& key, const std::string& value);
    Device& reportsMemory(std::uint64_t total, std::uint64_t free, std::uint64_t buffers, std::uint32_t unit);

    const Node* find(const std::string& path) const;
    // The path with every symbolic link on it followed, as the kernel would;
    // "" when a link leads out of the tree or round in circles.
    std::string resolve(const std::string& path) const;
    // A file's content, links followed, or "<missing>" when no regular file is there.
    std::string read(const std::string& path) const;
};

// Parses the device description format (see simulator/devices/README.md).
// Throws std::runtime_error naming the line on a malformed description.
Device parseDevice(std::string_view text, const std::string& name);
// The description in the file at `path`; errors name the path as given, with
// the reason: no such file, a directory, cannot be read, empty, or the line.
Device loadDevice(const std::string& path);
// The description of `device`, which parseDevice reads back to the same device.
std::string formatDevice(const Device& device);

// `description` followed by its "end COUNT" line, as a saved state ends.
std::string withEndLine(const std::string& description);

// Text escapes of the format: \n \r \t \\ \xHH; every other byte stands as is.
// A value (the rest of a line) keeps its spaces but a trailing one; a word
// (a path, a name) has every space escaped, so that it ends at the next.
std::string unescape(std::string_view text);
std::string escape(std::string_view bytes);
std::string escapeWord(std::string_view bytes);

}  // namespace description
