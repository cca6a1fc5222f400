// The command line, and the narrowing of the targets to the kinds it asks for.
#include "restore.hpp"

#include "platform/commandline.hpp"
#include "platform/trust.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <sys/stat.h>

namespace restore {

// Turns the argument list into one Options and later uses its kinds to cut a target list down.
// Parsing is a single pass from left to right that stops at the first bad word; rules between
// options wait until the pass is over, so the order of the words doesn't matter to them. A refusal
// leaves its reason in `error` and yields no Options, which main answers with a usage error before
// anything is read or written. Saving and putting back both send their targets through the same
// narrowing.
std::optional<Options> parseOptions(std::span<const char* const> args, const std::string& defaultFile,
                                    std::string& error) {
    Options options;
    bool modeGiven = false, onlyGiven = false, kindsGiven = false, fileGiven = false;
    std::string_view kindsWord;
    auto refuse = [&error](std::string problem) -> std::optional<Options> {
        error = std::move(problem);
        return std::nullopt;
    };
    auto word = platform::quotedWord;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "--version") {
            // A fresh Options drops whatever came before, and later words are not looked at:
            // "--save --help --bogus" shows the help, while "--bogus --help" is refused at its
            // first word.
            Options asked;
            asked.mode = arg == "--help" ? Options::Mode::Help : Options::Mode::Version;
            return asked;
        }
        if (arg == "--save" || arg == "--check") {
            if (modeGiven) return refuse("--save and --check cannot be given together");
            modeGiven = true;
            options.mode = arg == "--save" ? Options::Mode::Save : Options::Mode::Check;
        } else if (arg == "--only") {
            if (onlyGiven) return refuse("--only is given twice");
            // Checked before ++i steps onto the tool's name, which would otherwise read past the
            // end of args.
            if (i + 1 == args.size()) return refuse("--only needs a tool: thorq, kov or refresh");
            onlyGiven = true;
            std::string_view tool = args[++i];
            if (tool == "thorq")
                options.only = Tool::Thorq;
            else if (tool == "kov")
                options.only = Tool::Kov;
            else if (tool == "refresh")
                options.only = Tool::Refresh;
            else
                return refuse("--only takes thorq, kov or refresh, not " + word(tool));
        } else if (arg == "--persistent" || arg == "--kernel" || arg == "--runtime") {
            if (kindsGiven) {
                // Named in one order, whichever came first.
                constexpr std::string_view order[] = {"--persistent", "--kernel", "--runtime"};
                std::string_view given[2] = {kindsWord, arg};
                // Both words are in `order`, so the positions compare directly: "--runtime
                // --kernel" gives 2 > 1 and is swapped.
                if (std::find(std::begin(order), std::end(order), given[0]) >
                    std::find(std::begin(order), std::end(order), given[1]))
                    std::swap(given[0], given[1]);
                return refuse(std::string(given[0]) + " and " + std::string(given[1]) + " cannot be given together");
            }
            kindsWord = arg;
            kindsGiven = true;
            options.kinds = arg == "--kernel" ? Kinds::Kernel : arg == "--runtime" ? Kinds::Runtime : Kinds::Persistent;
        } else if (arg == "--other-phone") {
            options.otherPhone = true;
        } else if (arg.starts_with("-") && arg != "-") {
            // A lone "-" falls through to the FILE branch; whether it fits the mode is settled
            // after the loop.
            return refuse("unknown option " + word(arg));
        } else if (arg.empty()) {
            // Refused rather than taken as no FILE, so an unset variable in a script doesn't
            // silently select the default file.
            return refuse("an empty FILE");
        } else if (fileGiven) {
            return refuse("one FILE only: " + word(options.file) + " and then " + word(arg));
        } else {
            fileGiven = true;
            options.file = std::string(arg);
        }
    }
    bool saving = options.mode == Options::Mode::Save;
    // A save is of this phone, and of everything or the kernel files: a
    // state of what outlives a reboot alone would put the rest back from nothing.
    if (saving && options.otherPhone) return refuse("--save saves this phone: --other-phone is for putting back");
    if (saving && options.kinds == Kinds::Persistent)
        return refuse("--save takes everything or --kernel, not --persistent");
    if (!saving && options.file == "-") return refuse("'-' (standard output) is for --save only");
    if (!fileGiven) options.file = defaultFile;
    return options;
}

std::string untrustedBecause(const struct stat& st) { return platform::untrustedBecause(st, "a saved state"); }

// The dot counts: "persist.a" matches, "persistent.a" does not.
bool isPersistentProperty(const std::string& name) { return name.starts_with("persist."); }

// Works on its own copy. putBack relies on that: its full list must stay whole, or
// reportOutsideTheSet would report saved entries of the other kinds as not the tools' own.
Targets narrowed(Targets targets, Kinds kinds) {
    switch (kinds) {
        case Kinds::All: break;
        case Kinds::Kernel:
        case Kinds::Runtime: {
            std::vector<std::string> kept;
            for (const std::string& name : targets.properties) {
                // Kernel keeps no property at all; of "persist.a" and "debug.b", Runtime keeps
                // only "debug.b".
                if (kinds == Kinds::Runtime && !isPersistentProperty(name)) kept.push_back(name);
            }
            targets.properties = kept;
            targets.settings.clear();
            targets.bootScripts.clear();
            targets.hardwareProperty.clear();
            break;
        }
        case Kinds::Persistent: {
            targets.kernelFiles.clear();
            targets.inputs.clear();
            // Without its actions, restoreKernelFiles has no write-only files to report as not
            // restorable.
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
