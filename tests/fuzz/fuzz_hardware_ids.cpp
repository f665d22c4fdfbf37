// SPDX-License-Identifier: MIT
// Any bytes as a hardware-ID list (REG_MULTI_SZ), in a buffer of exactly
// their size: the reader must stay inside it, missing NULs and all.
#include "device/HardwareIds.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that AddressSanitizer sees one byte
    // too far.
    const auto buffer = std::make_unique<char[]>(size);
    if (size > 0) {
        std::memcpy(buffer.get(), data, size);
    }
    std::size_t total = 0;
    for (const std::string& id : corvale::ParseHardwareIdList(buffer.get(), size)) {
        if (id.empty() || id.find('\0') != std::string::npos) {
            std::abort();
        }
        total += id.size() + 1;
    }
    if (total > size + 1) {
        std::abort();
    }
    // Reading the numbers out of it stays inside the buffer too (the
    // sanitizers judge).
    (void)corvale::UsbIdsOfHardwareIdList(buffer.get(), size);
    return 0;
}
