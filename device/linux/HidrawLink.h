// SPDX-License-Identifier: MIT
// The device link over Linux hidraw nodes.
//
// Writes go out as kReportSize bytes, report-ID byte first; hidraw strips the
// 0 before the report reaches the device. Reads of a device without numbered
// reports give the 64 payload bytes alone, so the link puts the 0 back at
// byte 0. Every wait is a poll() bounded by the link's timeout.
#pragma once

#include "base/UniqueFd.h"
#include "device/HidDevice.h"

#include <chrono>

namespace corvale::hidraw {

// How long a write that the bus failed waits for its device's hang-up
// before it takes the failure for the bus's own: a board pulled out in the
// middle of a write fails it with EPROTO (the bus's word) before hidraw
// hears of the removal, which a hub may tell a quarter of a second later.
inline constexpr std::chrono::milliseconds kPullSettles{500};

// Why a write failed with `error`: Gone when the device was removed (said
// at once, or, for a failure of the bus, by `readFd`'s hang-up within
// `settles`, `hook` called between slices of that wait), else SystemError.
LinkFailure FailureOfWrite(int error, int readFd, std::chrono::milliseconds settles,
                           const DeviceLink::WaitHook& hook = {});

class HidrawLink final : public HidLink {
public:
    OpenResult Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override { return write_.valid() && read_.valid(); }

    // Takes over two descriptors that are already open, closing what the
    // link held: for links over something other than a hidraw path.
    void Adopt(UniqueFd write, UniqueFd read);

    LinkResult WriteReport(const Report& report) override;
    LinkResult ReadReport(Report& report) override;
    std::size_t DropQueuedAnswers() override;

private:
    UniqueFd write_;
    UniqueFd read_;
};

} // namespace corvale::hidraw
