// SPDX-License-Identifier: MIT
#include "device/linux/Sysfs.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace corvale::hidraw {

namespace {

// Turns the hidraw class directory of sysfs into a run of HidInterface values for a visitor. The
// enumerator collects and sorts the node names first, then reads each node's uevent text, from
// which the parsers take the HID_ID numbers and the HID_UNIQ serial. Parsed values are views into
// that text, so it has to outlive them. A node whose data is missing or malformed is still
// visited, only without ids, while a directory that cannot be listed fails the enumeration before
// the first visit.
constexpr std::string_view kHidIdKey = "HID_ID";
constexpr std::string_view kHidUniqKey = "HID_UNIQ";
constexpr std::string_view kHidrawPrefix = "hidraw";

bool ParseHexField(std::string_view text, std::uint32_t& value) {
    // Eight hex digits fill 32 bits exactly, so a field that passes this check cannot overflow
    // `value`.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Trailing characters fail the field: "12x" stops at the x and returns false, though `value`
    // already holds 0x12 by then.
    return error == std::errc{} && end == text.data() + text.size();
}

// The N of "hidrawN", or nullopt for any other name.
std::optional<unsigned> HidrawNumber(std::string_view name) {
    if (!name.starts_with(kHidrawPrefix) || name.size() == kHidrawPrefix.size()) {
        return std::nullopt;
    }
    name.remove_prefix(kHidrawPrefix.size());
    unsigned number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    // Rejects "hidraw3x", where parsing stops early, as well as a number too large for unsigned.
    if (error != std::errc{} || end != name.data() + name.size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& file) {
    // uevent files are a few hundred bytes; never read more than this.
    constexpr std::size_t kLimit = 64 * 1024;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(kLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(kLimit));
    // A file shorter than the limit leaves the stream in a failed state, yet gcount() still tells
    // how much arrived; the resize cuts off the zero padding.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

std::optional<std::string_view> ParseUeventValue(std::string_view uevent, std::string_view key) {
    while (!uevent.empty()) {
        // Without a final newline find() gives npos, and the minimum makes the rest of the text
        // the last line.
        const std::size_t end = std::min(uevent.find('\n'), uevent.size());
        const std::string_view line = uevent.substr(0, end);
        uevent.remove_prefix(std::min(end + 1, uevent.size()));
        // The '=' has to follow the key directly, so HID_ID does not match a line such as
        // "HID_IDX=1"; the size test comes first to keep that index in range.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

std::optional<HidId> ParseUeventHidId(std::string_view uevent) {
    const std::optional<std::string_view> value = ParseUeventValue(uevent, kHidIdKey);
    if (!value) {
        return std::nullopt;
    }
    const std::string_view line = *value;
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return std::nullopt;
    }
    HidId id{};
    // For "0003:00000483:0000A046" the colons are at 4 and 13, so the vendor is the 8 characters
    // from 5. A third colon would fall into the product field and fail there.
    if (!ParseHexField(line.substr(0, first), id.bus) ||
        !ParseHexField(line.substr(first + 1, second - first - 1), id.vendor) ||
        !ParseHexField(line.substr(second + 1), id.product)) {
        return std::nullopt;
    }
    return id;
}

std::optional<UsbIds> UsbIdsOf(const HidId& id) {
    // hidraw gives 32 bits each; USB numbers are 16, so a wider one is no
    // USB device's, and never a Corvale's.
    if (id.vendor > 0xFFFF || id.product > 0xFFFF) {
        return std::nullopt;
    }
    return UsbIds{static_cast<std::uint16_t>(id.vendor), static_cast<std::uint16_t>(id.product)};
}

SysfsEnumerator::SysfsEnumerator(std::filesystem::path sysfsRoot, std::filesystem::path devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

Enumeration
SysfsEnumerator::ForEachInterface(const std::function<bool(const HidInterface&)>& visit) {
    const std::filesystem::path classDir = sysfsRoot_ / "class" / "hidraw";
    std::error_code error;
    // exists() returns false both for an absent directory and for a query that failed; only the
    // second sets `error`.
    if (!std::filesystem::exists(classDir, error)) {
        // No hidraw driver loaded means no HID interface to offer.
        if (error) {
            return Unexpected{EnumerationFailure::SystemFailed()};
        }
        return {};
    }

    // The number leads each pair so that sorting puts hidraw2 before hidraw10, which plain name
    // order would reverse.
    std::vector<std::pair<unsigned, std::string>> nodes;
    for (std::filesystem::directory_iterator entry(classDir, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (const std::optional<unsigned> number = HidrawNumber(name)) {
            nodes.emplace_back(*number, name);
        }
    }
    if (error) {
        return Unexpected{EnumerationFailure::SystemFailed()};
    }
    // Directory order is arbitrary; hidraw numbers follow the order in which
    // the devices appeared.
    std::sort(nodes.begin(), nodes.end());

    for (const auto& [number, name] : nodes) {
        HidInterface candidate;
        candidate.path = (devRoot_ / name).string();
        // A node that vanished or has no readable HID_ID cannot match, but the
        // search goes on past it.
        if (const auto uevent = ReadSmallFile(classDir / name / "device" / "uevent")) {
            if (const auto id = ParseUeventHidId(*uevent)) {
                candidate.ids = UsbIdsOf(*id);
            }
            if (const auto serial = ParseUeventValue(*uevent, kHidUniqKey)) {
                // Copied, because the view points into `uevent`, which is gone before the visitor
                // runs.
                candidate.serial = std::string(*serial);
            }
        }
        if (!visit(candidate)) {
            break;
        }
    }
    return {};
}

} // namespace corvale::hidraw
