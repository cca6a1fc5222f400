// kov's own primitives: a quoted setprop, a plain stdio write, and the boot script.
#include "kov.hpp"

#include "platform/replace.hpp"
#include "platform/shell.hpp"

#include <cstdio>
#include <cstring>

namespace kov {
namespace {

constexpr const char* bootScriptFormat =
    "#!/system/bin/sh\n"
    "while [ \"$(getprop sys.boot_completed)\" != \"1\" ]; do\n"
    "    sleep 2\n"
    "done\n"
    "/data/Thornquarry/kov %s\n";

}  // namespace

std::size_t format_service_script(char* out, std::size_t size, const char* option) {
    int length = std::snprintf(out, size, bootScriptFormat, option);
    if (length < 0) return 0;
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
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

void create_service_script(const char* path, const char* option) {
    char text[256];
    std::size_t length = format_service_script(text, sizeof text, option);
    if (!platform::replaceWhole(path, text, length, 0755)) std::fprintf(stderr, "\u2717 Gagal membuat skrip: %s\n", path);
}

}  // namespace kov
