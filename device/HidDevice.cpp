// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"

#include "base/Text.h"

namespace corvale {

namespace {

bool IsCorvaleInterface(const HidInterface& candidate) {
    return !candidate.hardwareIds.empty() && IsCorvaleHardwareId(candidate.hardwareIds.front());
}

DiscoveryFailure::Kind KindOf(EnumerationFailure failure) {
    switch (failure) {
    case EnumerationFailure::Failed:
        break;
    case EnumerationFailure::HardwareIdAllocationFailed:
        return DiscoveryFailure::Kind::HardwareIdAllocationFailed;
    case EnumerationFailure::DetailAllocationFailed:
        return DiscoveryFailure::Kind::DetailAllocationFailed;
    }
    return DiscoveryFailure::Kind::EnumerationFailed;
}

} // namespace

bool IsCorvaleHardwareId(std::string_view firstHardwareId) {
    return ContainsIgnoringCase(firstHardwareId, kHidHwidPattern);
}

Discovery FindDevice(HidEnumerator& enumerator, HidLink& link, std::string_view wantedPath) {
    std::optional<std::string> matched;
    const Enumeration listed = enumerator.ForEachInterface([&](const HidInterface& candidate) {
        if (!IsCorvaleInterface(candidate) ||
            (!wantedPath.empty() && candidate.path != wantedPath)) {
            return true;
        }
        // The first match wins; the search never looks past it.
        matched = candidate.path;
        return false;
    });

    if (!matched) {
        return Unexpected{DiscoveryFailure{
            listed ? DiscoveryFailure::Kind::NotFound : KindOf(listed.error()), {}, {}}};
    }
    if (const OpenResult opened = link.Open(*matched); !opened) {
        return Unexpected{
            DiscoveryFailure{DiscoveryFailure::Kind::OpenFailed, *matched, opened.error()}};
    }
    return *matched;
}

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
        if (IsCorvaleInterface(candidate)) {
            devices.push_back(candidate);
        }
        return true;
    });
    if (!listed) {
        return Unexpected{listed.error()};
    }
    return devices;
}

} // namespace corvale
