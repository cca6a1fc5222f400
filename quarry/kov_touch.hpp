#pragma once
// kov -touch and the profiles write some of the same files and properties
// (the input boost, two compositor properties). Where kov's touch script is
// installed, the user keeps kov's touch tuning at every boot, so there kov's
// value stands over any profile's: at boot, by `use` and by the switches, and
// verify expects it. Which targets both write comes from the two tools'
// tables: kov's -touch tables and the profile's plan.
#include "profile.hpp"
#include "soc.hpp"

#include <string>
#include <vector>

namespace quarry {

// Who holds a value a profile gives way on, as verify names it.
inline constexpr const char* kovTouchHolder = "kov's touch script";

struct KovValue {
    std::string target;  // a kernel file or a property, named as both tools name it
    bool property = false;
    std::string value;         // kov's
    std::string profileValue;  // the profile's last one there
};

// Whether the user keeps kov's touch tuning: its boot script is installed.
bool kovTouchKept();

// kov -touch's value for a target, from its tables; nullptr where it sets none.
const char* kovTouchValue(const std::string& target, bool property);

// The targets of `plan` kov -touch also writes, each once, with the plan's
// last value there; with `differingOnly`, only those where kov's differs.
std::vector<KovValue> sharedWithKov(const std::vector<thorq::PlannedWrite>& plan, bool differingOnly);

// Where `plan` gives way: its targets kov -touch writes with another value,
// when kov's touch script is installed; none otherwise.
std::vector<KovValue> heldByKov(const std::vector<thorq::PlannedWrite>& plan);

// `plan` without its writes to the targets of `held`.
std::vector<thorq::PlannedWrite> withoutHeld(std::vector<thorq::PlannedWrite> plan, const std::vector<KovValue>& held);

// The targets kov -touch shares with any of the three profiles on this phone.
std::vector<KovValue> sharedWithKovHere(thorq::SocType soc);

// Where kov's touch script is installed and one of `values` does not show
// kov's value (thorq or a snapshot wrote over it): kov -touch again, as its
// boot script runs it, so that kov's own run puts its values back. Its lines
// go to the log; with `shown`, a failure is said on stderr too. 0 when
// nothing was needed or kov ran, 1 when it could not be started or failed.
int putBackKovTouch(const std::string& what, const std::vector<KovValue>& values, bool shown);

// "2 values stay kov's, whose touch script is installed: input_boost_ms
// "150", touchboost "1""; "" for none.
std::string heldByKovLine(const std::vector<KovValue>& held);

}  // namespace quarry
