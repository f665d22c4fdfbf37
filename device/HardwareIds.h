// Reading a hardware-ID list as the system hands it over: NUL-terminated
// strings one after another, ended by an empty string (REG_MULTI_SZ).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// The strings of the list in `data`, never reading past `size` bytes even
// when the list lacks its final NULs. Stops at the first empty string.
std::vector<std::string> ParseHardwareIdList(const char* data, std::size_t size);

struct UsbIds {
    std::uint16_t vendor;
    std::uint16_t product;
};

// The vendor and product numbers a hardware ID names ("...VID_0483&PID_A046...",
// in any case); nullopt when it names none.
std::optional<UsbIds> ParseUsbIds(std::string_view hardwareId);

} // namespace corvale
