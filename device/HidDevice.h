// SPDX-License-Identifier: MIT
// Finding a Corvale device among the present HID interfaces and opening its
// link. The discovery itself (FindDevice) is written once; each platform
// supplies the two things it needs:
//
//  * HidEnumerator: the present HID interfaces in the system's enumeration
//    order, each with its USB vendor and product numbers and device path;
//  * HidLink: a DeviceLink that opens a device path for writing and for
//    reading and then moves reports over those two handles.
#pragma once

#include "base/Expected.h"
#include "protocol/DeviceLink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// A USB device's vendor and product numbers, as every system gives them in
// its own way (a hardware ID, a uevent line, HIDDevice's fields).
struct UsbIds {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const UsbIds&, const UsbIds&) = default;
};

inline constexpr UsbIds kCorvaleIds{0x0483, 0xA046};

// "0483:a046", as lsusb writes them.
std::string UsbIdText(UsbIds ids);

// One present HID interface, with the numbers the system gives for it.
struct HidInterface {
    std::optional<UsbIds> ids; // nullopt when the system gives none: it never matches
    std::string path;
    std::string serial; // empty when the system has none (Windows: read for Corvales only)
};

bool IsCorvale(const HidInterface& candidate);

// What a discovery could not find memory for (only Windows' asks for any).
enum class Allocation {
    HardwareIdList,  // an interface's hardware-ID list
    InterfaceDetail, // an interface's path
};

// Why the present interfaces could not all be visited.
struct EnumerationFailure {
    enum class Kind {
        Failed,           // the system could not enumerate
        AllocationFailed, // no memory for `allocation`
    };
    Kind kind = Kind::Failed;
    Allocation allocation = Allocation::HardwareIdList;

    static constexpr EnumerationFailure SystemFailed() { return {}; }
    static constexpr EnumerationFailure NoMemoryFor(Allocation what) {
        return {Kind::AllocationFailed, what};
    }
};

// Every present interface was visited (or the visitor stopped), or why not.
using Enumeration = Expected<void, EnumerationFailure>;

class HidEnumerator {
public:
    virtual ~HidEnumerator() = default;
    // Calls `visit` for each present HID interface in enumeration order until
    // it returns false.
    virtual Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) = 0;
};

enum class OpenFailure {
    AccessDenied, // the device is there, but this user may not open it
    NotFound,     // the path vanished between enumeration and open
    Other,
};

struct OpenError {
    OpenFailure failure = OpenFailure::Other;
    std::string systemReason; // the system's own words, for diagnostics
};

using OpenResult = Expected<void, OpenError>;

// A DeviceLink over two handles to one HID device path: one opened for
// writing, one for reading. The link owns them: they are closed when the
// link is closed, reopened or destroyed.
class HidLink : public DeviceLink {
public:
    // Closes whatever the link held, then opens `path` for writing and for
    // reading. Either both handles are open afterwards or neither (with the
    // error saying why): a link never pairs a handle of one discovery with a
    // handle of another.
    virtual OpenResult Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

// Why FindDevice left the link closed.
struct DiscoveryFailure {
    enum class Kind {
        NotFound,          // no matching interface (or not the one asked for)
        OpenFailed,        // matched at `path`, but `openError` kept it from opening
        EnumerationFailed, // the system could not list its HID interfaces
        AllocationFailed,  // no memory for `allocation`
    };
    Kind kind = Kind::NotFound;
    std::string path;
    OpenError openError;
    Allocation allocation = Allocation::HardwareIdList; // for AllocationFailed
};

// The path the link is now open on, or why it is not.
using Discovery = Expected<std::string, DiscoveryFailure>;

// A listing that failed, as the discovery that relied on it failed.
DiscoveryFailure FailureOfListing(const EnumerationFailure& failure);

// Looks for the first present interface with Corvale's vendor and product
// numbers (or, when `wantedPath` is not empty, for the matching interface
// with that path) and opens `link` on it. The first match wins;
// the search never looks past it. Says nothing: the caller tells the user.
Discovery FindDevice(HidEnumerator& enumerator, HidLink& link, std::string_view wantedPath = {});

// The present HID interface at `path`, Corvale or not; nullopt when none is.
std::optional<HidInterface> FindInterface(HidEnumerator& enumerator, std::string_view path);

// Every present Corvale interface, in enumeration order.
Expected<std::vector<HidInterface>, EnumerationFailure>
ListCorvaleDevices(HidEnumerator& enumerator);

// Tells when the HID devices present may have changed (a board plugged in,
// pulled out, or restarted), from the system's own device events, so that
// a watcher lists them again then rather than over and over.
class HidChangeMonitor {
public:
    virtual ~HidChangeMonitor() = default;
    // Waits until the devices may have changed since the last call (or the
    // monitor's making), or `timeout` has passed: true if they may have.
    virtual bool WaitForChange(std::chrono::milliseconds timeout) = 0;
};

// A source of HID devices: the system's own, or a simulated one. Links it
// makes may outlive neither the backend nor each other's use of it from
// other threads: each link is used by one thread at a time.
class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual HidEnumerator& Enumerator() = 0;
    virtual std::unique_ptr<HidLink> NewLink() = 0;
    // The system's device events; nullptr where it gives none (a watcher
    // then lists the devices again on a short timer).
    virtual std::unique_ptr<HidChangeMonitor> NewChangeMonitor() { return nullptr; }
};

// A system's backend, declared by its two halves: an enumerator and the
// link it opens, and where the system has device events, the monitor of
// them (its Open gives nullptr when it cannot listen). A system's folder
// gives MakeSystemBackend one of these.
struct NoChangeMonitor {
    static std::unique_ptr<HidChangeMonitor> Open() { return nullptr; }
};
template <class EnumeratorType, class LinkType, class MonitorType = NoChangeMonitor>
class BackendOf final : public HidBackend {
public:
    HidEnumerator& Enumerator() override { return enumerator_; }
    std::unique_ptr<HidLink> NewLink() override { return std::make_unique<LinkType>(); }
    std::unique_ptr<HidChangeMonitor> NewChangeMonitor() override { return MonitorType::Open(); }

private:
    EnumeratorType enumerator_;
};

// The system's own backend (chosen at build time).
std::unique_ptr<HidBackend> MakeSystemBackend();

} // namespace corvale
