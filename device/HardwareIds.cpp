// SPDX-License-Identifier: MIT
#include "device/HardwareIds.h"

#include "base/Text.h"

#include <algorithm>
#include <charconv>

namespace corvale {

namespace {

// Four hexadecimal digits at the start of `text`.
std::optional<std::uint16_t> Hex4(std::string_view text) {
    if (text.size() < 4) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + 4, value, 16);
    if (error != std::errc{} || end != text.data() + 4) {
        return std::nullopt;
    }
    return value;
}

} // namespace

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

std::optional<UsbIds> UsbIdsOfHardwareId(std::string_view firstHardwareId) {
    // The pattern decides for a Corvale, as it always has: "PID_A0461"
    // contains it too.
    if (ContainsIgnoringCase(firstHardwareId, kHidHwidPattern)) {
        return kCorvaleIds;
    }
    const std::string lower = AsciiLower(firstHardwareId);
    for (std::size_t at = lower.find("vid_"); at != std::string::npos;
         at = lower.find("vid_", at + 1)) {
        const std::string_view rest = std::string_view(lower).substr(at + 4);
        const auto vendor = Hex4(rest);
        if (vendor && rest.substr(4).starts_with("&pid_")) {
            if (const auto product = Hex4(rest.substr(9))) {
                return UsbIds{*vendor, *product};
            }
        }
    }
    return std::nullopt;
}

std::optional<UsbIds> UsbIdsOfHardwareIdList(const char* data, std::size_t size) {
    const std::vector<std::string> ids = ParseHardwareIdList(data, size);
    return ids.empty() ? std::nullopt : UsbIdsOfHardwareId(ids.front());
}

} // namespace corvale
