/*
 * Turns the line-based text of a device description into a Device and back, and implements the
 * Device's tree operations. parseDevice takes one line at a time, splits off words, undoes their
 * escapes and hands paths to the same builders that tests call, so both get the same path checks
 * and parent directories. Kind and power lines go to their own parsers. Checks that span several
 * lines wait until the last line is read, since a line may name a file that a later one creates.
 * formatDevice writes the sections back in a fixed order.
 */
#include "description/device.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace description {
namespace {

// Input quoted in an error: escaped, so that a binary file's bytes never reach
// the terminal raw, and cut, so that one long line does not fill it.
std::string shown(std::string_view input) {
    // The cut comes before escaping, so an escape is never split in half; 64 binary bytes can
    // still become 256 characters of \xHH.
    constexpr std::size_t longest = 64;
    std::string text = escape(input.substr(0, longest));
    return input.size() > longest ? text + "..." : text;
}

// "/sys/block" gives "/sys", while "/sys" gives "": the empty string stands for the root and ends
// the loops that climb.
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// For "/a/b/c" this visits "/a/b", then "/a". A directory already there keeps its mode, because
// try_emplace leaves an existing entry alone; a file or link on the way is an error.
void addParents(Tree& nodes, const std::string& path) {
    for (std::string parent = parentOf(path); !parent.empty(); parent = parentOf(parent)) {
        auto [it, inserted] = nodes.try_emplace(parent, Node{NodeType::Directory, {}, 0755});
        if (!inserted && it->second.type != NodeType::Directory) {
            throw std::runtime_error("device: " + shown(parent) + " is not a directory but holds " + shown(path));
        }
    }
}

// Nodes are found by the exact text of their path. "/a//b", "/a/" or "/a/../b" would be stored
// under a key that resolve never looks up, so they are refused, as is the root itself.
void checkPath(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.find("/../") != std::string::npos || path.ends_with("/..") ||
        path.find("//") != std::string::npos || path.back() == '/') {
        throw std::runtime_error("device: not a clean absolute path: " + shown(path));
    }
}

// "display/modes": a service and one name of its state, each a plain word
// (it becomes a file of the sandbox's).
void checkServiceKey(const std::string& key) {
    // Refusing a leading dot also rules out "." and "..". The cast matters because isalnum is
    // undefined for negative char values.
    auto plain = [](std::string_view word) {
        if (word.empty() || word[0] == '.') return false;
        for (char c : word) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
        }
        return true;
    };
    // The split is at the first slash, so "a/b/c" leaves "b/c" as the name, and its slash fails
    // the plain test.
    auto slash = key.find('/');
    if (slash == std::string::npos || !plain(std::string_view(key).substr(0, slash)) ||
        !plain(std::string_view(key).substr(slash + 1)))
        throw std::runtime_error("service takes SERVICE/NAME VALUE, each a plain word: " + shown(key));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits off the first space-separated word of `rest`.
std::string_view takeWord(std::string_view& rest) {
    // Just one space is dropped, so a value's own leading spaces survive: "key  v" leaves " v".
    // Without a space the whole text is the word and `rest` becomes empty; an empty `rest` gives
    // an empty word, which callers that need one must check for.
    auto space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

// Splits off the first word of `rest` and undoes its escapes.
std::string takeName(std::string_view& rest) { return unescape(takeWord(rest)); }

// Permission bits in octal, as "xfile" and "dir" carry them (a whole st_mode,
// "100755", is taken too: only its permission bits count where it is used).
mode_t takeMode(std::string_view word) {
    // Each digit shifts the value by three bits: "755" goes 7, 61, 493, which is 0755. The limit
    // of seven digits keeps it within 21 bits.
    mode_t mode = 0;
    if (word.empty() || word.size() > 7) throw std::runtime_error("not a mode in octal: '" + std::string(word) + "'");
    for (char c : word) {
        if (c < '0' || c > '7') throw std::runtime_error("not a mode in octal: '" + std::string(word) + "'");
        mode = static_cast<mode_t>(mode * 8 + static_cast<mode_t>(c - '0'));
    }
    return mode;
}

// Splits off the first word of `rest` as a whole decimal number.
std::uint64_t takeNumber(std::string_view& rest) {
    // from_chars stops quietly at the first character that is no digit, so the comparison with the
    // word's end is what refuses "12k". It takes no sign for an unsigned value, and reports a
    // number beyond 64 bits as an error.
    std::string_view word = takeWord(rest);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size())
        throw std::runtime_error("not a whole number of 64 bits: '" + shown(word) + "'");
    return value;
}

}  // namespace

// A lone backslash at the very end has nothing to escape and is kept as it is; an unknown escape
// throws.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                // For \x41 the digits give 4 * 16 + 1 = 65, an 'A'. A text that ends too early
                // yields -1, just like a bad digit, so nothing is read past the end.
                int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
                int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high < 0 || low < 0) throw std::runtime_error("device: bad \\x escape");
                out += static_cast<char>(high * 16 + low);
                // Skips the two digits; the loop's own increment then moves past the last of them.
                i += 2;
                break;
            }
            default: throw std::runtime_error("device: unknown escape \\" + shown(std::string_view(&c, 1)));
        }
    }
    return out;
}

std::string escapeWord(std::string_view bytes) {
    std::string out;
    // Spaces are replaced after escape has run; done before, the backslash of \x20 would itself be
    // doubled. "a b" becomes "a\x20b".
    for (char c : escape(bytes)) {
        if (c == ' ')
            out += "\\x20";
        else
            out += c;
    }
    return out;
}

std::string escape(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // As unsigned char, bytes from 0x80 up compare above 0x7f instead of below zero, and both
    // halves index `digits` within 0 to 15: 0xe9 comes out as \xe9.
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // A trailing space would be lost to editors; keep it visible.
    if (!out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "\\x20");
    return out;
}

// `content` is stored as raw bytes, so the caller undoes escapes first. Whatever stood at the path
// is replaced, a directory together with everything in it.
Device& Device::file(const std::string& path, std::string_view content, mode_t mode) {
    checkPath(path);
    // A new value for the same file keeps its kind.
    auto kind = kinds.extract(path);
    // This would erase the file's kind as well, which is why the kind is taken out of the map
    // beforehand and put back afterwards.
    remove(path);
    if (kind) kinds.insert(std::move(kind));
    addParents(nodes, path);
    nodes[path] = Node{NodeType::File, std::string(content), mode};
    return *this;
}

// Unlike file and link, this keeps what lies below an existing directory and just sets its mode,
// so a "dir" line may follow the files inside it. A file or link in its place is removed first.
Device& Device::dir(const std::string& path, mode_t mode) {
    checkPath(path);
    addParents(nodes, path);
    auto it = nodes.find(path);
    if (it != nodes.end() && it->second.type != NodeType::Directory) remove(path);
    nodes[path] = Node{NodeType::Directory, {}, mode};
    return *this;
}

// The target is stored as given, relative or absolute, and need not exist; resolve interprets it
// later. A kind recorded for the path is dropped, unlike in file.
Device& Device::link(const std::string& path, const std::string& target) {
    checkPath(path);
    remove(path);
    addParents(nodes, path);
    nodes[path] = Node{NodeType::Link, target, 0777};
    return *this;
}

Device& Device::remove(const std::string& path) {
    nodes.erase(path);
    // Below it, from "path/": a sibling such as "path\t1" sorts between the two.
    std::string below = path + "/";
    // Keys are sorted, so all that start with "path/" stand together and the loop can stop at the
    // first that does not. Removing "/a" takes "/a/b" but leaves "/ab".
    auto it = nodes.lower_bound(below);
    while (it != nodes.end() && it->first.starts_with(below)) it = nodes.erase(it);
    // Kinds live in a map of their own and need the same sweep; one left behind would name a file
    // that is gone.
    kinds.erase(path);
    for (auto kind = kinds.lower_bound(below); kind != kinds.end() && kind->first.starts_with(below);)
        kind = kinds.erase(kind);
    return *this;
}

Device& Device::prop(const std::string& key, const std::string& value) {
    properties[key] = value;
    return *this;
}

// Looks up the exact path and follows no links; callers that want them followed pass the path
// through resolve first. The pointer holds until that node is removed.
const Node* Device::find(const std::string& path) const {
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : &it->second;
}

// Each pass follows one link. If "/sys/a" links to "b", "/sys/a/c" becomes "/sys/b/c" and is
// walked again from the top. Forty passes that each meet a link end in "". Components that are not
// in the tree are passed through, so the result need not exist.
std::string Device::resolve(const std::string& path) const {
    std::string pending = path;
    for (int hops = 0; hops < 40; ++hops) {
        // Walk the components; at the first link, splice its target in and start again.
        std::string done;
        // Starts past the leading slash, so the path is taken to be absolute.
        std::size_t at = 1;
        bool spliced = false;
        while (at <= pending.size()) {
            auto next = pending.find('/', at);
            if (next == std::string::npos) next = pending.size();
            std::string component = pending.substr(at, next - at);
            at = next + 1;
            if (component.empty() || component == ".") continue;
            if (component == "..") {
                // `done` holds no links any more, so its textual parent is the real one. At the
                // root, ".." stays at the root.
                done = parentOf(done);
                continue;
            }
            std::string here = done + "/" + component;
            const Node* node = find(here);
            if (node != nullptr && node->type == NodeType::Link) {
                std::string rest = next < pending.size() ? pending.substr(next) : "";
                // A relative target starts from the directory that holds the link. `rest` brings
                // its own slash, and any ".." in the target is worked out in the next pass.
                pending = (node->content.starts_with("/") ? node->content : done + "/" + node->content) + rest;
                spliced = true;
                break;
            }
            done = here;
        }
        if (!spliced) return done.empty() ? "/" : done;
    }
    return "";
}

Device& Device::reportsMemory(std::uint64_t total, std::uint64_t free, std::uint64_t buffers, std::uint32_t unit) {
    memory = Memory{total, free, buffers, unit};
    return *this;
}

// When resolve gives up it returns "", which names no node and so ends in "<missing>" too.
std::string Device::read(const std::string& path) const {
    const Node* node = find(resolve(path));
    return node != nullptr && node->type == NodeType::File ? node->content : "<missing>";
}

Device parseDevice(std::string_view text, const std::string& name) {
    Device device;
    device.name = name;
    std::size_t lineNumber = 0, entries = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        // A last line without a newline is taken whole, since substr accepts npos as its length.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        try {
            // Blank lines and comments are skipped before this, so they may still follow the end
            // line.
            if (device.ended) throw std::runtime_error("an entry after the end line");
            std::string_view rest = line;
            std::string_view kind = takeWord(rest);
            if (kind == "end") {
                // The end line is not counted itself: three entries are closed by "end 3". A
                // differing count means that lines were lost or added.
                if (takeNumber(rest) != entries || !rest.empty())
                    throw std::runtime_error("the end line counts " + std::to_string(entries) + " entries before it");
                device.ended = true;
                continue;
            }
            // Every line that gets here counts, whatever its type. withEndLine must count by the
            // same rule, or saved states would be refused.
            ++entries;
            if (kind == "prop") {
                std::string key = takeName(rest);
                // The value is the whole rest of the line, spaces included: "prop a b c" sets "a"
                // to "b c". A repeated key takes the later value.
                device.prop(key, unescape(rest));
            } else if (kind == "setting") {
                std::string key = takeName(rest);
                device.settings[key] = unescape(rest);
            } else if (kind == "service") {
                std::string key = takeName(rest);
                checkServiceKey(key);
                device.services[key] = unescape(rest);
            } else if (kind == "identity") {
                std::string key = takeName(rest);
                device.identity[key] = unescape(rest);
            } else if (kind == "dir") {
                std::string path = takeName(rest);
                // All of `rest` goes to takeMode, so a stray second word fails there on its space.
                device.dir(path, rest.empty() ? 0755 : takeMode(rest));
            } else if (kind == "file" || kind == "xfile") {
                // xfile carries the permission bits first: "xfile 0444 PATH VALUE".
                mode_t mode = 0644;
                if (kind == "xfile") mode = takeMode(takeWord(rest));
                std::string path = takeName(rest);
                device.file(path, unescape(rest), mode);
            } else if (kind == "link") {
                std::string path = takeName(rest);
                device.link(path, unescape(rest));
            } else if (kind == "absent") {
                std::string path = takeName(rest);
                // No builder sees this path, so it is checked here.
                checkPath(path);
                if (!rest.empty()) throw std::runtime_error("absent takes one path");
                device.absent.insert(path);
            } else if (kind == "unknown") {
                std::string_view what = takeWord(rest);
                // The space test runs before unescaping: a name may hold a space, but only written
                // as \x20.
                if ((what != "setting" && what != "file") || rest.empty() || rest.find(' ') != std::string_view::npos)
                    throw std::runtime_error("unknown takes 'setting NAMESPACE/NAME' or 'file PATH'");
                std::string key = unescape(rest);
                if (what == "file") {
                    checkPath(key);
                    device.unknownFiles.insert(key);
                } else {
                    device.unknownSettings.insert(key);
                }
            } else if (kind == "kind") {
                parseKindLine(rest, device.kinds);
            } else if (kind == "energy" || kind == "power" || kind == "battery") {
                parsePowerLine(kind, rest, device.power);
            } else if (kind == "memory") {
                // Initializers in one declaration run from left to right, which keeps the figures
                // in order. As arguments of a single call they could be read in any order.
                std::uint64_t total = takeNumber(rest), free = takeNumber(rest), buffers = takeNumber(rest);
                std::uint64_t unit = takeNumber(rest);
                if (!rest.empty()) throw std::runtime_error("memory takes four figures: TOTAL FREE BUFFERS UNIT");
                // The unit is read as 64 bits first, so a value too large is reported instead of
                // being cut by the cast.
                if (unit > UINT32_MAX) throw std::runtime_error("the memory unit does not fit sysinfo's 32 bits");
                device.reportsMemory(total, free, buffers, static_cast<std::uint32_t>(unit));
            } else {
                throw std::runtime_error("unknown entry '" + shown(kind) + "'");
            }
        } catch (const std::exception& error) {
            // Helpers, builders and the other parsers throw without a position; this adds it, as
            // in "phone.dev:12: ...".
            throw std::runtime_error(name + ":" + std::to_string(lineNumber) + ": " + error.what());
        }
    }
    // What a failed adb command leaves behind is an empty file: no phone at all.
    if (entries == 0 && !device.ended) throw std::runtime_error(name + ": empty, not a device description");
    // Both sets share one loop, and the pointer comparison picks the word for the message. The
    // path itself is looked up, with no links followed.
    for (const std::set<std::string>* paths : {&device.absent, &device.unknownFiles}) {
        for (const std::string& path : *paths) {
            if (device.find(path) != nullptr)
                throw std::runtime_error(name + ": " + escapeWord(path) + " is both " +
                                         (paths == &device.absent ? "absent" : "unknown") + " and present");
        }
    }
    // A kind names files of the device: a typo would leave a rule unenforced.
    for (const auto& [path, fileKind] : device.kinds) {
        // The file that carries the kind is checked along with those it reads. Links are followed,
        // so a kind may name a file through one.
        std::vector<std::string> paths = pathsReadBy(fileKind);
        paths.push_back(path);
        for (const std::string& used : paths) {
            if (device.find(device.resolve(used)) == nullptr)
                throw std::runtime_error(name + ": the kind of " + path + " names " + used + ", which is not there");
        }
    }
    // So does the power model: a policy, the GPU, the screen and the battery are folders of the device.
    for (const std::string& folder : pathsNamedBy(device.power)) {
        // A plain file at that path is refused as well, not just a missing one.
        const Node* node = device.find(device.resolve(folder));
        if (node == nullptr || node->type != NodeType::Directory)
            throw std::runtime_error(name + ": the power model names " + folder + ", which is not a folder there");
    }
    return device;
}

// "a\n\n#x\nb" has two entries, so a newline and "end 2" are added; without the newline the end
// line would run into "b". The text must not have an end line yet, as parseDevice takes no entry
// after one.
std::string withEndLine(const std::string& description) {
    std::size_t entries = 0, start = 0;
    while (start < description.size()) {
        std::size_t end = description.find('\n', start);
        if (end == std::string::npos) end = description.size();
        if (end > start && description[start] != '#') ++entries;
        start = end + 1;
    }
    std::string text = description;
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text + "end " + std::to_string(entries) + "\n";
}

Device loadDevice(const std::string& path) {
    // Each reason is named with the path as the user gave it: a typo, a
    // directory, a file root cannot read and an empty capture call for
    // different fixes.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error(path + ": " +
                                 (errno == ENOENT ? std::string("no such file")
                                                  : "cannot be read (" + std::string(std::strerror(errno)) + ")"));
    // Opening a directory for reading succeeds and just the read fails, so it is recognised here
    // to give the clearer message.
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": a directory, not a device description");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path + ": cannot be read (" + std::strerror(errno) + ")");
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    // Saved at once, because close may change errno. It has meaning only when n is negative.
    int readError = errno;
    close(fd);
    if (n < 0) throw std::runtime_error(path + ": cannot be read (" + std::strerror(readError) + ")");
    // The full path serves as the name while parsing, so that errors show it. Afterwards
    // "devices/phone.dev" is shortened to "phone".
    Device device = parseDevice(text, path);
    auto slash = path.rfind('/');
    device.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (device.name.ends_with(".dev")) device.name.resize(device.name.size() - 4);
    return device;
}

// The maps and sets are sorted, so equal devices give equal text, and a directory comes before
// what lies in it. No end line is written; withEndLine adds that.
std::string formatDevice(const Device& device) {
    std::ostringstream out;
    for (const auto& [name, value] : device.identity)
        out << "identity " << escapeWord(name) << ' ' << escape(value) << '\n';
    for (const auto& [name, value] : device.properties)
        out << "prop " << escapeWord(name) << ' ' << escape(value) << '\n';
    for (const auto& [name, value] : device.settings)
        out << "setting " << escapeWord(name) << ' ' << escape(value) << '\n';
    for (const auto& [name, value] : device.services)
        out << "service " << escapeWord(name) << ' ' << escape(value) << '\n';
    for (const std::string& key : device.unknownSettings) out << "unknown setting " << escapeWord(key) << '\n';
    for (const std::string& path : device.unknownFiles) out << "unknown file " << escapeWord(path) << '\n';
    for (const std::string& path : device.absent) out << "absent " << escapeWord(path) << '\n';
    if (const auto& m = device.memory)
        out << "memory " << m->total << ' ' << m->free << ' ' << m->buffers << ' ' << m->unit << '\n';
    for (const auto& [path, node] : device.nodes) {
        switch (node.type) {
            case NodeType::Directory:
                out << "dir " << escapeWord(path);
                // Modes are left out when they equal what parseDevice assumes, 0755 here and 0644
                // for files. std::oct would stay in force on the stream, so std::dec follows at
                // once.
                if (node.mode != 0755) out << ' ' << std::oct << node.mode << std::dec;
                out << '\n';
                break;
            case NodeType::Link: out << "link " << escapeWord(path) << ' ' << escape(node.content) << '\n'; break;
            case NodeType::File:
                if (node.mode != 0644)
                    out << "xfile " << std::oct << node.mode << std::dec << ' ';
                else
                    out << "file ";
                out << escapeWord(path) << ' ' << escape(node.content) << '\n';
                break;
        }
    }
    // Kinds must come after the nodes: read back the other way round, a "link" line would remove a
    // kind already recorded for its path.
    out << formatKinds(device.kinds);
    out << formatPowerModel(device.power);
    return out.str();
}

}  // namespace description
