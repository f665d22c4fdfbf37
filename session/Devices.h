// SPDX-License-Identifier: MIT
// Which Corvale a command talks to, and how it is opened. The user names
// one by its path or its serial number, or none: then the first present is
// taken, and corvale-flash says so when there are several, since a wrong
// board flashed is a board lost (the window has always taken the first
// without a word, and the page lets its user pick one from its list).
// Every front end opens its device here, so that all of them find, refuse
// and explain alike; each shows the outcome in its own way.
#pragma once

#include "base/Expected.h"
#include "device/HidDevice.h"
#include "session/BusWatch.h"
#include "session/Explain.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corvale {

// Said when the system could not list its HID devices.
inline constexpr const char* kTextCannotList = "the system could not list its HID devices";

struct DeviceChoice {
    std::string path;   // empty: any path
    std::string serial; // empty: any serial number
};

// What a front end offers its user when no device is found: the words for
// a plain "not found", and how to see what is present when a path or a
// serial number was named and matched nothing. Access is the system's
// advice for a device this user may not open.
struct DeviceAdvice {
    Explanation notFound;
    std::string seeWhatIsPresent;
    std::string accessDenied;
    // Paths are the user's own words (corvale-flash's --device); a front
    // end that picks them from its own list (the page) tells a path that
    // has gone as a plain "not found".
    bool pathsAreTyped = true;
};

// A device opened on a link, or why not.
struct DeviceOpening {
    Discovery discovery;     // the path the link is open on, or why not
    std::size_t present = 0; // when none was named and several were there: how many; else 0
    Explanation explanation; // why it is not open and what to try; empty when it is
};

// The Corvale interfaces present that `choice` admits, in enumeration order.
Expected<std::vector<HidInterface>, EnumerationFailure> MatchingDevices(HidEnumerator& enumerator,
                                                                        const DeviceChoice& choice);

// MatchingDevices, looked at again whenever `bus` says the devices may
// have changed, until one is there or `wait` has gone by (a listing that
// fails as a board re-enumerates counts as empty until then). `waiting`
// hears how long is left, every 100 ms or so after the first look; the
// wait ends early once `keepGoing` (when given) says no.
Expected<std::vector<HidInterface>, EnumerationFailure>
AwaitDevices(BusWatch& bus, const DeviceChoice& choice, std::chrono::milliseconds wait,
             const std::function<void(std::chrono::seconds left)>& waiting,
             const std::function<bool()>& keepGoing = {});

// Opens `link` on the device `choice` names (a serial number picks its
// path), or on the first Corvale present as FindDevice does. `countPresent`
// asks how many there are when none was named.
DeviceOpening OpenDevice(HidEnumerator& enumerator, HidLink& link, const DeviceChoice& choice,
                         const DeviceAdvice& advice, bool countPresent = false);

// Why nothing that `choice` admits is present, and what to try: a mistyped
// path or serial number is told apart from an unplugged board.
Explanation ExplainNotFound(HidEnumerator& enumerator, const DeviceChoice& choice,
                            const DeviceAdvice& advice);

// The window's one dialog of a discovery: the system had no memory for a
// hardware-ID list.
bool TellsAllocationFailure(const Discovery& discovery);

// The serial numbers of the Corvales present, to tell a mistyped serial
// number from an unplugged board: "A1, B2"; empty when none has one.
std::string PresentSerials(HidEnumerator& enumerator);

// Said when none was named and `present` Corvales are there (more than one):
// "3 Corvale devices present; this is the first, /dev/hidraw0".
std::string FirstOfSeveralNotice(const std::string& path, std::size_t present);

} // namespace corvale
