// The command line, and the narrowing of the targets to the kinds it asks for.
#include "restore.hpp"

#include "platform/trust.hpp"

#include <cstdio>
#include <string_view>
#include <sys/stat.h>

namespace restore {

std::optional<Options> parseOptions(std::span<const char* const> args, const std::string& defaultFile) {
    Options options;
    bool modeGiven = false, onlyGiven = false, kindsGiven = false, fileGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--save" || arg == "--check") {
            if (modeGiven) return std::nullopt;
            modeGiven = true;
            options.mode = arg == "--save" ? Options::Mode::Save : Options::Mode::Check;
        } else if (arg == "--only") {
            if (onlyGiven || i + 1 == args.size()) return std::nullopt;
            onlyGiven = true;
            std::string_view tool = args[++i];
            if (tool == "thorq")
                options.only = Tool::Thorq;
            else if (tool == "kov")
                options.only = Tool::Kov;
            else
                return std::nullopt;
        } else if (arg == "--persistent" || arg == "--kernel") {
            if (kindsGiven) return std::nullopt;
            kindsGiven = true;
            options.kinds = arg == "--kernel" ? Kinds::Kernel : Kinds::Persistent;
        } else if (arg == "--other-phone") {
            options.otherPhone = true;
        } else if (arg.empty() || (arg.starts_with("-") && arg != "-") || fileGiven) {
            return std::nullopt;
        } else {
            fileGiven = true;
            options.file = std::string(arg);
        }
    }
    bool saving = options.mode == Options::Mode::Save;
    // A save is of this phone, and of everything or the kernel files: a
    // state of what outlives a reboot alone would put the rest back from nothing.
    if (saving && (options.otherPhone || options.kinds == Kinds::Persistent)) return std::nullopt;
    if (!saving && options.file == "-") return std::nullopt;
    if (!fileGiven) options.file = defaultFile;
    return options;
}

std::string untrustedBecause(const struct stat& st) { return platform::untrustedBecause(st, "a saved state"); }

bool isPersistentProperty(const std::string& name) { return name.starts_with("persist."); }

Targets narrowed(Targets targets, Kinds kinds) {
    switch (kinds) {
        case Kinds::All: break;
        case Kinds::Kernel:
            targets.properties.clear();
            targets.settings.clear();
            targets.bootScripts.clear();
            targets.hardwareProperty.clear();
            break;
        case Kinds::Persistent: {
            targets.kernelFiles.clear();
            targets.inputs.clear();
            targets.actions.clear();
            targets.hardwareProperty.clear();
            std::vector<std::string> kept;
            for (const std::string& name : targets.properties) {
                if (isPersistentProperty(name)) kept.push_back(name);
            }
            targets.properties = kept;
            break;
        }
    }
    return targets;
}

}  // namespace restore
