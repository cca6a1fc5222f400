#pragma once
// Applying a profile or a colour mode through thorq and color, and the boot's
// kernel snapshot that `use off` puts back.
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

// restore --only thorq --runtime with this boot's snapshot: the kernel
// values and the properties (dalvik.*, debug.*) the boot had before quarry's
// first apply. Returns restore's exit status, or
// 1 when it could not be started (said on stderr).
int restoreBootSnapshot();
// restore --only thorq --persistent with the install's baseline: the settings
// and persist.* properties. The same status.
int restoreBaseline();

// Notes that `profile` is about to put its refresh_hz rate, before it does:
// whatever applies next without a rate, or use off, then puts the phone's
// own back. False when the note could not be written.
bool noteRefreshRateSet(const std::string& profile);

// Puts back the rate a profile's refresh_hz set, when one did: kov's lock
// when the user keeps one (its boot script and rate file), as the next boot
// would; otherwise the baseline's values (restore --only refresh). The note
// goes once all went back. `what` begins the log lines; with `shown`, the
// program's lines reach our output, otherwise only the log. Returns 0 when
// there was nothing to put back or all went back, 1 otherwise (and always
// without a baseline or kov's lock to tell the phone's own rate).
int putBackRefreshRate(const std::string& what, bool shown);
// What to tell the user when that failed and the log says why.
std::string refreshRateStaysLine();

struct RefusedWrite;

// Runs thorq with the profile's option; its lines go to our output. Then
// looks at what the profile wrote and records it (seen.hpp); `refused`, when
// given, receives the writes thorq saw refused, classified. Returns thorq's
// exit status, or 1 when it could not be started (said on stderr). `planned`,
// when given, receives what the profile writes, planned right after the run.
int applyProfile(const Profile& profile, std::vector<RefusedWrite>* refused = nullptr,
                 std::vector<thorq::PlannedWrite>* planned = nullptr);
// Runs color with the mode's option, the same way.
int applyColorMode(const char* argument);

// The chip family thorq's "Detected SOC: " line names in its output;
// SOC_UNKNOWN without one.
thorq::SocType socThorqDetected(const std::string& out);

// The time now in seconds since the epoch.
long long wallClockSeconds();

}  // namespace quarry
