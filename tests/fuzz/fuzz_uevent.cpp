// SPDX-License-Identifier: MIT
// Any bytes as a sysfs uevent file: the parser must never read out of
// bounds, and what it accepts must make a well-formed hardware ID.
#include "device/linux/Sysfs.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view uevent(reinterpret_cast<const char*>(data), size);
    if (const auto id = corvale::hidraw::ParseUeventHidId(uevent)) {
        const std::string hardwareId = corvale::hidraw::HardwareIdFor(*id);
        if (!hardwareId.starts_with("HID\\VID_") || hardwareId.find("&PID_") == std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
