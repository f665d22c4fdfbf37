// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"

#include <cstdio>

namespace corvale {

// Picks Corvale boards out of the system's HID interfaces. The searches pass ForEachInterface a
// callback that returns true to go on and false to stop, and keep what it found in a local.
// FindDevice also opens its match on the caller's link; the other searches only report.
std::string UsbIdText(UsbIds ids) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(ids.vendor),
                  static_cast<unsigned>(ids.product));
    return text;
}

DiscoveryFailure FailureOfListing(const EnumerationFailure& failure) {
    switch (failure.kind) {
    case EnumerationFailure::Kind::Failed:
        break;
    case EnumerationFailure::Kind::AllocationFailed:
        return DiscoveryFailure{
            DiscoveryFailure::Kind::AllocationFailed, {}, {}, failure.allocation};
    }
    return DiscoveryFailure{DiscoveryFailure::Kind::EnumerationFailed, {}, {}};
}

bool IsCorvale(const HidInterface& candidate) {
    return candidate.ids == kCorvaleIds;
}

// An empty wantedPath accepts the first Corvale; otherwise the path must match as well, so another
// maker's device is not opened even when named.
Discovery FindDevice(HidEnumerator& enumerator, HidLink& link, std::string_view wantedPath) {
    std::optional<std::string> matched;
    const Enumeration listed = enumerator.ForEachInterface([&](const HidInterface& candidate) {
        if (!IsCorvale(candidate) || (!wantedPath.empty() && candidate.path != wantedPath)) {
            return true;
        }
        // The first match wins; the search never looks past it.
        matched = candidate.path;
        return false;
    });

    // A listing that worked but matched nothing gives the default failure; one that failed gives
    // its own reason.
    if (!matched) {
        return Unexpected{listed ? DiscoveryFailure{} : FailureOfListing(listed.error())};
    }
    if (const OpenResult opened = link.Open(*matched); !opened) {
        return Unexpected{
            DiscoveryFailure{DiscoveryFailure::Kind::OpenFailed, *matched, opened.error()}};
    }
    return *matched;
}

// Compares the path alone, without asking whether the interface is a Corvale.
std::optional<HidInterface> FindInterface(HidEnumerator& enumerator, std::string_view path) {
    std::optional<HidInterface> found;
    // A failed listing finds nothing, which is all a caller asks here.
    (void)enumerator.ForEachInterface([&](const HidInterface& candidate) {
        if (candidate.path == path) {
            found = candidate;
            return false;
        }
        return true;
    });
    return found;
}

Expected<std::vector<HidInterface>, EnumerationFailure>
ListCorvaleDevices(HidEnumerator& enumerator) {
    std::vector<HidInterface> devices;
    const Enumeration listed = enumerator.ForEachInterface([&](const HidInterface& candidate) {
        if (IsCorvale(candidate)) {
            devices.push_back(candidate);
        }
        return true;
    });
    // Boards gathered before a failure are dropped, so a partial list is not taken for a full one.
    if (!listed) {
        return Unexpected{listed.error()};
    }
    return devices;
}

} // namespace corvale
