#pragma once
// A profile's groups in the order thorq applies them, and the same profile
// applied by difference: what the run would write on this device now, less
// what already holds, with no sync and no cache drop. The difference comes
// from the groups' own tables, run as a dry run, so there is no second list.
#include "settings.hpp"
#include "soc.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thorq {

// The common groups, the memory bus, the CPU and the chip's vendor group.
// `beginGroup`, where given, hears each group's short name before it runs.
void applyProfileGroups(SocType soc, TuningProfile profile, void (*beginGroup)(const char* name) = nullptr);

// The short names of the groups a run applies, in its order: the common ones,
// "bus", "cpu", then "vendor".
std::vector<std::string_view> profileGroupNames();

struct PlannedWrite {
    std::string target;  // a kernel file's path, or a property's name
    std::string value;
    bool property = false;
    std::string_view group;  // the short name of the group that makes it
};

// Every write the run of `profile` would make on this device now, in the
// run's order, repeats included. Reads what the run reads; writes and prints
// nothing.
std::vector<PlannedWrite> planProfile(SocType soc, TuningProfile profile);

// Whether a kernel file showing `shown` already holds `written`: the same text
// once trailing white space is dropped, the selected entry of a list
// ("[mq-deadline] kyber" holds "mq-deadline"), or the same decimal number.
bool holdsValue(std::string_view shown, std::string_view written);

struct DifferenceReport {
    int written = 0;                          // kernel writes made and accepted
    int refused = 0;                          // kernel writes made and refused
    int unchanged = 0;                        // kernel writes left out: they would change nothing
    int propertiesSet = 0;                    // properties the setter took
    std::vector<PlannedWrite> refusedWrites;  // the refused ones, in order
    // Properties the setter refused, in order.
    std::vector<PlannedWrite> refusedProperties;
};

// Where a kernel file's write goes in a switch, by what the user feels
// first: 0 the CPU (governor, frequency window, cores), 1 the GPU and the
// memory bus, 2 the rest.
int feltRank(std::string_view path);

// What a kernel file shows now: nothing when it is missing, an empty optional
// inside when it cannot be read.
struct Shown {
    bool present = false;
    std::optional<std::string> value;
};
using ShownValue = std::function<Shown(const std::string& path)>;

// What a kernel file shows now, read from the file.
Shown shownNow(const std::string& path);

// The CPU online files `plan` leaves at 1 that show 0 now: the CPUs a
// switch brings back. Their cpufreq files answer EBUSY while they are
// offline, so a plan made before misses their frequency windows.
std::vector<PlannedWrite> cpusBroughtOnline(const std::vector<PlannedWrite>& plan, const ShownValue& shown);

// The kernel writes of `plan` that change something, in the order to make
// them: by feltRank (the plan's order within each rank), a write kept only
// where the value the file shows at that point (after the writes before it)
// differs, a missing file passed over, and a CPU frequency window ordered so
// that the minimum never passes the maximum in force (older kernels refuse
// it).
std::vector<PlannedWrite> differingWrites(const std::vector<PlannedWrite>& plan, const ShownValue& shown);

// A property's value in force, or nullptr when it is not known (then the
// property is set).
using PropertyInForce = std::function<const std::string*(const std::string& name)>;
// Sets a property; false when the platform refused it.
using PropertySetter = std::function<bool(const char* name, const char* value)>;

// Makes the differing kernel writes of `plan` (read from the files), then sets
// each property whose last value differs from the one in force: kernel files
// first, since the properties act only on what starts later.
DifferenceReport applyDifferences(const std::vector<PlannedWrite>& plan, const PropertyInForce& inForce,
                                  const PropertySetter& setProperty);

}  // namespace thorq
