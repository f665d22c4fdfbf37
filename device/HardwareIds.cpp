#include "device/HardwareIds.h"

#include <algorithm>
#include <cctype>
#include <charconv>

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

namespace {

// The four hexadecimal digits after `key` (compared without regard to case).
std::optional<std::uint16_t> HexAfter(std::string_view text, std::string_view key) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find(key);
    if (at == std::string::npos || at + key.size() + 4 > lower.size()) {
        return std::nullopt;
    }
    const char* digits = lower.data() + at + key.size();
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(digits, digits + 4, value, 16);
    if (error != std::errc{} || end != digits + 4) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<UsbIds> ParseUsbIds(std::string_view hardwareId) {
    const std::optional<std::uint16_t> vendor = HexAfter(hardwareId, "vid_");
    const std::optional<std::uint16_t> product = HexAfter(hardwareId, "pid_");
    if (!vendor || !product) {
        return std::nullopt;
    }
    return UsbIds{*vendor, *product};
}

} // namespace corvale
