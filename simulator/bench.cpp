// The cost of full runs of the tools, measured in the device sandbox.
//
//   bench [--runs N] DEVICES-DIR BUILD-DIR [OTHER-BUILD-DIR...]
//
// For each tool and option it runs the real binary on each simulated device:
// N times with no tracer (wall time, the tool's own CPU, CPU of the tool and
// its children, peak resident set), then once with only the tool traced
// (time in mandated pauses and in child processes, which run untraced; files
// written, system calls per file, processes started, bytes written,
// directory listings), and against the run's floor: a static program,
// generated from a full trace of the run, that does only the mandated work.
// Then the same for a plain shell script doing thorq --game's writes and
// commands on the MediaTek-like device, side by side in the same invocation.
#include "sandbox.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using sandbox::Effect;

namespace {

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

std::string show(const Spread& s, double scale, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", decimals, s.median * scale, decimals, s.min * scale, decimals,
                  s.max * scale);
    return text;
}

struct Config {
    std::string tool;  // thorq, kov, color
    std::string option;
    std::string device;
    int mandated;  // command lines the tool must run; -1: programs it starts itself (restore)
    std::function<void(sandbox::Device&)> prepare;
};

struct Figures {
    Spread wall, ownCpu, totalCpu, rss;
    double pauses = 0, children = 0;
    std::size_t filesWritten = 0, writeCalls = 0, fileSyscalls = 0, processes = 0, bytes = 0, maxListings = 0;
    int status = -1;
};

bool onDevice(const std::string& path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/") || path.starts_with("/data/");
}

// Wall time, own CPU, CPU with children and peak resident set: medians of untraced runs.
Figures timeUntraced(const sandbox::Device& device, sandbox::RunOptions options, int runs) {
    Figures f;
    std::vector<double> wall, own, total, rss;
    options.tracing = sandbox::RunOptions::Tracing::None;
    for (int i = 0; i < runs; ++i) {
        auto r = sandbox::run(device, options);
        if (r.timedOut) throw std::runtime_error("a run timed out");
        f.status = r.exitStatus;
        wall.push_back(r.wallSeconds);
        own.push_back(r.toolCpuSeconds);
        total.push_back(r.totalCpuSeconds);
        rss.push_back(static_cast<double>(r.peakRssKiB));
    }
    f.wall = spread(wall);
    f.ownCpu = spread(own);
    f.totalCpu = spread(total);
    f.rss = spread(rss);
    return f;
}

Figures measure(const sandbox::Device& device, sandbox::RunOptions options, int runs) {
    Figures f = timeUntraced(device, options, runs);

    // One run with only the tool traced gives both the time in its calls and
    // the counts; its children run untraced.
    options.tracing = sandbox::RunOptions::Tracing::ToolOnly;
    auto traced = sandbox::run(device, options);
    for (const Effect& e : traced.trace.effects) {
        if (e.kind == Effect::Kind::Pause) f.pauses += e.seconds;
        if (e.kind == Effect::Kind::Spawn || e.kind == Effect::Kind::Wait) f.children += e.seconds;
    }
    std::set<std::string> written;
    std::map<std::string, std::size_t> listings;
    for (const Effect& e : traced.trace.effects) {
        if (e.pid != traced.trace.toolPid) continue;
        if (e.kind == Effect::Kind::Write && onDevice(e.path)) {
            written.insert(e.path);
            ++f.writeCalls;
            if (e.result > 0) f.bytes += static_cast<std::size_t>(e.result);
        }
        if (e.kind == Effect::Kind::Spawn) ++f.processes;
        if (e.kind == Effect::Kind::ListDir) ++listings[e.path];
    }
    // Every call of the tool that names or uses a file it wrote.
    for (const Effect& e : traced.trace.effects) {
        if (e.pid != traced.trace.toolPid || !written.contains(e.path)) continue;
        switch (e.kind) {
            case Effect::Kind::Open:
            case Effect::Kind::Write:
            case Effect::Kind::Close:
            case Effect::Kind::Stat:
            case Effect::Kind::Access:
            case Effect::Kind::Read: ++f.fileSyscalls; break;
            default: break;
        }
    }
    f.filesWritten = written.size();
    // getdents is called until it returns nothing: two calls are one listing.
    for (const auto& [path, calls] : listings) f.maxListings = std::max(f.maxListings, (calls + 1) / 2);
    return f;
}

// The verdict on a bounded figure, judged as it is shown (to the decimals
// printed), so that a shown 1.050 under a bound of 1.05 is never "over".
const char* verdict(double value, int decimals, double bound) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.*f", decimals, value);
    return std::strtod(shown, nullptr) <= bound ? "ok" : "over";
}

void printHeader() {
    std::printf("  %-9s %-20s %-8s %-8s %-18s %-18s %-9s %5s %6s %5s %6s %6s %-8s %s\n", "device", "wall ms", "pauses",
                "children", "own CPU ms", "CPU+children ms", "RSS KiB", "files", "calls", "procs", "wanted", "bytes",
                "listings", "x floor: wall, own CPU");
}

// `floor`: the figures of the run's floor program, for the ratios (none: "-").
void printRow(const std::string& name, const Figures& f, int mandated, const Figures* floor = nullptr) {
    char ratios[48] = "-";
    if (floor != nullptr && floor->wall.median > 0 && floor->ownCpu.median > 0)
        std::snprintf(ratios, sizeof ratios, "%.3f  %.2f", f.wall.median / floor->wall.median,
                      f.ownCpu.median / floor->ownCpu.median);
    char calls[16];
    std::snprintf(calls, sizeof calls, "%.1f",
                  f.filesWritten ? static_cast<double>(f.fileSyscalls) / static_cast<double>(f.filesWritten) : 0.0);
    char wanted[16] = "    -  ";
    if (mandated >= 0)
        std::snprintf(wanted, sizeof wanted, "%5d%s", mandated, static_cast<int>(f.processes) == mandated ? " " : "!");
    std::printf("  %-9s %-20s %-8.1f %-8.1f %-18s %-18s %-9.0f %5zu %6s %5zu %s %6zu %-8zu %s\n", name.c_str(),
                show(f.wall, 1e3, 1).c_str(), f.pauses * 1e3, f.children * 1e3, show(f.ownCpu, 1e3, 2).c_str(),
                show(f.totalCpu, 1e3, 1).c_str(), f.rss.max, f.filesWritten, calls, f.processes, wanted, f.bytes,
                f.maxListings, ratios);
}

// A shell script that makes the same writes and runs the same commands as a
// traced run, in the same order, the way a shell-based tuner would.
std::string shellEquivalent(const sandbox::RunResult& run) {
    auto quote = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string script = "#!/system/bin/sh\n";
    for (const Effect& e : run.trace.effects) {
        if (e.pid != run.trace.toolPid && e.kind != Effect::Kind::Command) continue;
        if (e.kind == Effect::Kind::Open && onDevice(e.path) && e.flags.starts_with("O_WRONLY") && e.result < 0) {
            script += "[ -f " + quote(e.path) + " ]\n";  // tried, not there
        } else if (e.kind == Effect::Kind::Write && onDevice(e.path)) {
            script += "[ -f " + quote(e.path) + " ] && printf '%s' " + quote(e.data) + " > " + quote(e.path) + "\n";
        } else if (e.kind == Effect::Kind::Command) {  // run by the tool's children
            script += e.data + "\n";
        } else if (e.kind == Effect::Kind::Sync) {
            script += "sync\n";
        } else if (e.kind == Effect::Kind::Pause) {
            char line[64];
            std::snprintf(line, sizeof line, "sleep %.3f\n", static_cast<double>(e.pauseMicroseconds) / 1e6);
            script += line;
        }
    }
    return script;
}

// A C++ literal of any bytes: octal escapes, which never run into the next character.
std::string literal(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\%03o", c);
        out += escaped;
    }
    return out + "\"";
}

// The floor of a run: a program that does only its mandated work, in the same
// order: each device write as one open, write and close (creating the files
// the tool created), each command line through the platform shell, the
// syncs and pauses, and the boot script's sync, mode and rename.
std::string floorProgram(const sandbox::RunResult& run) {
    std::string body;
    std::map<std::string, std::string> createdMode;  // files the tool created, and their mode
    for (const Effect& e : run.trace.effects) {
        bool tool = e.pid == run.trace.toolPid;
        if (e.kind == Effect::Kind::Command) {
            body += "    run(" + literal(e.data) + ");\n";
        } else if (!tool) {
            continue;
        } else if (e.kind == Effect::Kind::Open && onDevice(e.path) && e.result >= 0 &&
                   e.flags.find("O_CREAT") != std::string::npos) {
            createdMode[e.path] = e.data.empty() ? "0644" : e.data;
        } else if (e.kind == Effect::Kind::Write && onDevice(e.path)) {
            auto created = createdMode.find(e.path);
            std::string flags = created != createdMode.end() ? "O_WRONLY | O_CREAT | O_TRUNC" : "O_WRONLY";
            std::string mode = created != createdMode.end() ? created->second : "0";
            body += "    put(" + literal(e.path) + ", " + literal(e.data) + ", " + std::to_string(e.data.size()) +
                    ", " + flags + ", " + mode + ");\n";
        } else if (e.kind == Effect::Kind::Sync) {
            body += "    sync();\n";
        } else if (e.kind == Effect::Kind::Pause) {
            body += "    pauseFor(" + std::to_string(e.pauseMicroseconds) + ");\n";
        } else if (e.kind == Effect::Kind::Fsync && onDevice(e.path)) {
            body += "    syncFile(" + literal(e.path) + ");\n";
        } else if (e.kind == Effect::Kind::Chmod && onDevice(e.path) && e.result == 0) {
            body += "    chmod(" + literal(e.path) + ", " + e.data + ");\n";
        } else if (e.kind == Effect::Kind::Rename && onDevice(e.path) && e.result == 0) {
            body += "    rename(" + literal(e.path) + ", " + literal(e.data) + ");\n";
        }
    }
    return R"(#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
static void put(const char* path, const char* data, unsigned long size, int flags, int mode) {
    int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd < 0) return;
    if (write(fd, data, size) < 0) {}
    close(fd);
}
static void run(const char* line) {
    const char* argv[] = {"sh", "-c", line, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/system/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
    int status;
    waitpid(pid, &status, 0);
}
static void pauseFor(long microseconds) {
    timespec length{microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&length, &length) != 0) {}
}
static void syncFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
int main() {
)" + body + "    return 0;\n}\n";
}

// Builds `source` into a static program at `binary` with this build's compiler.
void buildStatic(const std::string& source, const std::string& binary) {
    std::string sourcePath = binary + ".cpp";
    std::ofstream(sourcePath) << source;
    std::string command = std::string(FLOOR_COMPILER) + " -O2 -static -o '" + binary + "' '" + sourcePath + "'";
    int status = std::system(command.c_str());
    fs::remove(sourcePath);
    if (status != 0) throw std::runtime_error("could not build the floor program: " + command);
}

// Generates, builds and times the floor program of the tool's run on `device`.
Figures measureFloor(const sandbox::Device& device, const sandbox::RunOptions& tool, int runs) {
    auto traced = sandbox::run(device, tool);
    std::string binary = "/tmp/thornquarry-bench-floor." + std::to_string(getpid());
    buildStatic(floorProgram(traced), binary);
    sandbox::RunOptions floor;
    floor.tool = binary;
    Figures f;
    try {
        f = timeUntraced(device, floor, runs);
    } catch (...) {
        fs::remove(binary);
        throw;
    }
    fs::remove(binary);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--runs") {
        runs = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    // --quarry: only quarry's tables.
    bool onlyQuarry = argc > first && std::string(argv[first]) == "--quarry";
    if (onlyQuarry) ++first;
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: %s [--runs N] [--quarry] DEVICES-DIR BUILD-DIR [OTHER-BUILD-DIR...]\n", argv[0]);
        return 2;
    }
    std::string devices = argv[first];
    std::string build = argv[first + 1];
    try {
        utsname host{};
        uname(&host);
        std::printf(
            "Thornquarry benchmark: %d untraced runs per row (median [min-max]), then one run with only the tool\n"
            "traced (strace -T, its children untraced) for the pauses, the time in children and the counts.\n"
            "Machine: %s %s, %ld CPUs. Binaries: %s.\n",
            runs, host.sysname, host.machine, sysconf(_SC_NPROCESSORS_ONLN), build.c_str());
        std::printf(
            "Columns: wall time; mandated pauses; time in child processes; the tool's own CPU (scheduler run\n"
            "time); CPU of the tool and its children (user+system); peak resident set of the run; kernel files\n"
            "written; system calls per file written; processes started and the command lines mandated (! when\n"
            "they differ); bytes written; most listings of one directory; wall time and own CPU over the\n"
            "run's floor (a program doing only the mandated work).\n");

        std::vector<std::string> devicesList{"mediatek", "qualcomm", "exynos", "unisoc", "tensor", "generic", "bare"};
        std::vector<Config> configs;
        for (const char* option : {"--game", "--daytoday", "--efficiency"}) {
            for (const std::string& dev : devicesList) {
                // 47 property commands, getprop unless the override file names the
                // family (the Unisoc-like device's does), two power hints on Tensor in game.
                int mandated =
                    47 + (dev == "unisoc" ? 0 : 1) + (dev == "tensor" && std::string(option) == "--game" ? 2 : 0);
                configs.push_back({"thorq", option, dev, mandated, {}});
            }
        }
        configs.push_back({"kov", "-touch", "qualcomm", 28, {}});
        configs.push_back({"kov", "-lockfps", "qualcomm", 15,
                           [](sandbox::Device& d) { d.file("/data/Thornquarry/.conf/fps", "120\n"); }});
        for (const char* option : {"-N", "-V", "-O", "-W", "-H", "-H+", "-G"}) {
            std::string o = option;
            configs.push_back({"color", o, "bare", o == "-N" ? 7 : o == "-G" ? 6 : 8, {}});
        }
        for (const std::string& dev : devicesList) configs.push_back({"restore", "--save", dev, -1, {}});

        if (onlyQuarry) configs.clear();
        std::string current;
        for (const Config& config : configs) {
            std::string title = config.tool + " " + config.option;
            if (title != current) {
                std::printf("\n%s\n", title.c_str());
                printHeader();
                current = title;
            }
            auto device = sandbox::loadDevice(devices + "/" + config.device + ".dev");
            if (config.prepare) config.prepare(device);
            sandbox::RunOptions options;
            options.tool = build + "/" + config.tool;
            options.args = {config.option};
            Figures tool = measure(device, options, runs);
            // restore starts its programs itself, with no command line: it has no floor of that kind.
            if (config.mandated < 0) {
                printRow(config.device, tool, config.mandated);
            } else {
                Figures floor = measureFloor(device, options, runs);
                printRow(config.device, tool, config.mandated, &floor);
            }
            std::fflush(stdout);
        }

        // The shell-script equivalent of thorq --game on the MediaTek-like device.
        auto mediatek = sandbox::loadDevice(devices + "/mediatek.dev");
        sandbox::RunOptions options;
        options.tool = build + "/thorq";
        options.args = {"--game"};
        if (!onlyQuarry) {
            auto traced = sandbox::run(mediatek, options);
            std::string scriptPath = "/tmp/thornquarry-bench-tuner." + std::to_string(getpid()) + ".sh";
            std::ofstream(scriptPath) << shellEquivalent(traced);
            fs::permissions(scriptPath, fs::perms(0755));
            sandbox::RunOptions script;
            script.tool = scriptPath;
            Figures tool = measure(mediatek, options, runs);
            Figures shell = measure(mediatek, script, runs);
            fs::remove(scriptPath);
            std::printf("\nthorq --game against a shell script doing the same writes and commands (mediatek)\n");
            printHeader();
            Figures floor = measureFloor(mediatek, options, runs);
            printRow("thorq", tool, 48, &floor);
            printRow("script", shell, static_cast<int>(shell.processes), &floor);
            std::printf("  (the script's pauses are its sleep commands, so they count among its children)\n");
            // The script sleeps as long as the tool pauses, in child processes.
            double work = tool.wall.median - tool.pauses;
            double shellWork = shell.wall.median - tool.pauses;
            std::printf(
                "  ratio script/thorq: wall %.2f, wall without pauses %.2f, CPU+children %.2f, processes %.2f\n",
                shell.wall.median / tool.wall.median, shellWork / work, shell.totalCpu.median / tool.totalCpu.median,
                static_cast<double>(shell.processes) / static_cast<double>(tool.processes));
        }

        // quarry, with the tools beside it as the module installs them.
        auto installed = [&](sandbox::Device device) {
            for (const char* name : {"thorq", "kov", "color", "restore"}) {
                std::ifstream in(build + "/" + name, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                device.file(std::string("/data/Thornquarry/") + name, bytes, 0755);
            }
            return device;
        };
        auto quarryRun = [&](std::vector<std::string> args) {
            sandbox::RunOptions run;
            run.tool = build + "/quarry";
            run.invokeAs = "/data/Thornquarry/quarry";
            run.args = std::move(args);
            return run;
        };
        // A kept profile and colour mode, so that status verifies the profile's values.
        sandbox::Device kept = installed(mediatek);
        kept.file("/data/Thornquarry/.conf/quarry", "profile=game\ncolor=vivid\n");
        kept = sandbox::kernelView(sandbox::run(kept, quarryRun({"use", "game"})));
        std::printf(
            "\nquarry status --json on the MediaTek-like device, profile game kept (one getprop and one dumpsys "
            "display wanted)\n");
        printHeader();
        Figures status = measure(kept, quarryRun({"status", "--json"}), runs);
        // Its floor does nothing (status writes nothing and runs no command
        // line): the cost of starting a program in the sandbox at all.
        Figures started = measureFloor(kept, quarryRun({"status", "--json"}), runs);
        printRow("mediatek", status, 2, &started);
        double overStart = (status.ownCpu.median - started.ownCpu.median) * 1e3;
        std::printf(
            "  own CPU %.2f ms, %.2f ms over a program that only starts (at most 2: %s); programs started %zu "
            "(at most 2: %s)\n",
            status.ownCpu.median * 1e3, overStart, verdict(overStart, 2, 2), status.processes,
            verdict(static_cast<double>(status.processes), 0, 2));

        // quarry use against thorq alone, with this boot's kernel snapshot
        // taken (as after the boot's first apply), then as the boot's first.
        sandbox::Device boot = installed(mediatek);
        sandbox::Device snapshotted = boot;
        snapshotted.file("/data/Thornquarry/.run/kernel.boot_id", boot.read("/proc/sys/kernel/random/boot_id"), 0600)
            .file("/data/Thornquarry/.run/kernel.dev", "# this boot's\n", 0600);
        std::printf("\nquarry use game against thorq --game alone (mediatek)\n");
        printHeader();
        Figures alone = measure(boot, options, runs);
        Figures use = measure(snapshotted, quarryRun({"use", "game"}), runs);
        Figures firstUse = measure(boot, quarryRun({"use", "game"}), runs);
        printRow("thorq", alone, 48);
        // thorq, and the daemon of the thermal guard, since game leaves the zones disabled (and restore first).
        printRow("use", use, 2);
        printRow("use first", firstUse, 3);
        double useRatio = use.wall.median / alone.wall.median;
        std::printf(
            "  ratio use/thorq: wall %.3f (at most 1.05: %s); the boot's first use, with restore's kernel snapshot:"
            " wall %.3f\n",
            useRatio, verdict(useRatio, 3, 1.05), firstUse.wall.median / alone.wall.median);

        std::printf("\nBinary sizes (bytes):\n");
        for (int i = first + 1; i < argc; ++i) {
            std::printf("  %-24s", argv[i]);
            for (const char* name : {"thorq", "kov", "color", "restore", "quarry"}) {
                fs::path binary = fs::path(argv[i]) / name;
                if (fs::exists(binary))
                    std::printf("  %s %ju", name, static_cast<std::uintmax_t>(fs::file_size(binary)));
            }
            std::printf("\n");
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 2;
    }
}
