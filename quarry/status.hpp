#pragma once
// `quarry status [--json]`: where the phone stands, from files only.
#include "auto.hpp"
#include "choice.hpp"
#include "hardware.hpp"
#include "profile_keys.hpp"
#include "records.hpp"
#include "thermal_guard.hpp"
#include "verify.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quarry {

struct VerifyCounts {
    int hold = 0, drifted = 0, clamped = 0, unverifiable = 0, notHeld = 0, heldByGuard = 0;
};

// The kept profile, when it is one of the user's, as planned on this phone.
struct CustomStatus {
    std::string base;
    std::string error;                // why it cannot be used: its file gone, untrusted, damaged
    std::vector<KeyOutcome> leftOut;  // its keys this phone does not take
};

// The thermal guard: what the profile in force does to the zones, and what the guard does about it.
struct ThermalGuardStatus {
    bool on = true;  // not opted out (thermal_guard=off)
    int batteryCelsius = defaultThermalGuardCelsius;
    int disabled = 0;                 // zones the profile in force leaves disabled
    bool running = false;             // the daemon watches them
    std::string why;                  // "game leaves 13 thermal zones disabled"; "" when none is
    std::optional<ThermalHold> hold;  // the zones are held at their own values
    std::string heat;                 // what the guard last read
};

struct Status {
    ChoiceFile choice;
    std::optional<CustomStatus> custom;
    std::optional<LastApply> lastApply;
    InForce inForce;                     // what verify judges against
    std::optional<VerifyCounts> verify;  // absent when no profile is in force
    AutoStatus automatic;
    int measurePid = 0;  // a measure that runs holds the profile and the automatic mode
    std::vector<Policy> policies;
    std::optional<Devfreq> gpu, bus;
    std::optional<Battery> battery;
    std::optional<Thermal> thermal;
    bool touchScript = false, lockfpsScript = false;
    bool baseline = false;
    Guard guard;
    bool moduleDisabled = false, safeMode = false;
    bool toolsOffPath = false;  // the module's tools are not on a root shell's PATH
    std::vector<int> fpsRates;
    ThermalGuardStatus thermalGuard;
};

Status collectStatus();
std::string formatStatusJson(const Status& status);
std::string formatStatusText(const Status& status);

int runStatus(int argc, char** argv);

}  // namespace quarry
