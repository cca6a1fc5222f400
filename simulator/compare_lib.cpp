/*
 * Turns the trace of a simulated run into rows that set what the tool wrote against a later
 * capture of the phone, then prints them as text. compareRun replays the trace's effects in order,
 * so that renames and removals act on what was written before them, then looks up each remaining
 * path and sorts the rows by group. formatComparison prints a heading whenever the group changes,
 * and so relies on that sorting. formatToolFailure works from the run result alone and adds a
 * warning when the counts cannot be trusted.
 */
#include "compare.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace {

struct GroupRule {
    const char* prefix;
    const char* group;
};

// First match wins; what matches none is a vendor driver's.
constexpr std::array<GroupRule, 18> groupRules{{
    {"/sys/block/", "Block I/O queues"},
    {"/proc/sys/vm/inode_readahead", "Block I/O queues"},
    {"/proc/sys/vm/swappiness", "Block I/O queues"},
    {"/proc/sys/vm/watermark_scale_factor", "Vendor drivers"},
    {"/proc/sys/vm/", "Virtual memory"},
    {"/sys/module/lowmemorykiller/", "Virtual memory"},
    {"/sys/class/thermal/", "Thermal zones"},
    {"/proc/sys/kernel/sched_boost", "Vendor drivers"},
    {"/proc/sys/kernel/sched_energy_aware", "Kernel limits"},
    {"/proc/sys/kernel/sched_compat_yield", "Kernel limits"},
    {"/proc/sys/kernel/sched_", "Scheduler"},
    {"/proc/sys/kernel/", "Kernel limits"},
    {"/sys/module/workqueue/parameters/power_efficient", "Kernel limits"},
    {"/sys/devices/platform/boot_dramboost/", "Memory bus"},
    {"/sys/module/dram_boost/", "Memory bus"},
    {"/sys/class/input/", "Input devices"},
    {"/data/adb/service.d/", "Boot scripts"},
    {"/sys/devices/system/cpu/cpufreq/policy", "CPU"},
}};

std::string groupOf(const std::string& path) {
    if (path.starts_with("/sys/class/devfreq/") && (path.ends_with("/min_freq") || path.ends_with("/max_freq"))) {
        return "Memory bus";
    }
    // The prefix is 27 characters long, so path[27] is the first character after "cpu". Requiring
    // a digit there accepts cpu0 and turns away cpufreq, whose policy directories are matched by
    // the table instead.
    if (path.starts_with("/sys/devices/system/cpu/cpu") && path.size() > 27 &&
        std::isdigit(static_cast<unsigned char>(path[27])) &&
        (path.find("/cpufreq/scaling_") != std::string::npos || path.ends_with("/online") ||
         path.find("/core_ctl/") != std::string::npos)) {
        return "CPU";
    }
    // A narrow prefix has to stand before the wider one that covers it: sched_boost goes to
    // "Vendor drivers" only because its entry comes before "/proc/sys/kernel/sched_".
    for (const GroupRule& rule : groupRules) {
        if (path.starts_with(rule.prefix)) return rule.group;
    }
    return "Vendor drivers";
}

bool onDevice(const std::string& path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/") || path.starts_with("/data/");
}

// The width counts the quotes and the escapes, and must be at least 4 for the subtraction. At
// width 28, a longer text keeps its first 24 characters, opening quote included, and the four of
// the ending bring it back to 28.
std::string shortened(const std::string& text, std::size_t width) {
    std::string shown = "\"" + sandbox::escape(text) + "\"";
    if (shown.size() <= width) return shown;
    return shown.substr(0, width - 4) + "...\"";
}

}  // namespace

std::vector<Comparison> compareRun(const sandbox::RunResult& simulated, const sandbox::Device& after) {
    // The last value written to each file, and the files tried but missing.
    std::vector<std::string> order;
    std::map<std::string, std::string> lastWritten;
    std::set<std::string> missing;
    for (const sandbox::Effect& e : simulated.trace.effects) {
        // Writing drop_caches is an action, not a setting: it holds no value to
        // compare (and whether the run drops the cache depends on free memory).
        if (!onDevice(e.path) || e.path == "/proc/sys/vm/drop_caches") continue;
        // A write that failed or took nothing leaves no value to look for, so it adds no row.
        if (e.kind == sandbox::Effect::Kind::Write && e.result > 0) {
            if (!lastWritten.contains(e.path)) order.push_back(e.path);
            // The result is the number of bytes taken, so a short write counts only for its
            // accepted part: "1 2 3" with result 3 is kept as "1 2".
            lastWritten[e.path] = e.data.substr(0, static_cast<std::size_t>(e.result));
        } else if (e.kind == sandbox::Effect::Kind::Open && e.error == "ENOENT" && !e.flags.starts_with("O_RDONLY")) {
            // A failed open for reading is left out, as the tool was not trying to change that
            // file.
            if (!missing.contains(e.path) && !lastWritten.contains(e.path)) order.push_back(e.path);
            missing.insert(e.path);
        } else if (e.kind == sandbox::Effect::Kind::Rename && e.result == 0 && lastWritten.contains(e.path) &&
                   onDevice(e.data)) {
            // A file written whole under a temporary name and renamed over
            // its own (kov's boot script): the phone shows it under the final
            // name, and the temporary name is gone.
            std::string text = lastWritten[e.path];
            lastWritten.erase(e.path);
            auto at = std::find(order.begin(), order.end(), e.path);
            // A target that already has a place in the order keeps it and the temporary name's
            // place goes; otherwise the target takes over that place. With a.tmp and b in the
            // order, renaming a.tmp to a gives a, b.
            if (lastWritten.contains(e.data) || missing.contains(e.data))
                order.erase(at);
            else
                *at = e.data;
            missing.erase(e.data);
            lastWritten[e.data] = text;
        } else if (e.kind == sandbox::Effect::Kind::Unlink && e.result == 0 && lastWritten.contains(e.path) &&
                   simulated.before.find(e.path) == nullptr) {
            // A temporary file the run created and removed again left nothing.
            lastWritten.erase(e.path);
            order.erase(std::find(order.begin(), order.end(), e.path));
        }
    }
    std::vector<Comparison> rows;
    for (const std::string& path : order) {
        // The row starts as not present and stays so when the path was only tried, or when the
        // capture has no regular file there.
        Comparison row{groupOf(path), path, "", "", Outcome::NotPresent};
        auto written = lastWritten.find(path);
        const sandbox::Node* node = after.find(after.resolve(path));
        if (written != lastWritten.end()) {
            row.written = written->second;
            if (node != nullptr && node->type == sandbox::NodeType::File) {
                row.shown = node->content;
                row.outcome = meansTheSame(path, row.written, row.shown) ? Outcome::Applied : Outcome::Refused;
            }
        }
        rows.push_back(row);
    }
    // Grouped, each group in the order the run first reached it.
    std::vector<std::string> groups;
    for (const Comparison& row : rows) {
        if (std::find(groups.begin(), groups.end(), row.group) == groups.end()) groups.push_back(row.group);
    }
    // The sort must be stable to keep the order of the rows within a group: CPU, Block I/O queues,
    // CPU becomes both CPU rows in their first order, then the other.
    std::stable_sort(rows.begin(), rows.end(), [&groups](const Comparison& a, const Comparison& b) {
        return std::find(groups.begin(), groups.end(), a.group) < std::find(groups.begin(), groups.end(), b.group);
    });
    return rows;
}

std::string formatComparison(const std::string& title, const std::vector<Comparison>& rows) {
    std::ostringstream out;
    out << "Predicted by the simulation against the phone after the run: " << title << "\n";
    // Empty matches no group name that groupOf returns, so the first row also gets its heading.
    std::string group;
    // Indexed by the numeric value of Outcome, so the array's size and the summary line depend on
    // the order and number of its enumerators.
    std::size_t counts[3] = {0, 0, 0};
    for (const Comparison& row : rows) {
        if (row.group != group) {
            group = row.group;
            out << "\n" << group << "\n";
        }
        const char* label = row.outcome == Outcome::Applied   ? "applied  "
                            : row.outcome == Outcome::Refused ? "refused  "
                                                              : "absent   ";
        ++counts[static_cast<int>(row.outcome)];
        out << "  " << label << row.path;
        if (row.outcome != Outcome::NotPresent) {
            out << "\n             wrote " << shortened(row.written, 28) << ", shows " << shortened(row.shown, 40);
        }
        out << "\n";
    }
    out << "\napplied " << counts[0] << ", refused or changed back " << counts[1] << ", not present " << counts[2]
        << "\n";
    return out.str();
}

std::string formatToolFailure(const std::string& title, const sandbox::RunResult& simulated) {
    if (!simulated.timedOut && simulated.exitStatus == 0) return "";
    std::ostringstream out;
    out << "\nThe tool itself failed: " << title << " ";
    // The timeout is tested first, so a run that was stopped for time is reported as such whatever
    // its exit status holds.
    if (simulated.timedOut)
        out << "did not finish in time";
    else if (simulated.exitStatus < 0)
        out << "was ended by a signal";
    else
        out << "exited with status " << simulated.exitStatus;
    out << " in the simulation, so the counts above do not judge the phone.\n";
    for (const auto& [name, text] :
         {std::pair{"Standard output", &simulated.out}, {"Standard error", &simulated.err}}) {
        // A stream with no output gets no heading.
        if (text->empty()) continue;
        out << name << ":\n";
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
    }
    return out.str();
}
