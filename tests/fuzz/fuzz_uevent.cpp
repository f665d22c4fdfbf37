// SPDX-License-Identifier: MIT
// Any bytes as a sysfs uevent file: the parser must never read out of
// bounds, and what it accepts must give USB numbers only when both fit in
// 16 bits.
#include "device/linux/Sysfs.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view uevent(reinterpret_cast<const char*>(data), size);
    if (const auto id = corvale::hidraw::ParseUeventHidId(uevent)) {
        const bool fits = id->vendor <= 0xFFFF && id->product <= 0xFFFF;
        const auto ids = corvale::hidraw::UsbIdsOf(*id);
        if (ids.has_value() != fits ||
            (ids && (ids->vendor != id->vendor || ids->product != id->product))) {
            std::abort();
        }
    }
    return 0;
}
