// SPDX-License-Identifier: MIT
// The device link over Windows HID handles.
//
// Both handles are opened for overlapped I/O so that every write and read
// can be bounded by the link's timeout: a request still pending then is
// cancelled (CancelIoEx) and waited for (GetOverlappedResult) before its
// buffer goes away. ReadFile on a HID handle gives InputReportByteLength
// bytes, report ID included; WriteFile takes exactly OutputReportByteLength.
#pragma once

#include "base/windows/Win32.h"
#include "device/HidDevice.h"

namespace corvale::winhid {

class WinHidLink final : public HidLink {
public:
    WinHidLink();

    OpenResult Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override;

    // Takes over two handles opened for overlapped I/O, closing what the
    // link held: for links over something other than a HID path.
    void Adopt(win32::UniqueHandle write, win32::UniqueHandle read);

    LinkResult WriteReport(const Report& report) override;
    LinkResult ReadReport(Report& report) override;
    std::size_t DropQueuedAnswers() override;

    enum class Direction { Write, Read };

private:
    LinkResult Exchange(HANDLE handle, HANDLE event, Direction direction, Report& buffer,
                        std::chrono::milliseconds timeout);

    // WriteHandle and ReadHandle: one handle for each direction.
    win32::UniqueHandle write_;
    win32::UniqueHandle read_;
    win32::UniqueHandle writeEvent_;
    win32::UniqueHandle readEvent_;
};

} // namespace corvale::winhid
