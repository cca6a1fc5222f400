// The Android runtime's heap, compiler and JIT properties.
#include "settings.hpp"

#include <array>

namespace thorq {
namespace {

// The profile picks one of the three values in a row. Some rows depend on each other, so change
// them together: in each column heapgrowthlimit stays within heapsize (256m of 384m, 128m of
// 192m), heapminfree stays below heapmaxfree, and each Xms stays below its Xmx. The 24 must follow
// the number of rows: one row too many does not compile, while one too few leaves a blank entry at
// the end with no error.
constexpr std::array<PropertySetting, 24> dalvikProperties{{
    {"dalvik.vm.heapstartsize", {"24m", "12m", "8m"}},
    {"dalvik.vm.heapgrowthlimit", {"256m", "256m", "128m"}},
    {"dalvik.vm.heapsize", {"384m", "384m", "192m"}},
    {"dalvik.vm.heaptargetutilization", {"0.8", "0.75", "0.65"}},
    {"dalvik.vm.heapminfree", {"2m", "512k", "256k"}},
    {"dalvik.vm.heapmaxfree", {"16m", "8m", "2m"}},
    {"dalvik.vm.image-dex2oat-Xms", {"64m", "32m", "16m"}},
    {"dalvik.vm.image-dex2oat-Xmx", {"512m", "256m", "128m"}},
    {"dalvik.vm.dex2oat-Xms", {"64m", "32m", "16m"}},
    {"dalvik.vm.dex2oat-Xmx", {"512m", "256m", "128m"}},
    {"dalvik.vm.dex2oat-max-image-block-size", {"524288", "524288", "524288"}},
    {"dalvik.vm.systemuicompilerfilter", {"speed", "speed-profile", "verify"}},
    {"dalvik.vm.systemservercompilerfilter", {"speed", "speed-profile", "verify"}},
    {"pm.dexopt.bg-dexopt", {"speed", "speed", "quicken"}},
    {"pm.dexopt.install", {"speed", "speed-profile", "quicken"}},
    {"pm.dexopt.shared", {"speed", "speed", "quicken"}},
    {"dalvik.vm.dex2oat-minidebuginfo", {"false", "false", "true"}},
    {"dalvik.vm.minidebuginfo", {"false", "false", "true"}},
    {"dalvik.vm.usejit", {"false", "true", "true"}},
    {"dalvik.vm.checkjni", {"false", "false", "true"}},
    {"dalvik.vm.jitmaxsize", {"256m", "96m", "48m"}},
    {"dalvik.vm.foreground-heap-growth-multiplier", {"3.0", "2.0", "1.0"}},
    {"dalvik.vm.gctype", {"precise", "precise", "precise"}},
    {"debug.renderthread.priority", {"high", "normal", "normal"}},
}};

}  // namespace

// Goes through applyProperties rather than applySettings, because these rows are system properties
// and not kernel files.
void optimizeDalvikSettings(TuningProfile profile) { applyProperties(dalvikProperties, profile); }

}  // namespace thorq
