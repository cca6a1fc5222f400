#pragma once
// The kernel's uevent netlink socket, filtered in the kernel by a classic BPF
// program so that only power_supply events wake the daemon. A message is only
// a "read the supplies again": nothing in it is trusted or used.
#include "files.hpp"

#include <linux/filter.h>
#include <string_view>
#include <vector>

namespace quarry {

// Accepts a message holding "SUBSYSTEM=power_supply" as one of its keys
// (within its first bytes, where the kernel puts it: third, after ACTION and
// DEVPATH), drops every other.
std::vector<sock_filter> powerSupplyFilter();

// The same test in code, on a whole message.
bool isPowerSupplyMessage(std::string_view message);

// A non-blocking socket bound to the kernel's uevent group, with credentials
// passed and the filter attached; invalid (errno set) where it cannot be opened.
UniqueFd openPowerSupplyEvents();

enum class UeventRead {
    PowerSupply,  // a power_supply message from the kernel or a root sender
    Ignored,      // another message, or one from a sender that is neither
    Overflow,     // ENOBUFS: messages were lost, read every supply again
    Empty,        // nothing more to read
    Failed,
};
UeventRead readUevent(int fd);

}  // namespace quarry
