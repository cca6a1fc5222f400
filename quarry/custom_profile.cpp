/*
 * Reads, checks, edits and writes the user's profile files, one per name in the profiles folder.
 * loadCustomProfile vets the name, opens the file, checks the opened descriptor, reads it up to a
 * limit and passes the text to parseCustomProfile, which builds the entries through splitEntry and
 * setEntry. saveCustomProfile goes the other way through formatCustomProfile and does not check
 * what it is given, so names and values have to be valid before it is called. A base is only
 * recorded by name here; its own file is not opened.
 */
#include "custom_profile.hpp"

#include "choice.hpp"
#include "files.hpp"
#include "paths.hpp"
#include "platform/replace.hpp"
#include "platform/trust.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry {
namespace {

// With neither '/' nor '.' allowed, a name that passes cannot point outside the profiles folder.
bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

std::string lineError(int number, const std::string& what) { return "line " + std::to_string(number) + ": " + what; }

// A value is one line of printable text: it ends up in a kernel file or a
// property, and is shown back on a terminal and on the manager's page.
std::string badValue(std::string_view value) {
    if (value.empty()) return "no value";
    if (value.size() > maxProfileValueBytes) return "a value longer than 255 bytes";
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        // A tab counts as a control byte, so one inside a value is refused, while one between key
        // and value merely separates them.
        if (u < 0x20 || u == 0x7f) return "a control byte in the value";
    }
    return "";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The next word of `text`, which loses it and the blanks after it.
std::string_view nextWord(std::string_view& text) {
    // Expects text with no leading blank, otherwise the word comes back empty. With no blank at
    // all, the whole text is the word and nothing is left.
    std::size_t end = text.find_first_of(" \t");
    std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : trimmed(text.substr(end));
    return word;
}

}  // namespace

bool isBuiltInProfile(std::string_view name) { return findProfile(name) != nullptr; }

std::string badProfileName(std::string_view name) {
    if (name.empty() || name.size() > 32) return "a profile name is 1 to 32 characters";
    if (name.front() < 'a' || name.front() > 'z') return "a profile name starts with a letter (a-z)";
    if (!std::all_of(name.begin(), name.end(), isNameCharacter)) return "a profile name holds only a-z, 0-9, _ and -";
    // Built-in names are looked up before the user's, so a file named "game" could never be
    // reached by its name.
    if (isBuiltInProfile(name) || name == "off") return "'" + std::string(name) + "' is quarry's own word";
    return "";
}

std::string customProfilePath(std::string_view name) {
    return std::string(profilesDirectory) + "/" + std::string(name);
}

// "file /sys/a 1 2" gives the key "file /sys/a" and the value "1 2": the raw forms take two words
// as key, so that two paths are two separate entries. For other keys the first word is the key.
// Blanks inside the value are kept.
std::optional<ProfileEntry> splitEntry(std::string_view text) {
    text = trimmed(text);
    std::string_view key = nextWord(text);
    if (key == "file" || key == "prop") {
        std::string_view target = nextWord(text);
        if (target.empty()) return std::nullopt;
        return text.empty()
                   ? std::nullopt
                   : std::optional<ProfileEntry>({std::string(key) + " " + std::string(target), std::string(text)});
    }
    if (key.empty() || text.empty()) return std::nullopt;
    return ProfileEntry{std::string(key), std::string(text)};
}

// An existing entry is changed where it stands, so the file order holds and there stays one entry
// per key. parseCustomProfile relies on the result to detect a key given twice.
bool setEntry(CustomProfile& profile, ProfileEntry entry) {
    for (ProfileEntry& existing : profile.entries) {
        if (existing.key != entry.key) continue;
        existing.value = std::move(entry.value);
        return true;
    }
    profile.entries.push_back(std::move(entry));
    return false;
}

bool unsetEntry(CustomProfile& profile, std::string_view key) {
    auto it = std::find_if(profile.entries.begin(), profile.entries.end(),
                           [key](const ProfileEntry& entry) { return entry.key == key; });
    if (it == profile.entries.end()) return false;
    profile.entries.erase(it);
    return true;
}

// On an error the profile may be partly filled, so `error` must be checked before it is used.
ParsedProfile parseCustomProfile(std::string_view name, std::string_view text) {
    ParsedProfile parsed;
    parsed.profile.name = std::string(name);
    int number = 0;
    bool sawBase = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        if (!sawBase) {
            std::string_view rest = line;
            // nextWord runs first and takes "from" off `rest`, so the checks after it see only the
            // base. "from game" leaves "game"; "from" alone or "from a b" is refused.
            if (nextWord(rest) != "from" || rest.empty() || rest.find_first_of(" \t") != std::string_view::npos) {
                parsed.error = lineError(number, "the first line is \"from BASE\"");
                return parsed;
            }
            if (!isBuiltInProfile(rest) && !badProfileName(rest).empty()) {
                parsed.error = lineError(number, "no profile can be named '" + std::string(rest) + "'");
                return parsed;
            }
            // Only a direct self-reference shows up here. A loop through a second profile passes,
            // since that profile's file is not read.
            if (rest == name) {
                parsed.error = lineError(number, "a profile cannot be its own base");
                return parsed;
            }
            parsed.profile.base = std::string(rest);
            sawBase = true;
            continue;
        }
        std::optional<ProfileEntry> entry = splitEntry(line);
        if (!entry) {
            parsed.error = lineError(number, "not KEY VALUE");
            return parsed;
        }
        if (std::string why = badValue(entry->value); !why.empty()) {
            parsed.error = lineError(number, why);
            return parsed;
        }
        if (setEntry(parsed.profile, std::move(*entry))) {
            parsed.error = lineError(number, "a key given twice");
            return parsed;
        }
    }
    if (!sawBase) parsed.error = "no \"from BASE\" line";
    return parsed;
}

// Parsing this text gives back the same base and entries for a valid profile, but comments the
// user put in the file are lost, because the parser does not keep them.
std::string formatCustomProfile(const CustomProfile& profile) {
    std::string text = "# quarry profile " + profile.name + ": written by quarry profile, replaced whole\n";
    text += "from " + profile.base + "\n";
    for (const ProfileEntry& entry : profile.entries) text += entry.key + " " + entry.value + "\n";
    return text;
}

LoadedProfile loadCustomProfile(std::string_view name) {
    LoadedProfile loaded;
    // Checked before the path is built, so a bad name never reaches open(). It is reported as
    // missing too.
    if (std::string why = badProfileName(name); !why.empty()) {
        loaded.error = why;
        loaded.missing = true;
        return loaded;
    }
    std::string path = customProfilePath(name);
    // O_NOFOLLOW: a link is refused as restore refuses one for a saved state.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        // Only ENOENT means missing; a file that exists but cannot be opened gives an error with
        // `missing` left false.
        loaded.missing = errno == ENOENT;
        loaded.error = errno == ELOOP ? path + ": a symbolic link, not trusted" : path + ": " + std::strerror(errno);
        return loaded;
    }
    struct stat st {};
    // Taken from the descriptor and not the path, so the file that is checked is the one read
    // below, even if the name is replaced in between.
    if (fstat(fd.get(), &st) != 0) {
        loaded.error = path + ": " + std::strerror(errno);
        return loaded;
    }
    if (std::string why = platform::untrustedBecause(st, "a profile"); !why.empty()) {
        loaded.error = path + ": " + why;
        return loaded;
    }
    std::string text;
    char buffer[4096];
    // Reading goes on until the text passes the limit, so an oversized file is noticed without
    // being read whole. A file of exactly 16384 bytes is accepted: one more read returns 0 and
    // ends the loop.
    while (text.size() <= maxProfileBytes) {
        ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            loaded.error = path + ": " + std::strerror(errno);
            return loaded;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (text.size() > maxProfileBytes) {
        loaded.error = path + ": larger than 16 KiB";
        return loaded;
    }
    ParsedProfile parsed = parseCustomProfile(name, text);
    if (!parsed.error.empty()) {
        loaded.error = path + ": " + parsed.error;
        return loaded;
    }
    // The one place `profile` is set, so each failure above leaves it empty.
    loaded.profile = std::move(parsed.profile);
    return loaded;
}

bool saveCustomProfile(const CustomProfile& profile, std::string& error) {
    // Outermost folder first, as each one is the parent of the next; the first failure stops the
    // chain.
    if (!ensureDirectory(homeDirectory, 0755) || !ensureDirectory(confDirectory, 0755) ||
        !ensureDirectory(profilesDirectory, 0755)) {
        error = std::string(profilesDirectory) + ": " + std::strerror(errno);
        return false;
    }
    std::string text = formatCustomProfile(profile);
    std::string path = customProfilePath(profile.name);
    if (!platform::replaceWhole(path.c_str(), text.data(), text.size(), 0644)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> listCustomProfiles() {
    std::vector<std::string> names;
    DIR* directory = opendir(profilesDirectory);
    if (directory == nullptr) return names;
    while (dirent* entry = readdir(directory)) {
        // The name rule also drops "." and "..", and other names with a dot. Contents are not
        // looked at, so a listed name may still fail to load.
        if (badProfileName(entry->d_name).empty()) names.emplace_back(entry->d_name);
    }
    closedir(directory);
    // readdir gives no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quarry
