// kov's own primitives: a quoted setprop, a plain stdio write, and the boot script.
#include "kov.hpp"

#include "platform/replace.hpp"
#include "platform/shell.hpp"

#include <cstdio>
#include <cstring>

namespace kov {
namespace {

// The root managers run /data/adb/service.d whatever a module's disable flag
// says, so the script itself stops when the module is disabled. Installed by
// hand there is no such folder and the line does nothing.
constexpr const char* bootScriptFormat =
    "#!/system/bin/sh\n"
    "[ -f /data/adb/modules/thornquarry/disable ] && exit 0\n"
    "while [ \"$(getprop sys.boot_completed)\" != \"1\" ]; do\n"
    "    sleep 2\n"
    "done\n"
    "/data/Thornquarry/kov %s\n";

// What earlier versions wrote, without the disable check.
constexpr const char* legacyBootScriptFormat =
    "#!/system/bin/sh\n"
    "while [ \"$(getprop sys.boot_completed)\" != \"1\" ]; do\n"
    "    sleep 2\n"
    "done\n"
    "/data/Thornquarry/kov %s\n";

// snprintf's result as the length of the text kept in `size` bytes.
std::size_t keptLength(int length, std::size_t size) {
    if (length < 0 || size == 0) return 0;
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}

}  // namespace

std::size_t format_service_script(char* out, std::size_t size, const char* option) {
    return keptLength(std::snprintf(out, size, bootScriptFormat, option), size);
}

std::size_t format_legacy_service_script(char* out, std::size_t size, const char* option) {
    return keptLength(std::snprintf(out, size, legacyBootScriptFormat, option), size);
}

void set_prop(const char* name, const char* value) {
    char command[256];
    std::snprintf(command, sizeof command, "setprop %s \"%s\"", name, value);
    platform::runCommand(command);
}

void put_setting(const char* space, const char* key, const char* value) {
    char command[256];
    std::snprintf(command, sizeof command, "settings put %s %s %s", space, key, value);
    platform::runCommand(command);
}

void write_sysfs(const char* path, const char* value) {
    std::FILE* file = std::fopen(path, "we");
    if (file == nullptr) return;
    std::fprintf(file, "%s", value);
    std::fclose(file);
}

bool create_service_script(const char* path, const char* option) {
    char text[256];
    std::size_t length = format_service_script(text, sizeof text, option);
    if (platform::replaceWhole(path, text, length, 0755)) return true;
    std::fprintf(stderr, "\u2717 Gagal membuat skrip: %s\n", path);
    return false;
}

}  // namespace kov
