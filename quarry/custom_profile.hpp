#pragma once
// A profile of the user's own: a base (game, daytoday, efficiency or another
// profile of the user's) and the changes laid over it, one file each in
// /data/Thornquarry/.conf/profiles/NAME: "from BASE", then "KEY VALUE" lines
// and "#" comments. Written only by `quarry profile`, replaced whole, and read
// with the same trust checks restore gives a saved state.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

inline constexpr const char* profilesDirectory = "/data/Thornquarry/.conf/profiles";
inline constexpr std::size_t maxProfileBytes = 16 * 1024;
inline constexpr std::size_t maxProfileValueBytes = 255;
// A base chain longer than this is refused (it is also how a loop ends).
inline constexpr int maxProfileDepth = 8;

struct ProfileEntry {
    std::string key;    // "cpu.policy0.max_mhz", or "file PATH" / "prop NAME" for the raw form
    std::string value;  // the rest of the line
};

struct CustomProfile {
    std::string name;
    std::string base;
    std::vector<ProfileEntry> entries;  // in file order, one per key
};

// Why `name` cannot name a profile of the user's ("" when it can): 1 to 32 of
// a-z 0-9 _ -, starting with a letter, and none of the built-in words.
std::string badProfileName(std::string_view name);
// game, daytoday, efficiency.
bool isBuiltInProfile(std::string_view name);
std::string customProfilePath(std::string_view name);

struct ParsedProfile {
    CustomProfile profile;
    std::string error;  // "line N: why", or "" when the whole text is good
};
ParsedProfile parseCustomProfile(std::string_view name, std::string_view text);
std::string formatCustomProfile(const CustomProfile& profile);

// The entry's key and value split from "KEY VALUE" as the file and `set`
// take them; nullopt when the text holds no value.
std::optional<ProfileEntry> splitEntry(std::string_view text);
// Sets or replaces the entry with the same key; returns whether it was there.
bool setEntry(CustomProfile& profile, ProfileEntry entry);
bool unsetEntry(CustomProfile& profile, std::string_view key);

struct LoadedProfile {
    std::optional<CustomProfile> profile;
    bool missing = false;  // no such file
    std::string error;     // why it is not used ("" when loaded)
};
LoadedProfile loadCustomProfile(std::string_view name);
using ProfileLoader = std::function<LoadedProfile(const std::string& name)>;
// Replaces the file whole (0644); false with `error` set when it could not.
bool saveCustomProfile(const CustomProfile& profile, std::string& error);
// The names of the files in the profiles folder that may name a profile, sorted.
std::vector<std::string> listCustomProfiles();

}  // namespace quarry
