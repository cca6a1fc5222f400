// The seven groups that run on every device, whatever its chip family.
#include "settings.hpp"

namespace thorq {

void optimizeCommonSettings(TuningProfile profile) {
    optimizeIOSettings(profile);
    optimizeRAMSettings(profile);
    optimizeDalvikSettings(profile);
    optimizeGraphicsSettings(profile);
    optimizeThermalSettings(profile);
    optimizeSchedulerSettings(profile);
    optimizeKernelSettings(profile);
}

}  // namespace thorq
