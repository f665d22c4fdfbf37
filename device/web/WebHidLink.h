// SPDX-License-Identifier: MIT
// The browser's HID stack (WebHID) as a HidLink. The browser gives no
// handles and no blocking calls: every report moves through a promise, so
// the link lives half in JavaScript (webhid-link.js, which owns the
// HIDDevice objects and queues their input reports) and half here, and each
// wait is a suspension of the engine (Asyncify) while the page keeps running.
//
// A device is named "webhid:N", N being the number the JavaScript half gave
// it when the page learned of it (a grant, getDevices(), a connect event).
#pragma once

#include "device/HidDevice.h"

#include <chrono>
#include <string>

namespace corvale::webhid {

inline constexpr std::string_view kPathPrefix = "webhid:";

class WebHidLink final : public HidLink {
public:
    WebHidLink() = default;
    ~WebHidLink() override;

    OpenResult Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override { return link_ != 0; }

    LinkResult WriteReport(const Report& report) override;
    LinkResult ReadReport(Report& report) override;
    std::size_t DropQueuedAnswers() override;
    // Awaits the browser's event loop, which alone delivers input reports;
    // ends sooner when one arrives. Never blocks: a closed link returns.
    void Pause(std::chrono::microseconds duration) override;

private:
    int link_ = 0; // the JavaScript half's number for this open link; 0: closed
};

// The devices the page knows of, in the order it learned of them.
class WebHidEnumerator final : public HidEnumerator {
public:
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override;
};

} // namespace corvale::webhid
