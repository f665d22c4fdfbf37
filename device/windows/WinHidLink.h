// The device link over Windows HID handles.
//
// Both handles are opened for overlapped I/O so that every write and read
// can be bounded by the link's timeout: a request still pending then is
// cancelled (CancelIoEx) and waited for (GetOverlappedResult) before its
// buffer goes away. ReadFile on a HID handle gives InputReportByteLength
// bytes, report ID included; WriteFile takes exactly OutputReportByteLength.
#pragma once

#include "device/HidDevice.h"

namespace corvale::winhid {

class WinHidLink final : public HidLink {
public:
    WinHidLink();
    ~WinHidLink() override;

    bool Open(const std::string& path, OpenError& error) override;
    void Close() override;
    bool IsOpen() const override;

    // Takes ownership of two handles opened for overlapped I/O, closing what
    // the link held: for links over something other than a HID path.
    void Adopt(void* writeHandle, void* readHandle);

    std::size_t WriteReport(const Report& report) override;
    std::size_t ReadReport(Report& report) override;
    void DropQueuedAnswers() override;

    enum class Direction { Write, Read };

private:
    std::size_t Exchange(void* handle, void* event, Direction direction, Report& buffer,
                         std::chrono::milliseconds timeout);

    void* write_;
    void* read_;
    void* writeEvent_;
    void* readEvent_;
};

} // namespace corvale::winhid
