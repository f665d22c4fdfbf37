// The device link over Linux hidraw nodes.
//
// Writes go out as kReportSize bytes, report-ID byte first; hidraw strips the
// 0 before the report reaches the device. Reads of a device without numbered
// reports give the 64 payload bytes alone, so the link puts the 0 back at
// byte 0 and counts it. Every wait is a poll() bounded by the link's timeout.
#pragma once

#include "device/HidDevice.h"

namespace corvale::hidraw {

class HidrawLink final : public HidLink {
public:
    HidrawLink() = default;
    ~HidrawLink() override;

    bool Open(const std::string& path, OpenError& error) override;
    void Close() override;
    bool IsOpen() const override { return writeFd_ >= 0 && readFd_ >= 0; }

    // Takes ownership of two descriptors that are already open, closing what
    // the link held: for links over something other than a hidraw path.
    void Adopt(int writeFd, int readFd);

    std::size_t WriteReport(const Report& report) override;
    std::size_t ReadReport(Report& report) override;
    void DropQueuedAnswers() override;

private:
    int writeFd_ = -1;
    int readFd_ = -1;
};

} // namespace corvale::hidraw
