// DeviceLink: the one path by which reports reach a Corvale device and its
// answers come back. Backends (hidraw, Windows HID, the virtual device) fill
// it in; the protocol code above it never sees a handle or an errno.
//
// Contract, for every backend:
//
//  * WriteReport sends one whole Report, report-ID byte first (always 0 for
//    this device). It returns the number of bytes the system took: kReportSize
//    when the report went out whole, anything less (0 on outright failure,
//    timeout or a missing device) when it did not. Callers judge the write by
//    that count alone.
//
//  * ReadReport waits for the next input report and stores it in `report`.
//    Where the system hands over input reports without their report-ID byte
//    (Linux hidraw on unnumbered reports), the backend puts the 0 back at byte
//    0 and counts it, so a whole answer always counts as kReportSize. Returns
//    the number of bytes stored; 0 on timeout or failure.
//
//  * Neither call waits longer than Timeout() (5 s unless changed per link: a
//    flash erase makes some answers slow). No call ever blocks forever, even
//    on a device that has gone silent or was unplugged.
//
//  * DropQueuedAnswers discards every input report already waiting, without
//    waiting for more. HID drivers queue input reports, so an answer left over
//    from an earlier request (or one the device sent twice) would otherwise be
//    read as the answer to the next request.
//
//  * LastFailure tells why the most recent call moved fewer bytes than asked,
//    for callers that want to explain a failure; the count stays the verdict.
//
//  * While a call waits for the device, the link calls its wait hook (if one
//    is set) at least every kWaitHookInterval, so that the thread that waits
//    can do other work meanwhile: a window keeps painting and answering the
//    system during a 5 s timeout. A wait that ends sooner calls no hook. The
//    hook must return quickly and must not use the link.
//
// A link is used from one thread at a time.
#pragma once

#include "protocol/Report.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace corvale {

enum class LinkFailure {
    None,          // the last call moved the whole report
    Timeout,       // nothing moved within Timeout()
    Gone,          // the device is no longer there
    ShortTransfer, // part of a report moved
    NotOpen,       // the link holds no open device
    SystemError,   // any other failure the system reported
};

class DeviceLink {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
    static constexpr std::chrono::milliseconds kWaitHookInterval{20};
    using WaitHook = std::function<void()>;

    DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    virtual ~DeviceLink() = default;

    virtual std::size_t WriteReport(const Report& report) = 0;
    virtual std::size_t ReadReport(Report& report) = 0;
    virtual void DropQueuedAnswers() = 0;

    std::chrono::milliseconds Timeout() const { return timeout_; }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    LinkFailure LastFailure() const { return lastFailure_; }

    void SetWaitHook(WaitHook hook) { waitHook_ = std::move(hook); }
    const WaitHook& GetWaitHook() const { return waitHook_; }

protected:
    void SetLastFailure(LinkFailure failure) { lastFailure_ = failure; }

private:
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    LinkFailure lastFailure_ = LinkFailure::None;
    WaitHook waitHook_;
};

// For backends: the longest single wait to make now on the way to `deadline`
// (never negative). After it, if the deadline has not come, a backend calls
// the hook (when there is one) and waits again.
std::chrono::milliseconds NextWaitSlice(std::chrono::steady_clock::time_point deadline,
                                        const DeviceLink::WaitHook& hook);

} // namespace corvale
