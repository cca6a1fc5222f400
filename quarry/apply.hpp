#pragma once
// Applying a profile or a colour mode through thorq and color, and the boot's
// kernel snapshot that `use off` puts back.
#include "kov_touch.hpp"
#include "profile.hpp"
#include "soc.hpp"

#include <string>
#include <vector>

namespace quarry {

struct Profile;
struct ColorMode;

// Saves this boot's own values of the tuner's targets (its kernel files and
// the properties a reboot resets: restore --save --only thorq --runtime)
// before quarry's first apply of the boot, whoever
// applies first: use, boot or the automatic mode. Does nothing when this
// boot already has one. False, with why in `failure`, when it could not be
// saved: then nothing may be applied, or use off would take tuned values for
// the phone's own.
bool ensureBootSnapshot(const char* source, std::string& failure);
// Whether this boot's kernel snapshot is saved.
bool hasBootSnapshot();

// What restore's count lines said, added up over its runs.
struct RestoreCounts {
    int restored = 0, refused = 0, notRestorable = 0, notPresent = 0;
    int runs = 0;  // the runs whose count line was read
};
// "163 restored, 0 refused, 1 not restorable, 0 not present".
std::string restoreCountsText(const RestoreCounts& counts);

// restore --only thorq --runtime with this boot's snapshot: the kernel
// values and the properties (dalvik.*, debug.*) the boot had before quarry's
// first apply. restore's lines go to the log after `what`; with `shown` to
// our output too, as they come, otherwise only the items it refused and its
// errors. `counts`, when given, adds its count line. Returns restore's exit
// status, or 1 when it could not be started (said on stderr).
int restoreBootSnapshot(const std::string& what, bool shown, RestoreCounts* counts = nullptr);
// restore --only thorq --persistent with the install's baseline: the settings
// and persist.* properties. The same way, the same status.
int restoreBaseline(const std::string& what, bool shown, RestoreCounts* counts = nullptr);

// Notes that `profile` is about to put its refresh_hz rate, before it does:
// whatever applies next without a rate, or use off, then puts the phone's
// own back. The first such profile also notes the rate in force before it
// (refreshBeforePath); a later one leaves that note as it is, since the rate
// in force then is a profile's. Returns what could not be noted ("" when
// all was).
std::string noteRefreshRateSet(const std::string& profile);

// Puts back the rate a profile's refresh_hz set, when one did: kov's lock
// when the user keeps one (its boot script and rate file), as the next boot
// would; otherwise the values in force before the first profile put a rate,
// or, without that note (one an older version left), the baseline's
// (restore --only refresh). The notes go once all went back. `what` begins
// the log lines; with `shown`, the program's lines reach our output,
// otherwise only the log. Returns 0 when there was nothing to put back or
// all went back, 1 otherwise (and always without either note, a baseline or
// kov's lock to tell the phone's own rate).
int putBackRefreshRate(const std::string& what, bool shown);
// What to tell the user when that failed and the log says why.
std::string refreshRateStaysLine();

struct RefusedWrite;

// Runs thorq with the profile's option. Its lines go to the log; with
// `shown` to our output too, as they come; otherwise only its error lines
// other than the refusals the kernel always makes, or, when it fails, all
// of them. thorq writes every target of its plan, so where kov's touch
// script is installed kov -touch runs again after it, and kov's values stand
// (kov_touch.hpp). Then looks at what the profile wrote and records it
// (seen.hpp); `refused`, when given, receives the writes thorq saw refused,
// classified, and `heldByKov` the values that stayed kov's. Returns thorq's
// exit status, or 1 when it could not be started (said on stderr).
// `planned`, when given, receives what the profile writes, planned right
// after the run.
int applyProfile(const Profile& profile, std::vector<RefusedWrite>* refused = nullptr,
                 std::vector<KovValue>* heldByKov = nullptr, bool shown = false,
                 std::vector<thorq::PlannedWrite>* planned = nullptr);
// Error lines an apply kept aside (thorq's, or the tuner primitives' of an
// apply by difference, KeptErrors): to the log after `what`, and to our
// standard error all of them when `shown`, otherwise only the failures, not
// the refusals of `refused` that the kernel always makes.
void passOnErrors(const std::string& what, const std::string& errors, const std::vector<RefusedWrite>& refused,
                  bool shown);

// Whether a program's status (ProgramRun's, 128 + N for signal N) says a
// signal ended it, as the low-memory killer's SIGKILL does: thorq's own exit
// statuses are 0 and 1.
inline bool endedBySignal(int status) { return status > 128; }
// "killed by signal 9", "exit 1"
std::string endedHow(int status);
// Runs color with the mode's option, the same way.
int applyColorMode(const char* argument);

// The chip family thorq's "Detected SOC: " line names in its output;
// SOC_UNKNOWN without one.
thorq::SocType socThorqDetected(const std::string& out);

// The time now in seconds since the epoch.
long long wallClockSeconds();

}  // namespace quarry
