// One simulated phone for the browser tests: the real tools installed on a
// simulated device, kept from call to call, and each shell line the page
// sends run on it in the device sandbox, as the manager's root shell would.
//
//   phone DEVICE_FILE TOOL_DIR MODULE_PROP
//
// The test harness talks to it over standard input and output in messages:
// a line with the number of fields, then each field as a line with its
// length in bytes followed by the bytes. The first field of a request names
// what to do:
//   run LINE               -> status, stdout, stderr, milliseconds
//   read-run LINE          -> the same, for a line that only reads: run untraced
//                             (the trace only serves to show kernel files as a
//                             phone would after writes), and an error if it
//                             changed anything under /sys or /proc after all
//   read PATH              -> "file" and the content, "dir", "link" and the target, or "absent"
//   write PATH MODE TEXT   -> "ok" (MODE in octal; parents become directories)
//   remove PATH            -> "ok" (the node and all below it, with their kinds)
//   kind LINE              -> "ok": LINE as a device file's "kind" line (what
//                             follows "kind "), so the file answers as that kind
//   prop NAME              -> the value, or nothing (one field or none)
//   setting SPACE/NAME     -> the same for a setting
//   user root|app          -> "ok"; later lines run as root, or as an app's
//                             uid (a manager whose root shell fell back)
// Anything else, or a sandbox failure, answers "error" and the reason.
#include "sandbox.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using sandbox::Device;

namespace {

const std::string home = "/data/Thornquarry";
const std::string moduleDir = "/data/adb/modules/thornquarry";

// Android's package manager, as far as the page uses it: `pm list packages -3`
// lists the apps of /data/system/packages.list (name, uid, ...), those with an
// app uid, one "package:NAME" line each.
constexpr const char* pmStandIn = R"SH(#!/system/bin/sh
[ "$1 $2 $3" = "list packages -3" ] || { echo "pm: unsupported in this simulation: $*" >&2; exit 1; }
while read -r name uid rest; do
    [ "${uid:-0}" -ge 10000 ] 2>/dev/null && printf 'package:%s\n' "$name"
done < /data/system/packages.list
exit 0
)SH";

std::string readHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Files outside the device trees, which a run's snapshot does not keep: laid
// into every run again.
void addOverlay(Device& device) { device.file("/system/bin/pm", pmStandIn, 0755); }

// A tool as it lies on a phone: stripped (the host build keeps debug
// information, which would only slow down laying the device out each run).
std::string strippedCopy(const fs::path& binary) {
    char name[] = "/tmp/thornquarry-phone-tool.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    std::string output = name;
    std::vector<std::string> argv{"strip", "-o", output, binary.string()};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    bool stripped = posix_spawnp(&pid, "strip", nullptr, nullptr, args.data(), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string bytes = readHost(stripped ? fs::path(output) : binary);
    unlink(output.c_str());
    return bytes;
}

Device installed(const std::string& deviceFile, const fs::path& toolDir, const std::string& moduleProp) {
    Device device = sandbox::loadDevice(deviceFile);
    device.dir(home, 0755).dir(home + "/.conf", 0755);
    for (const char* tool : {"thorq", "kov", "color", "restore", "quarry"}) {
        fs::path binary = toolDir / tool;
        if (fs::exists(binary)) device.file(home + "/" + tool, strippedCopy(binary), 0755);
    }
    device.file(moduleDir + "/module.prop", readHost(moduleProp), 0644);
    return device;
}

std::string shell() { return sandbox::hasShell("/usr/bin/mksh") ? "/usr/bin/mksh" : "/usr/bin/dash"; }

bool readField(std::string& field) {
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    std::size_t size = std::stoul(line);
    field.assign(size, '\0');
    return static_cast<bool>(std::cin.read(field.data(), static_cast<std::streamsize>(size)));
}

bool readMessage(std::vector<std::string>& fields) {
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    fields.assign(std::stoul(line), {});
    for (std::string& field : fields) {
        if (!readField(field)) return false;
    }
    return true;
}

void writeMessage(const std::vector<std::string>& fields) {
    std::cout << fields.size() << '\n';
    for (const std::string& field : fields) std::cout << field.size() << '\n' << field;
    std::cout.flush();
}

class Phone {
public:
    explicit Phone(Device device) : device_(std::move(device)) {}

    std::vector<std::string> handle(const std::vector<std::string>& request) {
        const std::string& verb = request.at(0);
        if (verb == "run" && request.size() == 2) return run(request[1], false);
        if (verb == "read-run" && request.size() == 2) return run(request[1], true);
        if (verb == "read" && request.size() == 2) return read(request[1]);
        if (verb == "write" && request.size() == 4) {
            device_.file(request[1], request[3], static_cast<mode_t>(std::stoul(request[2], nullptr, 8)));
            return {"ok"};
        }
        if (verb == "remove" && request.size() == 2) {
            device_.remove(request[1]);
            return {"ok"};
        }
        if (verb == "kind" && request.size() == 2) {
            description::parseKindLine(request[1], device_.kinds);
            return {"ok"};
        }
        if (verb == "user" && request.size() == 2 && (request[1] == "root" || request[1] == "app")) {
            unprivileged_ = request[1] == "app";
            return {"ok"};
        }
        if (verb == "prop" && request.size() == 2) return lookup(device_.properties, request[1]);
        if (verb == "setting" && request.size() == 2) return lookup(device_.settings, request[1]);
        return {"error", "unknown request " + verb};
    }

private:
    // One shell line in a fresh shell, on the phone as the last line left it.
    // The next state is the device as a phone would show it: a kernel file
    // holds the last value written, not a plain file's overwritten prefix.
    std::vector<std::string> run(const std::string& line, bool onlyReads) {
        sandbox::RunOptions options;
        options.tool = shell();
        options.shell = shell();
        options.args = {"-c", line};
        // A measure's shortest run (two profiles, two rounds of 5 s windows,
        // each after a traced apply) takes about half a minute on a loaded
        // machine.
        options.timeoutSeconds = 120;
        options.unprivileged = unprivileged_;
        if (onlyReads) options.tracing = sandbox::RunOptions::Tracing::None;
        addOverlay(device_);
        auto started = std::chrono::steady_clock::now();
        sandbox::RunResult result = sandbox::run(device_, options);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (onlyReads) {
            for (const std::string& change : sandbox::changesBetween(result.before, result.after)) {
                if (change.starts_with("/sys/") || change.starts_with("/proc/"))
                    return {"error", "a line run as a read changed a kernel file: " + change};
            }
            device_ = result.after;
        } else {
            device_ = sandbox::kernelView(result);
        }
        int status = result.timedOut ? 124 : result.exitStatus;
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.1f", ms);
        return {std::to_string(status), result.out, result.err, figure};
    }

    std::vector<std::string> read(const std::string& path) const {
        const sandbox::Node* node = device_.find(path);
        if (node == nullptr) return {"absent"};
        switch (node->type) {
            case sandbox::NodeType::File: return {"file", node->content};
            case sandbox::NodeType::Directory: return {"dir"};
            case sandbox::NodeType::Link: return {"link", node->content};
        }
        return {"absent"};
    }

    static std::vector<std::string> lookup(const std::map<std::string, std::string>& values, const std::string& key) {
        auto it = values.find(key);
        if (it == values.end()) return {};
        return {it->second};
    }

    Device device_;
    bool unprivileged_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: phone DEVICE_FILE TOOL_DIR MODULE_PROP\n");
        return 2;
    }
    std::string why;
    if (!sandbox::available(&why)) {
        std::fprintf(stderr, "phone: %s\n", why.c_str());
        return 2;
    }
    std::ios::sync_with_stdio(false);
    try {
        Phone phone(installed(argv[1], argv[2], argv[3]));
        writeMessage({"ready"});
        std::vector<std::string> request;
        while (readMessage(request)) {
            if (request.empty()) {
                writeMessage({"error", "empty request"});
                continue;
            }
            try {
                writeMessage(phone.handle(request));
            } catch (const std::exception& error) {
                writeMessage({"error", error.what()});
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "phone: %s\n", error.what());
        return 1;
    }
    return 0;
}
