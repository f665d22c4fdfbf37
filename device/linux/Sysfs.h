// SPDX-License-Identifier: MIT
// HID interfaces as Linux shows them: one hidraw node per HID device, with
// its bus, vendor and product in /sys/class/hidraw/hidrawN/device/uevent
// (HID_ID=bbbb:vvvvvvvv:pppppppp, hexadecimal).
#pragma once

#include "device/HidDevice.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::hidraw {

struct HidId {
    std::uint32_t bus;
    std::uint32_t vendor;
    std::uint32_t product;
};

// The value of the first KEY=value line of a uevent file; nullopt when no
// line has that key.
std::optional<std::string_view> ParseUeventValue(std::string_view uevent, std::string_view key);

// The HID_ID line of a uevent file; nullopt when it is missing or malformed.
std::optional<HidId> ParseUeventHidId(std::string_view uevent);

// The USB numbers of a HID_ID; nullopt when either is wider than 16 bits.
std::optional<UsbIds> UsbIdsOf(const HidId& id);

// Enumerates /sys/class/hidraw in ascending hidraw number. Both roots are
// parameters so that tests can point them at a temporary tree.
class SysfsEnumerator final : public HidEnumerator {
public:
    explicit SysfsEnumerator(std::filesystem::path sysfsRoot = "/sys",
                             std::filesystem::path devRoot = "/dev");

    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override;

private:
    std::filesystem::path sysfsRoot_;
    std::filesystem::path devRoot_;
};

} // namespace corvale::hidraw
