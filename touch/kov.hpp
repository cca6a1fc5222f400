#pragma once
#include <cstddef>
// kov: touch and scrolling tuning, and the refresh-rate lock, each re-applied
// at boot by a script in the root environment's boot-script directory.

namespace kov {

struct Property {
    const char* name;
    const char* value;
};

void set_prop(const char* name, const char* value);
// "settings put SPACE KEY VALUE" through the platform shell.
void put_setting(const char* space, const char* key, const char* value);
void write_sysfs(const char* path, const char* value);
// Replaces the boot script at `path` whole or not at all; it runs
// /data/Thornquarry/kov with `option` once the device has booted, unless the
// module is disabled. False, after its failure line, when it could not.
bool create_service_script(const char* path, const char* option);
// The boot script's text for `option`, cut to `size` - 1 bytes; returns its
// length. restore compares saved scripts with it, so there is one text.
std::size_t format_service_script(char* out, std::size_t size, const char* option);
// The same for the script of earlier versions (no disable check), which
// restore still takes as kov's own.
std::size_t format_legacy_service_script(char* out, std::size_t size, const char* option);

// Each returns kov's exit status: 1 when the boot script could not be
// installed, else 0.
int touch_tuning();
int fps_tuning();

// The rate of a configuration text, parsed as atoi does; 0 when the text
// holds no positive number within the range of int.
int parseRate(const char* text);

}  // namespace kov
