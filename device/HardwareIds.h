// SPDX-License-Identifier: MIT
// Reading Windows' hardware IDs: the list as the system hands it over
// (NUL-terminated strings one after another, ended by an empty string,
// REG_MULTI_SZ), and the USB numbers its first string names.
#pragma once

#include "device/HidDevice.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// Windows' own test for a Corvale: this, without regard to case, anywhere
// in the first hardware ID ("HID\VID_0483&PID_A046&REV_0200").
inline constexpr std::string_view kHidHwidPattern = "Vid_0483&Pid_a046";

// The strings of the list in `data`, never reading past `size` bytes even
// when the list lacks its final NULs. Stops at the first empty string.
std::vector<std::string> ParseHardwareIdList(const char* data, std::size_t size);

// The vendor and product numbers of a device whose first hardware ID is
// `firstHardwareId`: kCorvaleIds wherever kHidHwidPattern occurs in it,
// else the first "VID_vvvv&PID_pppp" in it (four hexadecimal digits each,
// any case); nullopt when it names none.
std::optional<UsbIds> UsbIdsOfHardwareId(std::string_view firstHardwareId);

// The same for a whole list as the system hands it over: only its first,
// most specific, string names the device.
std::optional<UsbIds> UsbIdsOfHardwareIdList(const char* data, std::size_t size);

} // namespace corvale
