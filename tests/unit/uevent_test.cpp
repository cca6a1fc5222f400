/*
 * Checks the kernel socket filter and the user-space test that both pick power supply events out
 * of the uevent stream. Messages are built in the kernel's layout, sent through a socket pair with
 * the filter attached, and counted as passed if they arrive whole. The filter may let too much
 * through, since isPowerSupplyMessage decides afterwards, but it must not drop a real power supply
 * event.
 */
#include "uevent.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace quarry {
namespace {

// Builds a header of the form action@path followed by KEY=value entries, with a NUL after each
// part. The action and the path occur twice, so making either one longer moves the SUBSYSTEM entry
// by two bytes per character.
std::string event(const std::string& subsystem, const std::string& devpath = "/devices/platform/soc/battery",
                  const std::string& action = "change") {
    std::string path = devpath + "/" + subsystem + "/battery";
    std::string text = action + "@" + path;
    // Appended as a single character, because the string literal "\0" would count as empty and add
    // nothing.
    text += '\0';
    for (const std::string& entry :
         {"ACTION=" + action, "DEVPATH=" + path, "SUBSYSTEM=" + subsystem, std::string("SEQNUM=1234")}) {
        text += entry;
        text += '\0';
    }
    return text;
}

// The filter runs in the kernel on any socket: a datagram pair shows what it lets through.
bool passes(const std::string& message) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd receiver(pair[0]), sender(pair[1]);
    std::vector<sock_filter> program = powerSupplyFilter();
    EXPECT_LE(program.size(), 4096u) << "the kernel's limit on a classic program";
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    EXPECT_EQ(setsockopt(receiver.get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter), 0) << strerror(errno);
    // A datagram that the filter drops still counts as sent in full, so the sender cannot tell the
    // difference and only the receiving end shows it.
    EXPECT_EQ(send(sender.get(), message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    char buffer[4096];
    // Without MSG_DONTWAIT a dropped message would leave this call waiting forever.
    ssize_t got = recv(receiver.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    // Comparing lengths also catches a filter that lets only part of the message through.
    return got == static_cast<ssize_t>(message.size());
}

TEST(PowerSupplyFilter, LetsOnlyPowerSupplyEventsThrough) {
    EXPECT_TRUE(passes(event("power_supply")));
    EXPECT_TRUE(isPowerSupplyMessage(event("power_supply")));
    // The first two names are one character longer and one shorter than the real one, so a match
    // on a prefix alone would fail.
    for (const char* other : {"power_supply2", "power_suppl", "input", "block", "usb"}) {
        EXPECT_FALSE(passes(event(other))) << other;
        EXPECT_FALSE(isPowerSupplyMessage(event(other))) << other;
    }
    std::string longPath(210, 'd');
    EXPECT_TRUE(passes(event("power_supply", "/devices/" + longPath)));
    // Past the bytes it scans, or a false start it cannot step back from:
    // the filter lets the message through and the code decides.
    std::string tooLong(300, 'd');
    EXPECT_TRUE(passes(event("input", "/devices/" + tooLong)));
    EXPECT_FALSE(isPowerSupplyMessage(event("input", "/devices/" + tooLong)));
    EXPECT_TRUE(passes(event("input", "/devices/LNXSYSTM:00/LNXPWRBN:00")));
    EXPECT_TRUE(passes(event("power_supply", "/devices/LNXSYSTM:00/PNP0C0A:00")));
    std::string header = "SUBSYSTEM=power_supply";
    header += '\0';
    EXPECT_FALSE(passes(header)) << "the header is not a key";
    EXPECT_FALSE(isPowerSupplyMessage(header));
    std::string cut = event("power_supply");
    // The key and its value are 10 + 12 = 22 characters, so the cut falls just before the NUL that
    // should end them.
    cut.resize(cut.find("SUBSYSTEM=power_supply") + 22);
    EXPECT_FALSE(passes(cut)) << "a key without its NUL";
    EXPECT_FALSE(isPowerSupplyMessage(cut));
    EXPECT_FALSE(passes(""));
}

TEST(PowerSupplyFilter, FindsTheKeyAtEveryPlaceTheKernelPutsIt) {
    // The key's offset follows the action's and the path's lengths: try each.
    for (const char* action : {"change", "add", "remove", "online", "offline"}) {
        for (std::size_t length = 1; length < 200; ++length) {
            std::string path = "/devices/" + std::string(length, 'p');
            ASSERT_TRUE(passes(event("power_supply", path, action))) << action << " " << length;
            // The wrong name has the right length and differs in its last letter, so the
            // comparison must reach the end of the value at every offset. ASSERT stops at the
            // first failure instead of repeating it for the remaining lengths.
            ASSERT_FALSE(passes(event("power_supplx", path, action))) << action << " " << length;
        }
    }
}

}  // namespace
}  // namespace quarry
