#include "uevent.hpp"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <sys/socket.h>

namespace quarry {
namespace {

constexpr std::string_view key = "SUBSYSTEM=power_supply";  // and its NUL

// The kernel writes "ACTION@DEVPATH", then ACTION=, DEVPATH= and SUBSYSTEM=
// (each ended by a NUL), so SUBSYSTEM= starts at 2 * (|ACTION| + |DEVPATH|)
// + 19: always an odd offset. The filter loads one word in every 8 bytes;
// wherever the key starts, that word is one of the four words of "SUBSYSTEM="
// at an odd phase (upper case, so a device path holding "power_supply" does
// not match them). A socket filter is charged against the socket's option
// memory in its converted form (20 KiB on older kernels; this one about 15), so
// it stays small: it scans the first 512 bytes, device paths of about 240.
constexpr unsigned scanBytes = 512;
constexpr unsigned stride = 8;

constexpr std::uint32_t word(std::string_view text, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 3]));
}

sock_filter statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    return BPF_JUMP(code, k, yes, no);
}

constexpr std::uint32_t accept = 0xffffffffu;

}  // namespace

// The filter only spares the daemon the other subsystems' events: where it
// cannot be sure (a message longer than it scans, a false start it cannot
// step back from, since a classic program only jumps forward) it lets the
// message through, and isPowerSupplyMessage decides.
std::vector<sock_filter> powerSupplyFilter() {
    // Per 8 bytes: the load, four compares (one per odd phase), and four
    // two-instruction exits that set X to where the key would start and jump
    // to the check. A load past the message's end ends the program with 0
    // (drop): the message ended without the key.
    constexpr unsigned phases = stride / 2;
    constexpr unsigned blockLength = 1 + phases + 2 * phases;
    constexpr unsigned blocks = scanBytes / stride - 1;  // from offset 8: the key starts at 1 or later
    const unsigned checkStart = blocks * blockLength + 1;
    std::vector<sock_filter> program;
    for (unsigned block = 0; block < blocks; ++block) {
        unsigned q = (block + 1) * stride;
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, q));
        for (unsigned k = 0; k < phases; ++k) {
            auto yes = static_cast<std::uint8_t>(phases + k - 1);  // to exit k
            auto no = static_cast<std::uint8_t>(k + 1 == phases ? 2 * phases : 0);
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, word(key, 2 * k + 1), yes, no));
        }
        for (unsigned k = 0; k < phases; ++k) {
            program.push_back(statement(BPF_LDX | BPF_W | BPF_IMM, q - (2 * k + 1)));
            unsigned here = static_cast<unsigned>(program.size()) + 1;
            program.push_back(statement(BPF_JMP | BPF_JA, checkStart - here));
        }
    }
    program.push_back(statement(BPF_RET | BPF_K, accept));  // longer than the scan: let it through
    // The check, X at the key: a NUL before it (else a false start: let it
    // through), then the key's words, its last two bytes and its NUL.
    std::vector<sock_filter> check;
    check.push_back(statement(BPF_LD | BPF_B | BPF_IND, static_cast<std::uint32_t>(-1)));
    check.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 0xfe));
    for (std::size_t at = 0; at + 4 <= key.size(); at += 4) {
        check.push_back(statement(BPF_LD | BPF_W | BPF_IND, static_cast<std::uint32_t>(at)));
        check.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, word(key, at), 0, 0xff));
    }
    // 22 bytes: five words done, "ly" and the NUL remain.
    check.push_back(statement(BPF_LD | BPF_H | BPF_IND, 20));
    check.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>('l') << 8 | 'y', 0, 0xff));
    check.push_back(statement(BPF_LD | BPF_B | BPF_IND, 22));
    check.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 0xff));
    check.push_back(statement(BPF_RET | BPF_K, accept));
    check.push_back(statement(BPF_RET | BPF_K, 0));
    // 0xff: to the final drop; 0xfe: to the accept before it.
    for (std::size_t i = 0; i < check.size(); ++i) {
        if (check[i].jf == 0xff) check[i].jf = static_cast<std::uint8_t>(check.size() - 1 - (i + 1));
        if (check[i].jf == 0xfe) check[i].jf = static_cast<std::uint8_t>(check.size() - 2 - (i + 1));
    }
    program.insert(program.end(), check.begin(), check.end());
    return program;
}

bool isPowerSupplyMessage(std::string_view message) {
    // The header ("change@/devices/...") is not a key; keys follow it, each ended by a NUL.
    std::size_t at = message.find('\0');
    while (at != std::string_view::npos && at + 1 < message.size()) {
        std::size_t end = message.find('\0', at + 1);
        std::string_view entry = message.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
        if (entry == key) return end != std::string_view::npos;
        at = end;
    }
    return false;
}

UniqueFd openPowerSupplyEvents() {
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!static_cast<bool>(fd)) return fd;
    std::vector<sock_filter> program = powerSupplyFilter();
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    int on = 1;
    // A small buffer: an overflow costs only a read of every supply.
    int buffer = 64 * 1024;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's uevents
    if (setsockopt(fd.get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
        setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
        bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        fd = UniqueFd();
        errno = error;
    }
    return fd;
}

UeventRead readUevent(int fd) {
    char message[2048 + 1];
    sockaddr_nl sender{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec io{message, sizeof message - 1};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd, &header, MSG_DONTWAIT);
    if (got < 0) {
        if (errno == ENOBUFS) return UeventRead::Overflow;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return UeventRead::Empty;
        return UeventRead::Failed;
    }
    if (header.msg_flags & MSG_TRUNC) return UeventRead::Ignored;
    // Only the kernel (port 0) or a root process may say the supplies changed.
    bool rootSender = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
            rootSender = credentials.uid == 0;
        }
    }
    if (header.msg_namelen != sizeof sender || (sender.nl_pid != 0 && !rootSender)) return UeventRead::Ignored;
    return isPowerSupplyMessage(std::string_view(message, static_cast<std::size_t>(got))) ? UeventRead::PowerSupply
                                                                                          : UeventRead::Ignored;
}

}  // namespace quarry
