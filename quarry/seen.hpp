#pragma once
// What an apply saw right after it: the writes the kernel refused, told into
// the refusals it always makes and real failures, and the files that did not
// hold the value written. verify and the status judge drift against it (a
// file the kernel never held is not drift), and every place that reports a
// refusal classifies it with the one function here.
#include "kov_touch.hpp"
#include "profile.hpp"
#include "settings.hpp"
#include "soc.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarry {

struct Properties;

// Why the kernel always refuses `value` at `path`: the file takes no value
// (no write permission, an attribute without a store), or its list does not
// offer it (its own "[a] b c", or the list beside it, as
// scaling_available_governors beside scaling_governor). Empty when the
// refusal is none of those: a real failure.
std::string expectedRefusal(const std::string& path, const std::string& value);

struct RefusedWrite {
    std::string path;
    std::string value;
    std::string expected;  // expectedRefusal's reason; "" for a real failure
};

// Refused writes, each with expectedRefusal's reason.
std::vector<RefusedWrite> classifyRefusals(const std::vector<thorq::PlannedWrite>& refused);

struct RefusalCounts {
    int known = 0;  // refused by the kernel as expected
    int other = 0;  // refused for any other reason: a failure
};
RefusalCounts countRefusals(const std::vector<RefusedWrite>& refused);

// "3 values refused by the kernel as expected (not offered by it):
// scheduler "noop" x3"; "" when none was.
std::string expectedRefusalsLine(const std::vector<RefusedWrite>& refused);
// "1 value refused by the kernel: scaling_max_freq "1920000"": the real
// failures, named the same way; "" when none was.
std::string otherRefusalsLine(const std::vector<RefusedWrite>& refused);
// "6 refused by the kernel as expected, 1 refused", each part only when
// some were; "" when none was.
std::string refusalCountsText(const RefusalCounts& counts);

struct ApplySeen {
    std::string bootId;
    std::string profile;  // "game", "daytoday", "efficiency" or one of the user's
    std::vector<RefusedWrite> refused;
    // A kernel file, by the name verify checks it under, to what it showed
    // right after the apply, where that did not hold the value written.
    std::map<std::string, std::string> notHeld;
};

// Looks at every kernel file `plan` (the profile's, planned right after it was
// applied) writes, and keeps what did not hold; `refused` are the writes the
// apply saw refused. On the targets of `held`, kov's value is the one looked for.
ApplySeen seeApply(const std::string& profile, const std::vector<thorq::PlannedWrite>& plan,
                   std::vector<RefusedWrite> refused, const std::vector<KovValue>& held = {});
// What an apply that did not run to its end (thorq killed, or refusing to
// run) saw: only its refusals. The files it never reached show the phone's
// own values, which are no sign of what the kernel holds: until an apply
// ends, what is not in place is drift.
ApplySeen seeUnfinishedApply(const std::string& profile, std::vector<RefusedWrite> refused);

// The record in /data/Thornquarry/.run/ (0600, replaced whole); nullopt when
// absent or damaged.
bool writeApplySeen(const ApplySeen& seen);
std::optional<ApplySeen> readApplySeen();
// The record, when it is of `profile` applied in this boot.
std::optional<ApplySeen> applySeenFor(const std::string& profile);

// A shown value as the record keeps it: one line, trailing white space dropped.
std::string recordedShown(const std::string& shown);

// The refusals thorq reported on its standard error ("Failed to write to
// PATH: REASON", "Partial write to PATH: ..."), with the value `plan` last
// writes there.
std::vector<thorq::PlannedWrite> refusalsReported(const std::string& errors,
                                                  const std::vector<thorq::PlannedWrite>& plan);
// thorq's standard error without its lines of the refusals the kernel
// always makes (those of `refused` with a reason): what is left is a failure.
std::string withoutExpectedRefusals(const std::string& errors, const std::vector<RefusedWrite>& refused);

}  // namespace quarry
