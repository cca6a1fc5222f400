// The seven groups that run on every device, whatever its chip family.
#include "settings.hpp"

namespace thorq {

void optimizeCommonSettings(TuningProfile profile) {
    for (const NamedGroup& group : commonGroups) group.apply(profile);
}

}  // namespace thorq
