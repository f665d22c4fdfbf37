// SPDX-License-Identifier: MIT
// DeviceLink: the one path by which reports reach a Corvale device and its
// answers come back. Backends (hidraw, Windows HID, the virtual device) fill
// it in; the protocol code above it never sees a handle or an errno.
//
// Contract, for every backend:
//
//  * WriteReport sends one whole Report, report-ID byte first (always 0 for
//    this device). It succeeds only when the system took all kReportSize
//    bytes; otherwise it tells why not (a part that went out is
//    ShortTransfer).
//
//  * ReadReport waits for the next input report and stores it in `report`.
//    Where the system hands over input reports without their report-ID byte
//    (Linux hidraw on unnumbered reports), the backend puts the 0 back at byte
//    0, so a whole answer is kReportSize bytes. It succeeds only for a whole
//    answer; a shorter or longer one is ShortTransfer, never cut or padded
//    to look whole.
//
//  * Neither call waits longer than Timeout() (5 s unless changed per link: a
//    flash erase makes some answers slow). No call ever blocks forever, even
//    on a device that has gone silent or was unplugged.
//
//  * DropQueuedAnswers discards every input report already waiting, without
//    waiting for more, and tells how many it discarded. HID drivers queue
//    input reports, so an answer left over from an earlier request (or one
//    the device sent twice) would otherwise be read as the answer to the
//    next request; and since an answer carries no page number, the count is
//    the only sign that one came twice.
//
//  * Pause lets `duration` go by with the link open, so that whatever the
//    device sends meanwhile is queued (a browser delivers input reports only
//    while the program waits). It calls the wait hook as a wait does.
//
//  * While a call waits for the device, the link calls its wait hook (if one
//    is set) at least every kWaitHookInterval, so that the thread that waits
//    can do other work meanwhile: a window keeps painting and answering the
//    system during a 5 s timeout. A wait that ends sooner calls no hook. The
//    hook must return quickly and must not use the link.
//
// A link is used from one thread at a time.
#pragma once

#include "base/Expected.h"
#include "protocol/Report.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace corvale {

// Why a report did not move whole.
enum class LinkFailure {
    Timeout,       // nothing moved within Timeout()
    Gone,          // the device is no longer there
    ShortTransfer, // part of a report moved
    NotOpen,       // the link holds no open device
    SystemError,   // any other failure the system reported
};

// What happened to one report: moved whole, or why not.
using LinkResult = Expected<void, LinkFailure>;

class DeviceLink {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
    static constexpr std::chrono::milliseconds kWaitHookInterval{20};
    using WaitHook = std::function<void()>;

    DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    virtual ~DeviceLink() = default;

    virtual LinkResult WriteReport(const Report& report) = 0;
    virtual LinkResult ReadReport(Report& report) = 0;
    virtual std::size_t DropQueuedAnswers() = 0;
    // Sleeps in slices with the wait hook between them: enough wherever the
    // system queues input reports on its own.
    virtual void Pause(std::chrono::microseconds duration);

    // The clock a transfer times the device's answers by: the steady clock,
    // or a test's own, whose device answers on a schedule without sleeping.
    virtual std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::now();
    }

    std::chrono::milliseconds Timeout() const { return timeout_; }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    void SetWaitHook(WaitHook hook) { waitHook_ = std::move(hook); }
    const WaitHook& GetWaitHook() const { return waitHook_; }

private:
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    WaitHook waitHook_;
};

// For backends: the longest single wait to make now on the way to `deadline`
// (never negative). After it, if the deadline has not come, a backend calls
// the hook (when there is one) and waits again.
std::chrono::milliseconds NextWaitSlice(std::chrono::steady_clock::time_point deadline,
                                        const DeviceLink::WaitHook& hook);

// For backends, the one way to wait on the system: `waitOnce(slice)` waits
// at most `slice` for what the backend waits on and says whether that wait
// is over (it came, or failed for good); between slices the link's hook is
// called. True when `waitOnce` ended it, false when the deadline passed.
bool WaitInSlices(std::chrono::steady_clock::time_point deadline, const DeviceLink::WaitHook& hook,
                  const std::function<bool(std::chrono::milliseconds)>& waitOnce);

// For waits that sleep rather than wait on the system: lets time pass until
// `deadline` by `sleep` (which sleeps at most what it is given and says
// whether to go on), calling `hook` once a whole kWaitHookInterval has gone
// by, never sooner, however a sleep rounds. False when `sleep` ended it.
bool SleepUntil(std::chrono::steady_clock::time_point deadline, const DeviceLink::WaitHook& hook,
                const std::function<bool(std::chrono::steady_clock::duration)>& sleep);

} // namespace corvale
