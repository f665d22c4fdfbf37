// SPDX-License-Identifier: MIT
#include "device/HardwareIds.h"

#include <algorithm>

namespace corvale {

std::vector<std::string> ParseHardwareIdList(const char* data, std::size_t size) {
    std::vector<std::string> ids;
    const char* const end = data + (data != nullptr ? size : 0);
    for (const char* cursor = data; cursor < end;) {
        // A list cut short ends its last string at the buffer's end.
        const char* const stop = std::find(cursor, end, '\0');
        if (stop == cursor) {
            break;
        }
        ids.emplace_back(cursor, stop);
        cursor = stop + (stop < end ? 1 : 0);
    }
    return ids;
}

} // namespace corvale
