#pragma once
// What the parts of a restore share: the report's lines, and how a value and
// a name are shown in them.
#include "restore.hpp"

#include <cstdio>
#include <string>

namespace restore {

// A value as the report shows it: quoted, its control bytes escaped.
inline std::string quoted(const std::string& bytes) { return "\"" + description::escape(bytes) + "\""; }
// A name as the report shows it: control bytes escaped, so that a name
// holding ESC cannot rewrite a terminal's or a log's lines.
inline std::string shown(const std::string& name) { return description::escape(name); }

class Printer {
public:
    Printer(Report& report, bool checkOnly) : report_(report), checkOnly_(checkOnly) {}
    void restored(const std::string& name, const std::string& was, const std::string& now) {
        ++report_.restored;
        std::printf("restored        %s: %s -> %s\n", shown(name).c_str(), was.c_str(), now.c_str());
    }
    void differs(const std::string& name, const std::string& now, const std::string& saved) {
        ++report_.differ;
        std::printf("differs         %s: now %s, saved %s\n", shown(name).c_str(), now.c_str(), saved.c_str());
    }
    void refused(const std::string& name, const std::string& why) {
        ++report_.refused;
        std::printf("refused         %s: %s\n", shown(name).c_str(), why.c_str());
    }
    void notRestorable(const std::string& name, const std::string& why) {
        ++report_.notRestorable;
        std::printf("not restorable  %s: %s\n", shown(name).c_str(), why.c_str());
    }
    void notPresent(const std::string& name) {
        ++report_.notPresent;
        std::printf("not present     %s\n", shown(name).c_str());
    }
    bool checkOnly() const { return checkOnly_; }

private:
    Report& report_;
    bool checkOnly_;
};

// The path with every link followed, as this device has it (the path itself
// when it cannot be resolved).
std::string realPath(const std::string& path);

void restoreKernelFiles(const description::Device& saved, const Targets& targets, Printer& out, bool otherPhone);
void restoreProperties(const description::Device& saved, const Targets& targets, Printer& out);
void restoreSettings(const description::Device& saved, const Targets& targets, Printer& out);
void restoreBootScripts(const description::Device& saved, const Targets& targets, Printer& out);

}  // namespace restore
