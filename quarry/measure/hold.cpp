/*
 * Ends a measure's hold by putting back the profile, or the kernel values, that the hold names.
 * The outcome is written to the profile record and the log, and the hold file is removed last. The
 * check that runs before commands comes here only for a hold of this boot whose process is gone;
 * one from an earlier boot is just dropped.
 */
#include "hold.hpp"

#include "quarry/apply.hpp"
#include "quarry/auto/auto.hpp"
#include "quarry/auto/mode.hpp"
#include "quarry/auto/switch.hpp"
#include "quarry/files.hpp"
#include "quarry/kov_touch.hpp"
#include "quarry/programs.hpp"
#include "quarry/log.hpp"
#include "quarry/paths.hpp"
#include "quarry/records.hpp"
#include "accounting.hpp"
#include "soc.hpp"

#include "platform/replace.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace quarry {

int endMeasureHold(const MeasureHold& hold, const std::string& why) {
    int status = 0;
    std::string back;
    if (hold.inForce.empty() || hold.inForce == "off") {
        if (hasBootSnapshot()) {
            // restore's lines go to the log; a measure's output is its report.
            status = restoreBootSnapshot("measure", false) == 0 ? 0 : 1;
            // Each of these steps runs even if an earlier one failed; a failure only turns status
            // to 1.
            if (kovTouchKept() && putBackKovTouch("measure", sharedWithKovHere(thorq::detectSoc()), false) != 0)
                status = 1;
            if (isRegularFile(baselinePath) && restoreBaseline("measure", false) != 0) status = 1;
            writeProfileApply({static_cast<std::int64_t>(std::time(nullptr)), "off", hold.source, status});
            recordReading("off");
            back = "this boot's own kernel values";
        } else {
            // With no snapshot there is nothing to restore from, so neither an apply nor a reading
            // is written down.
            status = 1;
            back = "nothing: no kernel snapshot of this boot";
        }
    } else {
        KeptErrors kept;
        SwitchReport report = applyByDifference(thorq::detectSoc(), hold.inForce);
        passOnErrors("measure", kept.take(), report.refused, false);
        status = report.status();
        writeProfileApply({static_cast<std::int64_t>(std::time(nullptr)), hold.inForce, hold.source, status,
                           report.refusals.known, report.refusals.other});
        // A report with an error adds no reading, so the accounting record does not name this
        // profile as in force on its account.
        if (report.error.empty()) recordReading(hold.inForce);
        back = hold.inForce + " (" + (report.error.empty() ? counts(report) : report.error) + ")";
    }
    // Removed only after the attempt, whatever its status. A process cut short before this leaves
    // the hold behind for endVoidMeasureHold to find.
    unlink(measureHoldPath);
    logLine("measure: " + why + ": back to " + back);
    return status;
}

void endVoidMeasureHold() {
    std::optional<MeasureHold> hold = readMeasureHold();
    // A live hold belongs to a measure still running, and ending it would change the profile under
    // that measure.
    if (!hold || holdIsLive(*hold)) return;
    if (hold->bootId != currentBootId()) {
        // A reboot put the kernel's own values back; the boot's re-apply
        // and the automatic mode's start do the rest.
        unlink(measureHoldPath);
        logLine("measure: the hold of an earlier boot is void");
        return;
    }
    endMeasureHold(*hold, "its process is gone");
}

}  // namespace quarry
