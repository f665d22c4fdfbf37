// SPDX-License-Identifier: MIT
#include "device/windows/WinHidLink.h"

#include "base/UniqueResource.h"

#include <algorithm>

// clang-format off
#include <windows.h>
extern "C" {
// MinGW's hidsdi.h declares the hid.dll functions without C linkage.
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

namespace corvale::winhid {

namespace {

using Direction = WinHidLink::Direction;

LinkFailure FailureOf(DWORD error) {
    switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_BROKEN_PIPE: // a pipe standing in for a device
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA: // writing to a pipe whose server has gone
    // On an open HID handle, Wine's hidclass fails the pending request with
    // this when the device is removed.
    case ERROR_ACCESS_DENIED:
        return LinkFailure::Gone;
    default:
        return LinkFailure::SystemError;
    }
}

LinkFailure ReadFailureOf(DWORD error) {
    // A report longer than ours is not this device's answer: it counts as
    // nothing read, whether the system says so at once or on completion.
    return error == ERROR_MORE_DATA ? LinkFailure::ShortTransfer : FailureOf(error);
}

OpenFailure OpenFailureOf(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenFailure::AccessDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
        return OpenFailure::NotFound;
    default:
        return OpenFailure::Other;
    }
}

// The report descriptor as hid.dll parsed it, freed once by its owner.
struct PreparsedTraits {
    using Handle = PHIDP_PREPARSED_DATA;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle data) noexcept { return data != nullptr; }
    static void Close(Handle data) noexcept { HidD_FreePreparsedData(data); }
};

// What keeps the interface behind `handle` from carrying this program's
// reports, by the lengths the system gives (report ID included); empty when
// nothing does. A handle that is no HID handle has nothing to check here.

std::string ReportShapeProblem(HANDLE handle) {
    PHIDP_PREPARSED_DATA parsed = nullptr;
    if (!HidD_GetPreparsedData(handle, &parsed)) {
        return {};
    }
    const UniqueResource<PreparsedTraits> preparsed{parsed};
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed.get(), &caps);
    if (status != HIDP_STATUS_SUCCESS) {
        return "the system could not give its report lengths";
    }
    if (caps.InputReportByteLength != kReportSize || caps.OutputReportByteLength != kReportSize) {
        return "its reports are " + std::to_string(caps.InputReportByteLength) + " bytes in and " +
               std::to_string(caps.OutputReportByteLength) + " bytes out, not " +
               std::to_string(kReportSize);
    }
    return {};
}

enum class Completion { Done, TimedOut, Failed };

// Issues one overlapped read or write on `handle` and waits for it at most
// `timeoutMs`. On a timeout the request is cancelled and then waited for, so
// that `buffer` is no longer in use when this returns.
Completion Request(HANDLE handle, HANDLE event, Direction direction, Report& buffer,
                   std::chrono::milliseconds timeout, const DeviceLink::WaitHook& hook,
                   DWORD& moved, DWORD& error) {
    moved = 0;
    error = ERROR_SUCCESS;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    // Manual-reset: each request starts with its event cleared.
    ResetEvent(event);
    const DWORD size = static_cast<DWORD>(buffer.size());
    const BOOL started = direction == Direction::Write
                             ? WriteFile(handle, buffer.data(), size, nullptr, &overlapped)
                             : ReadFile(handle, buffer.data(), size, nullptr, &overlapped);
    if (!started) {
        error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return Completion::Failed;
        }
    }
    // A long wait is cut into slices with the wait hook between them, so the
    // thread (a window's) never goes unresponsive for the whole timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    DWORD waited = WAIT_TIMEOUT;
    WaitInSlices(deadline, hook, [&](std::chrono::milliseconds slice) {
        waited = WaitForSingleObject(event, static_cast<DWORD>(slice.count()));
        return waited != WAIT_TIMEOUT;
    });
    if (waited != WAIT_OBJECT_0) {
        CancelIoEx(handle, &overlapped);
        // The request may have completed in the meantime; then it counts.
        if (GetOverlappedResult(handle, &overlapped, &moved, TRUE)) {
            return Completion::Done;
        }
        error = GetLastError();
        return error == ERROR_OPERATION_ABORTED ? Completion::TimedOut : Completion::Failed;
    }
    if (!GetOverlappedResult(handle, &overlapped, &moved, FALSE)) {
        error = GetLastError();
        return Completion::Failed;
    }
    return Completion::Done;
}

} // namespace

WinHidLink::WinHidLink()
    // Manual-reset: GetOverlappedResult and the wait must both see the
    // completion; each request resets its event when it starts.
    : writeEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      readEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

bool WinHidLink::IsOpen() const {
    return write_.valid() && read_.valid();
}

namespace {

// One handle to `path` for overlapped I/O in one direction, or why not. An
// open is judged by its handle: GetLastError may hold anything after a call
// that succeeded.
Expected<win32::UniqueHandle, OpenError> OpenOverlapped(const std::string& path, DWORD access) {
    win32::UniqueHandle handle{CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)};
    if (!handle) {
        const DWORD code = GetLastError();
        return Unexpected{OpenError{OpenFailureOf(code), win32::SystemMessage(code)}};
    }
    return handle;
}

} // namespace

OpenResult WinHidLink::Open(const std::string& path) {
    Close();
    auto write = OpenOverlapped(path, GENERIC_WRITE);
    if (!write) {
        return Unexpected{write.error()};
    }
    if (const std::string problem = ReportShapeProblem(write->get()); !problem.empty()) {
        return Unexpected{OpenError{OpenFailure::Other, problem}};
    }
    auto read = OpenOverlapped(path, GENERIC_READ);
    if (!read) {
        return Unexpected{read.error()};
    }
    Adopt(std::move(*write), std::move(*read));
    return {};
}

void WinHidLink::Adopt(win32::UniqueHandle write, win32::UniqueHandle read) {
    write_ = std::move(write);
    read_ = std::move(read);
}

void WinHidLink::Close() {
    write_.reset();
    read_.reset();
}

LinkResult WinHidLink::WriteReport(const Report& report) {
    Report buffer = report; // stays put until the request is over
    return Exchange(write_.get(), writeEvent_.get(), Direction::Write, buffer, Timeout());
}

LinkResult WinHidLink::ReadReport(Report& report) {
    Report buffer{};
    const LinkResult read =
        Exchange(read_.get(), readEvent_.get(), Direction::Read, buffer, Timeout());
    if (read) {
        report = buffer;
    }
    return read;
}

LinkResult WinHidLink::Exchange(HANDLE handle, HANDLE event, Direction direction, Report& buffer,
                                std::chrono::milliseconds timeout) {
    if (!IsOpen() || event == nullptr) {
        return Unexpected{LinkFailure::NotOpen};
    }
    DWORD moved = 0;
    DWORD error = ERROR_SUCCESS;
    switch (Request(handle, event, direction, buffer, timeout, GetWaitHook(), moved, error)) {
    case Completion::Done:
        if (moved != kReportSize) {
            return Unexpected{LinkFailure::ShortTransfer};
        }
        return {};
    case Completion::TimedOut:
        return Unexpected{LinkFailure::Timeout};
    case Completion::Failed:
        break;
    }
    return Unexpected{direction == Direction::Read ? ReadFailureOf(error) : FailureOf(error)};
}

std::size_t WinHidLink::DropQueuedAnswers() {
    if (!IsOpen() || !readEvent_) {
        return 0;
    }
    // Read what is waiting without waiting for more, rather than flush the
    // driver's queue (HidD_FlushQueue): how many were waiting is the only
    // sign of an answer sent twice. The cap guards against a flooding peer.
    std::size_t dropped = 0;
    while (dropped < 4096) {
        Report discard{};
        DWORD received = 0;
        DWORD error = ERROR_SUCCESS;
        // A longer message than a report still counts as one dropped.
        if (Request(read_.get(), readEvent_.get(), Direction::Read, discard,
                    std::chrono::milliseconds{0}, nullptr, received, error) != Completion::Done &&
            error != ERROR_MORE_DATA) {
            break;
        }
        ++dropped;
    }
    return dropped;
}

} // namespace corvale::winhid
