#pragma once
// `quarry measure`'s words: the profiles, then --rounds, --window, --settle,
// --app and --json, each checked before anything is read on the phone.
#include <string>
#include <vector>

namespace quarry {

struct MeasureOptions {
    std::vector<std::string> profiles;
    int rounds = 3;
    int windowSeconds = 300;
    int settleSeconds = 30;
    std::string app;  // a package whose frames are measured; "" for none
    bool json = false;
};

struct ParsedMeasure {
    MeasureOptions options;
    std::string error;  // a usage error, one line; "" when the words are good
};

// `words` are the command's own, after "measure". Profile names are checked
// only for their shape here; whether each exists is the caller's to say.
ParsedMeasure parseMeasureOptions(const std::vector<std::string>& words);

// A package name as Android's PackageParser accepts one: two or more
// segments of [A-Za-z][A-Za-z0-9_]* joined by dots.
bool isPackageName(const std::string& name);

}  // namespace quarry
