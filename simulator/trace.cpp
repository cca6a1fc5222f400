/*
 * Turns strace's text output into the ordered list of effects a tool had. Each line is first
 * reduced to one whole call, joining a call that strace split in two, then parsed into name,
 * arguments and result, and last matched by name to an effect. Nothing counts until the tool's own
 * successful execve is seen. A table of open descriptors per process id, updated by opens,
 * duplicates, closes and execs, gives later calls that carry only a number their path, so the
 * lines must be taken in order.
 */
#include "trace.hpp"

#include <cstdlib>
#include <map>
#include <memory>

namespace sandbox {
namespace {

// What one descriptor number stands for. The path is kept as the open call spelled it, not
// resolved. The close-on-exec mark belongs to the single descriptor, so a duplicate carries its
// own, while the position is shared.
struct OpenFile {
    std::string path;
    bool closeOnExec = false;
    // The file position, shared with the descriptor's duplicates: moved by the
    // reads and writes seen (lseek and pwrite are not traced).
    std::shared_ptr<long long> position = std::make_shared<long long>(0);
};

using FdTable = std::map<long long, OpenFile>;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one strace string argument ("\x2f\x73" with -xx; other escapes too).
std::string decodeString(std::string_view arg) {
    // Text before the first quote and after the closing one is ignored, so an argument without
    // quotes, such as NULL, gives an empty string. In "\x2f\x73" the first pair is 2 * 16 + 15 =
    // 47, a slash, and the second 7 * 16 + 3 = 115, an "s".
    std::string out;
    auto open = arg.find('"');
    if (open == std::string_view::npos) return out;
    for (std::size_t i = open + 1; i < arg.size() && arg[i] != '"'; ++i) {
        if (arg[i] != '\\' || i + 1 >= arg.size()) {
            out += arg[i];
            continue;
        }
        char c = arg[++i];
        if (c == 'x' && i + 2 < arg.size()) {
            out += static_cast<char>(hexValue(arg[i + 1]) * 16 + hexValue(arg[i + 2]));
            i += 2;
        } else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c >= '0' && c <= '7') {
            // An octal escape has one to three digits: the one already read and at most two more.
            // "\12" gives 1 * 8 + 2 = 10, a line feed.
            int value = c - '0';
            for (int k = 0; k < 2 && i + 1 < arg.size() && arg[i + 1] >= '0' && arg[i + 1] <= '7'; ++k) {
                value = value * 8 + (arg[++i] - '0');
            }
            out += static_cast<char>(value);
        } else
            out += c;
    }
    return out;
}

// Splits an argument list at its top-level commas.
std::vector<std::string_view> splitArgs(std::string_view args) {
    // Commas inside quotes or brackets do not split, so `3, {tv_sec=1, tv_nsec=0}, 4` gives three
    // pieces. The pieces are views into the caller's text and live only as long as it does.
    std::vector<std::string_view> out;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        char c = args[i];
        if (quoted) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '[' || c == '{' || c == '(')
            ++depth;
        else if (c == ']' || c == '}' || c == ')')
            --depth;
        else if (c == ',' && depth == 0) {
            out.push_back(args.substr(start, i - start));
            start = i + 1;
            while (start < args.size() && args[start] == ' ') ++start;
        }
    }
    // The last argument has no comma after it. An empty list gives no pieces at all, not one empty
    // piece.
    if (start < args.size()) out.push_back(args.substr(start));
    return out;
}

// Base 0 takes decimal, 0x and leading-zero octal as strace prints them. Reading stops at the
// first character that does not fit, so "4 <0.000042>" gives 4, and a word such as AT_FDCWD gives
// 0.
long long number(std::string_view text) { return std::strtoll(std::string(text).c_str(), nullptr, 0); }

// The number right after the first `field` in a printed structure; `field` must include its equals
// sign. An absent field counts as 0.
long long fieldValue(std::string_view text, std::string_view field) {
    auto at = text.find(field);
    if (at == std::string_view::npos) return 0;
    return number(text.substr(at + field.size()));
}

// One parsed line. `args` are views into the storage string handed to parseCall, so they hold only
// until that string is assigned again; `name` and `error` are copies.
struct Call {
    int pid = 0;
    std::string name;
    std::vector<std::string_view> args;
    long long result = 0;
    std::string error;
    bool injected = false;
    bool finished = false;  // the call returned (exit_group and exec'd images never do)
    double seconds = 0;
};

// Fills `call`, which must be fresh, since fields a line does not mention are left alone. False
// means the line holds no call at all; a call without a result is still accepted, with `finished`
// false.
bool parseCall(std::string_view line, Call& call, std::string& storage) {
    storage.assign(line);
    std::string_view text = storage;
    auto paren = text.find('(');
    if (paren == std::string_view::npos) return false;
    call.name.assign(text.substr(0, paren));
    // strace pads the result column: "write(3, ..., 4)     = 4".
    auto equals = text.rfind(" = ");
    // Steps back over the padding to the parenthesis that must close the arguments. If it is not
    // there, the " = " found was not the result column, and the line is taken as a call that shows
    // no result.
    auto close = equals;
    while (close != std::string_view::npos && close > 0 && text[close - 1] == ' ') --close;
    if (close == std::string_view::npos || close == 0 || text[close - 1] != ')') {
        call.args = splitArgs(text.substr(paren + 1));
        return true;
    }
    call.args = splitArgs(text.substr(paren + 1, close - 1 - (paren + 1)));
    std::string_view result = text.substr(equals + 3);
    // A result of "?" reads as the number 0, the same as success, so `finished` is what tells the
    // two apart.
    call.finished = !result.starts_with("?");
    call.result = number(result);
    call.injected = result.find("(INJECTED)") != std::string_view::npos;
    // With call durations switched on, strace ends the line with the seconds in angle brackets, as
    // in "= 4 <0.000042>".
    if (result.ends_with(">")) {
        auto open = result.rfind(" <");
        if (open != std::string_view::npos)
            call.seconds = std::strtod(std::string(result.substr(open + 2)).c_str(), nullptr);
    }
    // In "-1 EINVAL (Invalid argument)" the word between the first and second space is the error's
    // name.
    if (call.result < 0) {
        auto space = result.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = result.substr(space + 1);
            call.error.assign(rest.substr(0, rest.find(' ')));
        }
    }
    return true;
}

}  // namespace

// `toolPath` is compared with the path execve was given, character by character, so it must be the
// path inside the sandbox's root in the same spelling. If no such exec succeeds, the trace comes
// back without effects.
Trace parseTrace(std::string_view text, const std::string& toolPath) {
    Trace trace;
    std::map<int, FdTable> fds;
    std::map<int, std::string> pending;  // unfinished calls, by pid
    std::string storage;
    bool started = false;

    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        // With -f each line starts with the process id; without it there is one process.
        int pid = 0;
        std::string body = line;
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            auto space = line.find(' ');
            if (space == std::string::npos) continue;
            pid = std::atoi(line.c_str());
            body = line.substr(space + 1);
        }
        while (!body.empty() && body[0] == ' ') body.erase(0, 1);
        // Process exits and signals are not calls.
        if (body.starts_with("+++") || body.starts_with("---")) continue;
        if (auto cut = body.find(" <unfinished ...>"); cut != std::string::npos) {
            // Another process's line interrupted this call. The first half waits under its process
            // id, which is enough because a thread is in one call at a time; the effect takes its
            // place where the call resumes, so effects stand in the order calls returned.
            pending[pid] = body.substr(0, cut);
            continue;
        }
        if (body.starts_with("<... ")) {
            auto resumed = body.find(" resumed>");
            if (resumed == std::string::npos) continue;
            // The 9 is the length of " resumed>", so the two halves join into the line strace
            // would have printed unbroken.
            body = pending[pid] + body.substr(resumed + 9);
            pending.erase(pid);
        }

        Call call;
        call.pid = pid;
        if (!parseCall(body, call, storage)) continue;
        const std::string& name = call.name;
        auto arg = [&call](std::size_t i) { return i < call.args.size() ? call.args[i] : std::string_view(); };
        // A reference into the map, which stays valid when other processes' tables are added.
        FdTable& table = fds[pid];
        auto pathOf = [&table](long long fd) {
            auto it = table.find(fd);
            return it == table.end() ? std::string() : it->second.path;
        };
        // A path of an *at call: a relative one is taken from its directory descriptor.
        auto atPath = [&](std::size_t dirArg, std::size_t pathArg) {
            // Example: with descriptor 5 open on /data/x, the arguments 5 and "a.tmp" give
            // /data/x/a.tmp. When the descriptor is unknown, or is AT_FDCWD, the relative path is
            // returned as written.
            std::string path = decodeString(arg(pathArg));
            if (path.starts_with("/") || arg(dirArg) == "AT_FDCWD") return path;
            std::string dir = pathOf(number(arg(dirArg)));
            return dir.empty() ? path : dir + "/" + path;
        };

        // Only an exec that returned counts. When a process with threads
        // execs (qemu-user's children have one), strace may also show the
        // call for a thread the exec ends, as "= ?" or "<detached ...>".
        if (name == "execve" && call.finished && call.result == 0) {
            std::string program = decodeString(arg(0));
            if (!started) {
                // Programs that run before the tool, such as those that set up the sandbox, are
                // passed over. Once started, an exec of the same path is recorded like any other.
                if (program != toolPath) continue;
                started = true;
                trace.toolPid = pid;
                continue;  // the tool's own start is no effect of the tool
            }
            // The new program inherits only descriptors not marked close-on-exec. Leaving the
            // others would give a reused number a stale path. A failed exec does not get here, so
            // its table stays whole.
            for (auto it = table.begin(); it != table.end();) it = it->second.closeOnExec ? table.erase(it) : ++it;
            Effect exec;
            exec.kind = Effect::Kind::Exec;
            exec.pid = pid;
            exec.path = program;
            std::string_view list = arg(1);
            if (list.size() >= 2 && list.front() == '[') {
                // The brackets are cut off first; inside them the commas would be nested and the
                // list would come out as one piece.
                for (std::string_view item : splitArgs(list.substr(1, list.size() - 2))) {
                    exec.argv.push_back(decodeString(item));
                }
            }
            bool shell = program == "/system/bin/sh" || program == "/bin/sh";
            trace.effects.push_back(exec);
            // A command line yields two effects, the shell's Exec and then the Command with the
            // text after -c.
            if (shell && exec.argv.size() >= 3 && exec.argv[1] == "-c") {
                Effect command;
                command.kind = Effect::Kind::Command;
                command.pid = pid;
                command.path = program;
                command.data = exec.argv[2];
                trace.effects.push_back(command);
            }
            continue;
        }
        if (!started) continue;

        // Starts as an Open with the call's common fields filled in; the branches below change the
        // kind and add what is particular to them. A branch that ends in continue records nothing.
        Effect effect;
        effect.kind = Effect::Kind::Open;
        effect.pid = pid;
        effect.name = name;
        effect.seconds = call.seconds;
        effect.result = call.result;
        effect.error = call.error;
        effect.injected = call.injected;

        if (name == "openat" || name == "open") {
            bool at = name == "openat";
            effect.path = decodeString(arg(at ? 1 : 0));
            effect.flags.assign(arg(at ? 2 : 1));
            effect.data.assign(arg(at ? 3 : 2));  // the mode, when the call creates
            // A failed open is still recorded, with its error, but opens no descriptor. A success
            // replaces whatever the number stood for and starts a new position at 0.
            if (call.result >= 0) {
                table[call.result] = OpenFile{effect.path, effect.flags.find("O_CLOEXEC") != std::string::npos};
            }
            // The descriptor is already in the table at this point, so directory reads and *at
            // calls can name it.
            if (effect.flags.find("O_DIRECTORY") != std::string::npos) continue;  // listed below when read
        } else if (name == "read" || name == "write") {
            effect.kind = name == "read" ? Effect::Kind::Read : Effect::Kind::Write;
            effect.path = pathOf(number(arg(0)));
            if (name == "write") effect.data = decodeString(arg(1));
            if (auto open = table.find(number(arg(0))); open != table.end()) {
                // The offset is taken before the position moves: two writes of 4 bytes after an
                // open get offsets 0 and 4. A failed call, with a negative result, moves nothing.
                effect.offset = *open->second.position;
                if (call.result > 0) *open->second.position += call.result;
            }
        } else if (name == "close") {
            effect.kind = Effect::Kind::Close;
            effect.path = pathOf(number(arg(0)));
            table.erase(number(arg(0)));
            // Descriptors whose opening was not seen have no path, and their closing is not
            // reported.
            if (effect.path.empty()) continue;
        } else if (name == "dup" || name == "dup2" || name == "dup3" || name == "fcntl") {
            if (name == "fcntl" && arg(1).find("F_DUPFD") == std::string_view::npos) continue;
            // The new number shares the old one's position, as duplicates do in the kernel. When
            // the source is unknown, the target's entry is dropped, because dup2 has closed the
            // file it stood for.
            if (call.result >= 0) {
                auto from = table.find(number(arg(0)));
                if (from != table.end())
                    table[call.result] =
                        OpenFile{from->second.path, name == "fcntl" && arg(1).find("CLOEXEC") != std::string_view::npos,
                                 from->second.position};
                else
                    table.erase(call.result);
            }
            continue;
        } else if (name == "clock_nanosleep" || name == "nanosleep") {
            effect.kind = Effect::Kind::Pause;
            std::string_view length = arg(name == "nanosleep" ? 0 : 2);
            // The length asked for, not the time slept: tv_sec=1 and tv_nsec=500000000 give
            // 1500000 microseconds.
            long long ns = fieldValue(length, "tv_sec=") * 1000000000LL + fieldValue(length, "tv_nsec=");
            effect.pauseMicroseconds = ns / 1000;
        } else if (name == "sync") {
            effect.kind = Effect::Kind::Sync;
        } else if (name == "sysinfo") {
            effect.kind = Effect::Kind::Sysinfo;
        } else if (name == "getdents64" || name == "getdents") {
            effect.kind = Effect::Kind::ListDir;
            effect.path = pathOf(number(arg(0)));
        } else if (name == "newfstatat" || name == "fstatat64" || name == "statx") {
            effect.kind = Effect::Kind::Stat;
            effect.path = decodeString(arg(1));
            if (effect.path.empty()) continue;  // fstat of an open descriptor
        } else if (name == "stat" || name == "lstat" || name == "stat64" || name == "lstat64") {
            effect.kind = Effect::Kind::Stat;
            effect.path = decodeString(arg(0));
        } else if (name == "access" || name == "faccessat" || name == "faccessat2") {
            effect.kind = Effect::Kind::Access;
            effect.path = decodeString(arg(name == "access" ? 0 : 1));
        } else if (name == "rename" || name == "renameat" || name == "renameat2") {
            effect.kind = Effect::Kind::Rename;
            // `path` is the old name and `data` the new one.
            bool at = name != "rename";
            effect.path = at ? atPath(0, 1) : decodeString(arg(0));
            effect.data = at ? atPath(2, 3) : decodeString(arg(1));
        } else if (name == "fsync" || name == "fdatasync") {
            effect.kind = Effect::Kind::Fsync;
            effect.path = pathOf(number(arg(0)));
        } else if (name == "fchmod") {
            effect.kind = Effect::Kind::Chmod;
            effect.path = pathOf(number(arg(0)));
            effect.data.assign(arg(1));
        } else if (name == "chmod" || name == "fchmodat") {
            effect.kind = Effect::Kind::Chmod;
            bool at = name == "fchmodat";
            effect.path = decodeString(arg(at ? 1 : 0));
            effect.data.assign(arg(at ? 2 : 1));
        } else if (name == "unlink" || name == "unlinkat") {
            effect.kind = Effect::Kind::Unlink;
            effect.path = name == "unlink" ? decodeString(arg(0)) : atPath(0, 1);
        } else if (name == "clone" || name == "clone3" || name == "fork" || name == "vfork") {
            // `result`, already set, is the new process's id in the parent. Threads are started
            // with clone too, so they also appear as Spawn.
            effect.kind = Effect::Kind::Spawn;
        } else if (name == "wait4" || name == "waitid") {
            effect.kind = Effect::Kind::Wait;
        } else if (name == "exit_group") {
            effect.kind = Effect::Kind::Exit;
            // exit_group does not return, so the status comes from its argument instead of the
            // result column.
            effect.result = number(arg(0));
            if (pid == trace.toolPid) {
                for (const auto& [fd, file] : table) {
                    // Standard input, output and error are left out; the rest are files the tool
                    // still held open when it ended.
                    if (fd > 2) trace.openAtExit.push_back(file.path);
                }
            }
        } else {
            continue;
        }
        trace.effects.push_back(effect);
    }
    return trace;
}

}  // namespace sandbox
