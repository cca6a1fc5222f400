#pragma once
// Charger, battery level and temperature from /sys/class/power_supply, read
// as Android's battery monitor reads them: each supply by its `type`, never
// its name, which is the vendor's.
#include <optional>
#include <string>

namespace quarry {

inline constexpr const char* powerSupplyRoot = "/sys/class/power_supply";

struct Power {
    bool batteryFound = false;
    bool charging = false;          // any Mains, USB*, Wireless or Dock supply with a non-zero `online`
    std::optional<int> level;       // the battery's capacity, percent
    std::optional<int> tempTenths;  // the battery's temp, tenths of a degree
    std::string status;             // "Charging", "Not charging" (a charge limit), ...
    std::string supply;             // the battery's folder, where one was found
    bool operator==(const Power&) const = default;
};

// A charger's type: Mains, USB and its kinds (USB_PD, USB_C, ...), Wireless, Dock.
bool isChargerType(const std::string& type);

// The battery is the `Battery` supply whose `scope` is not `Device` (a
// stylus's or a Bluetooth peripheral's is).
Power readPower(const char* root = powerSupplyRoot);

}  // namespace quarry
