// The "-touch" action: animation scales, scrolling and input properties,
// input-boost parameters, every input device's noise and gesture switches.
#include "tables.hpp"

#include "platform/shell.hpp"

#include <array>
#include <cstdio>

namespace kov {
namespace {

// "for node in GLOB; do [ -w "$node/A" ] && echo V > "$node/A"; ... done"
void buildInputDeviceLoop(char* out, std::size_t size) {
    int length = std::snprintf(out, size, "for node in %s; do ", inputDeviceGlob);
    for (const InputSwitch& s : inputSwitches) {
        length += std::snprintf(out + length, size - static_cast<std::size_t>(length),
                                "[ -w \"$node/%s\" ] && echo %s > \"$node/%s\"; ", s.attribute, s.value, s.attribute);
    }
    std::snprintf(out + length, size - static_cast<std::size_t>(length), "done");
}

}  // namespace

int touch_tuning() {
    for (const SettingValue& setting : animationScales) put_setting(setting.space, setting.key, setting.value);
    for (const Property& property : touchProperties) set_prop(property.name, property.value);
    for (const KernelValue& file : inputBoost) write_sysfs(file.path, file.value);
    char loop[512];
    buildInputDeviceLoop(loop, sizeof loop);
    platform::runCommand(loop);
    bool installed = create_service_script(touchBootScript.path, touchBootScript.option);
    std::printf("\u2713 Touch & scroll tuning berhasil diterapkan.\n");
    return installed ? 0 : 1;
}

}  // namespace kov
