// SPDX-License-Identifier: MIT
#include "session/Devices.h"

#include <algorithm>

namespace corvale {

namespace {

// Keeps the devices that match each non-empty field of the choice; an empty field filters nothing,
// so an empty choice passes the whole list through. The order of the listing is kept, which
// OpenDevice relies on when it takes the front one. MatchingDevices filters a single listing this
// way, AwaitDevices each listing of its view.
std::vector<HidInterface> Admitted(std::vector<HidInterface> devices, const DeviceChoice& choice) {
    std::erase_if(devices, [&](const HidInterface& device) {
        return (!choice.path.empty() && device.path != choice.path) ||
               (!choice.serial.empty() && device.serial != choice.serial);
    });
    return devices;
}

} // namespace

Expected<std::vector<HidInterface>, EnumerationFailure>
MatchingDevices(HidEnumerator& enumerator, const DeviceChoice& choice) {
    auto devices = ListCorvaleDevices(enumerator);
    if (devices) {
        *devices = Admitted(std::move(*devices), choice);
    }
    return devices;
}

Expected<std::vector<HidInterface>, EnumerationFailure>
AwaitDevices(BusWatch& bus, const DeviceChoice& choice, std::chrono::milliseconds wait,
             const std::function<void(std::chrono::seconds left)>& waiting,
             const std::function<bool()>& keepGoing) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    BusWatch::View view{bus};
    for (;;) {
        auto devices = view.List();
        if (devices) {
            *devices = Admitted(std::move(*devices), choice);
        }
        // The bus is listed before the clock is read, so a wait of 0 ms still looks once. At the
        // deadline the last listing is returned as it is, empty or failed.
        if ((devices && !devices->empty()) || std::chrono::steady_clock::now() >= deadline) {
            return devices;
        }
        const bool changed = view.WaitForChangeUntil(deadline, [&] {
            // Asked before the countdown is told, so that nothing more is told once the user has
            // stopped.
            if (keepGoing && !keepGoing()) {
                return false;
            }
            if (waiting) {
                // Rounded up: 4200 ms left is told as 5 s, and the last second as 1 s rather than
                // 0.
                waiting(std::chrono::ceil<std::chrono::seconds>(deadline -
                                                                std::chrono::steady_clock::now()));
            }
            return true;
        });
        // False means a passed deadline or a stop, and only asking again tells them apart.
        // keepGoing must therefore go on saying no once it has, or the loop takes the stop for the
        // deadline and lists again.
        if (!changed && keepGoing && !keepGoing()) {
            return devices;
        }
        // Else a change, or the deadline: one look more.
    }
}

// The most exact reason wins: a typed path first, then the serial number, then the front end's own
// words. A path that was not typed skips the first case, so with no serial number named it ends as
// advice.notFound.
Explanation ExplainNotFound(HidEnumerator& enumerator, const DeviceChoice& choice,
                            const DeviceAdvice& advice) {
    if (!choice.path.empty() && advice.pathsAreTyped) {
        const std::optional<HidInterface> other = FindInterface(enumerator, choice.path);
        if (other && IsCorvale(*other)) {
            // Not the one asked for, or one that came while it was looked for.
            return {choice.path + (choice.serial.empty()
                                       ? ": the Corvale there came or went while it was looked for"
                                       : " has another serial number than " + choice.serial),
                    advice.seeWhatIsPresent};
        }
        // A mistyped path must not look like an unplugged board.
        return {choice.path + (!other ? ": no such HID device"
                                      : " is not a Corvale device" +
                                            (other->ids ? " (USB " + UsbIdText(*other->ids) + ")"
                                                        : std::string())),
                advice.seeWhatIsPresent};
    }
    if (!choice.serial.empty()) {
        // A typo in a serial number is told apart from an unplugged board.
        const std::string serials = PresentSerials(enumerator);
        // PresentSerials is empty both when no board has a serial number and when the listing
        // failed; either way the plain hint is given instead of an empty list.
        return {"no Corvale device with serial number " + choice.serial,
                serials.empty() ? advice.notFound.hint
                                : "the serial numbers present are " + serials};
    }
    return advice.notFound;
}

// A serial number is turned into a path first, because FindDevice is given a path alone. When path
// and serial number are both named, one device must match both.
DeviceOpening OpenDevice(HidEnumerator& enumerator, HidLink& link, const DeviceChoice& choice,
                         const DeviceAdvice& advice, bool countPresent) {
    // Begins as a failure, so the return for no match below still reports a link that is not open.
    DeviceOpening opening{Unexpected{DiscoveryFailure{}}, 0, {}};
    std::string wanted = choice.path;
    if (!choice.serial.empty()) {
        const auto devices = MatchingDevices(enumerator, choice);
        if (!devices) {
            // Which allocation failed is carried over with the kind, since TellsAllocationFailure
            // looks at both; the explanation is the same for either kind.
            const bool memory = devices.error().kind == EnumerationFailure::Kind::AllocationFailed;
            opening.discovery =
                Unexpected{DiscoveryFailure{memory ? DiscoveryFailure::Kind::AllocationFailed
                                                   : DiscoveryFailure::Kind::EnumerationFailed,
                                            {},
                                            {},
                                            devices.error().allocation}};
            opening.explanation = {kTextCannotList, {}};
            return opening;
        }
        if (devices->empty()) {
            opening.explanation = ExplainNotFound(enumerator, choice, advice);
            return opening;
        }
        // Boards sharing a serial number are not told apart here: the first in the listing is
        // opened.
        wanted = devices->front().path;
    }

    opening.discovery = FindDevice(enumerator, link, wanted);
    if (opening.discovery) {
        // Counted only once the link is open, and a failed listing leaves the opening a success.
        // One board or a failed count gives 0, three boards give 3.
        if (countPresent && choice.path.empty() && choice.serial.empty()) {
            const auto present = ListCorvaleDevices(enumerator);
            opening.present = present && present->size() > 1 ? present->size() : 0;
        }
        return opening;
    }
    const DiscoveryFailure& failure = opening.discovery.error();
    switch (failure.kind) {
    case DiscoveryFailure::Kind::NotFound:
        opening.explanation = ExplainNotFound(enumerator, choice, advice);
        break;
    case DiscoveryFailure::Kind::OpenFailed:
        opening.explanation = ExplainOpenFailure(failure, advice.accessDenied);
        break;
    case DiscoveryFailure::Kind::EnumerationFailed:
    case DiscoveryFailure::Kind::AllocationFailed:
        opening.explanation = {kTextCannotList, {}};
        break;
    }
    return opening;
}

bool TellsAllocationFailure(const Discovery& discovery) {
    return !discovery && discovery.error().kind == DiscoveryFailure::Kind::AllocationFailed &&
           discovery.error().allocation == Allocation::HardwareIdList;
}

std::string PresentSerials(HidEnumerator& enumerator) {
    const auto all = ListCorvaleDevices(enumerator);
    std::string serials;
    if (all) {
        // Boards without a serial number are passed over, and duplicates stay: two boards with A1
        // give "A1, A1".
        for (const HidInterface& device : *all) {
            if (!device.serial.empty()) {
                serials += (serials.empty() ? "" : ", ") + device.serial;
            }
        }
    }
    return serials;
}

std::string FirstOfSeveralNotice(const std::string& path, std::size_t present) {
    return std::to_string(present) + " Corvale devices present; this is the first, " + path;
}

} // namespace corvale
