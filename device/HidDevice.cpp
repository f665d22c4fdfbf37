#include "device/HidDevice.h"

#include <algorithm>
#include <cctype>

namespace corvale {

namespace {

std::string Lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsCorvaleInterface(const HidInterface& candidate) {
    return !candidate.hardwareIds.empty() && IsCorvaleHardwareId(candidate.hardwareIds.front());
}

} // namespace

bool IsCorvaleHardwareId(std::string_view firstHardwareId) {
    static const std::string pattern = Lowered(kHidHwidPattern);
    return Lowered(firstHardwareId).find(pattern) != std::string::npos;
}

DiscoveryResult FindDevice(HidEnumerator& enumerator, HidLink& link, std::string_view wantedPath) {
    DiscoveryResult result;
    bool matched = false;
    const EnumerationStatus status =
        enumerator.ForEachInterface([&](const HidInterface& candidate) {
            if (!IsCorvaleInterface(candidate) ||
                (!wantedPath.empty() && candidate.path != wantedPath)) {
                return true;
            }
            // The first match wins; the search never looks past it.
            matched = true;
            result.path = candidate.path;
            return false;
        });

    if (!matched) {
        switch (status) {
        case EnumerationStatus::Complete:
            result.outcome = DiscoveryResult::Outcome::NotFound;
            break;
        case EnumerationStatus::Failed:
            result.outcome = DiscoveryResult::Outcome::EnumerationFailed;
            break;
        case EnumerationStatus::HardwareIdAllocationFailed:
            result.outcome = DiscoveryResult::Outcome::HardwareIdAllocationFailed;
            break;
        case EnumerationStatus::DetailAllocationFailed:
            result.outcome = DiscoveryResult::Outcome::DetailAllocationFailed;
            break;
        }
        return result;
    }

    if (!link.Open(result.path, result.openError)) {
        result.outcome = DiscoveryResult::Outcome::OpenFailed;
        return result;
    }
    result.outcome = DiscoveryResult::Outcome::Found;
    return result;
}

std::optional<HidInterface> FindInterface(HidEnumerator& enumerator, std::string_view path) {
    std::optional<HidInterface> found;
    enumerator.ForEachInterface([&](const HidInterface& candidate) {
        if (candidate.path == path) {
            found = candidate;
            return false;
        }
        return true;
    });
    return found;
}

std::vector<HidInterface> ListCorvaleDevices(HidEnumerator& enumerator, EnumerationStatus& status) {
    std::vector<HidInterface> devices;
    status = enumerator.ForEachInterface([&](const HidInterface& candidate) {
        if (IsCorvaleInterface(candidate)) {
            devices.push_back(candidate);
        }
        return true;
    });
    return devices;
}

} // namespace corvale
