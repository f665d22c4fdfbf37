// SPDX-License-Identifier: MIT
// Reading a hardware-ID list as the system hands it over: NUL-terminated
// strings one after another, ended by an empty string (REG_MULTI_SZ).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvale {

// The strings of the list in `data`, never reading past `size` bytes even
// when the list lacks its final NULs. Stops at the first empty string.
std::vector<std::string> ParseHardwareIdList(const char* data, std::size_t size);

} // namespace corvale
