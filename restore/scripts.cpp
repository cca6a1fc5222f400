// Putting kov's boot scripts back. The root manager runs every executable
// file of the boot-script directory as root at each boot, so a saved state
// can only ever put back what kov itself writes there: nothing, or kov's own
// script for that path's option, mode 0755.
#include "putback.hpp"

#include "tables.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/replace.hpp"

namespace restore {
namespace {

constexpr mode_t scriptMode = 0755;

std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string kovScript(const char* option, bool legacy) {
    char text[256];
    std::size_t length = legacy ? kov::format_legacy_service_script(text, sizeof text, option)
                                : kov::format_service_script(text, sizeof text, option);
    return std::string(text, length);
}

// Why a saved entry for the script of `option` is not kov's own, or "" when it is.
std::string notKovs(const description::Node& node, const char* option) {
    if (node.type == description::NodeType::Link) return "a link was saved there, not kov's boot script";
    if (node.type != description::NodeType::File) return "a directory was saved there, not kov's boot script";
    if (node.content != kovScript(option, false) && node.content != kovScript(option, true))
        return std::string("the saved script is not the one kov writes for ") + option;
    // Only the permission bits count ("xfile 100755" is 0755).
    if ((node.mode & 07777) != scriptMode)
        return "the script was saved with mode " + octal(node.mode) + ", not kov's 0755";
    return "";
}

}  // namespace

void restoreBootScripts(const description::Device& saved, const Targets& targets, Printer& out) {
    for (const kov::BootScript& script : kov::bootScripts) {
        const std::string path = script.path;
        if (std::find(targets.bootScripts.begin(), targets.bootScripts.end(), path) == targets.bootScripts.end())
            continue;
        const description::Node* node = saved.find(path);
        bool wasAbsent = saved.absent.contains(path);
        if (node == nullptr && !wasAbsent) {
            out.notRestorable(path, "not in the saved state");
            continue;
        }
        if (node != nullptr) {
            if (std::string why = notKovs(*node, script.option); !why.empty()) {
                out.refused(path, why + ": nothing is written there");
                continue;
            }
        }
        struct stat st {};
        bool present = lstat(path.c_str(), &st) == 0;
        if (wasAbsent) {
            if (!present) continue;
            if (out.checkOnly()) {
                out.differs(path, "present", "absent");
            } else if (unlink(path.c_str()) == 0) {
                out.restored(path, "present", "removed");
            } else {
                out.refused(path, std::strerror(errno));
            }
            continue;
        }
        // kov's script as kov writes it now, whichever version's was saved.
        std::string wanted = kovScript(script.option, false);
        bool sameText = present && S_ISREG(st.st_mode) && [&] {
            std::string bytes;
            return readUpTo(path, wanted.size() + 1, bytes) == 0 && bytes == wanted;
        }();
        bool sameMode = present && (st.st_mode & 07777) == scriptMode;
        if (sameText && sameMode) continue;
        std::string was = !present ? "absent" : sameText ? "mode " + octal(st.st_mode) : "another script";
        std::string now = sameText ? "mode 0755" : "kov's boot script";
        if (out.checkOnly()) {
            out.differs(path, was, now);
        } else if (platform::replaceWhole(path.c_str(), wanted.data(), wanted.size(), scriptMode)) {
            out.restored(path, was, now);
        } else {
            out.refused(path, std::string("it could not be replaced: ") + std::strerror(errno));
        }
    }
}

}  // namespace restore
