#pragma once
// The accounting record's lines, written where quarry already runs: after
// each apply or switch, with the profile now in force, and at each
// power_supply uevent the daemon handles. Never on a timer of its own.
#include <optional>
#include <string>

namespace quarry {

// Appends one line: the time, `profile` ("" or "off" for none), the screen,
// and the battery as healthd finds it (its charger, charge_counter, capacity
// and temp). `screenOn` is what the caller knows of the screen; without it,
// the panel's files say, else it is unknown. Nothing is written where no
// battery is found. A failed append is logged once a process, never fatal.
void recordReading(const std::string& profile, std::optional<bool> screenOn = std::nullopt);

}  // namespace quarry
