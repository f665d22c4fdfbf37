// SPDX-License-Identifier: MIT
#include "device/web/WebHidLink.h"

#include <charconv>
#include <chrono>
#include <emscripten.h>

namespace corvale::webhid {

namespace {

// What a call of the JavaScript half (webhid-link.js) ended with.
enum Status : int {
    kOk = 0,
    kWaiting = 1, // the slice ended with nothing yet: wait again, or time out
    kGone = 2,
    kShort = 3,
    kNotOpen = 4,
    kSystemError = 5,
    kRefused = 6, // a write the browser refused, no unplug heard of yet
};

// clang-format off
// The JavaScript half answers in the codes above; it learns them from here,
// so that the two halves never disagree.
EM_JS(void, js_use_status, (int ok, int waiting, int gone, int shortAnswer, int notOpen, int refused), {
    Module.corvaleHid.useStatus({ok: ok, waiting: waiting, gone: gone, short: shortAnswer,
                                 notOpen: notOpen, refused: refused});
});
EM_ASYNC_JS(int, js_open, (int device, int timeoutMs, char* reason, int reasonSize), {
    const opened = await Module.corvaleHid.open(device, timeoutMs);
    stringToUTF8(opened.reason, reason, reasonSize);
    return opened.link;
});
EM_JS(void, js_close, (int link), { Module.corvaleHid.close(link); });
EM_JS(int, js_write_start, (int link, const std::uint8_t* report, int size), {
    return Module.corvaleHid.writeStart(link, HEAPU8.slice(report, report + size));
});
EM_ASYNC_JS(int, js_write_wait, (int link, int sliceMs), {
    return await Module.corvaleHid.writeWait(link, sliceMs);
});
EM_ASYNC_JS(int, js_read, (int link, std::uint8_t* report, int size, int sliceMs), {
    return await Module.corvaleHid.read(link, sliceMs, (bytes) => {
        if (bytes.length !== size) return false;
        HEAPU8.set(bytes, report);
        return true;
    });
});
EM_JS(int, js_drop, (int link), { return Module.corvaleHid.drop(link); });
EM_ASYNC_JS(int, js_pause, (int link, int us), { return await Module.corvaleHid.pause(link, us); });
EM_JS(int, js_device_count, (), { return Module.corvaleHid.deviceCount(); });
// The vendor number (which 0) or product number (which 1) of device
// `index`; -1 when there is no such device.
EM_JS(int, js_device_id, (int index, int which), {
    const ids = Module.corvaleHid.deviceIds(index);
    return ids === null ? -1 : ids[which];
});
EM_JS(int, js_device_field, (int index, int field, char* out, int size), {
    const text = Module.corvaleHid.deviceField(index, field);
    if (text === null) return -1;
    stringToUTF8(text, out, size);
    return lengthBytesUTF8(text);
});
// clang-format on

enum Field : int { kPath = 0, kSerial = 1 };

LinkResult Failed(int status) {
    switch (status) {
    case kWaiting:
        return Unexpected{LinkFailure::Timeout};
    case kGone:
        return Unexpected{LinkFailure::Gone};
    case kShort:
        return Unexpected{LinkFailure::ShortTransfer};
    case kNotOpen:
        return Unexpected{LinkFailure::NotOpen};
    default:
        return Unexpected{LinkFailure::SystemError};
    }
}

// Waits in slices, as the native links do, so that the wait hook runs at
// its interval; `wait` is one slice of the JavaScript half.
template <typename Wait> LinkResult AwaitSlices(const DeviceLink& link, Wait wait) {
    int status = kWaiting;
    const bool over = WaitInSlices(std::chrono::steady_clock::now() + link.Timeout(),
                                   link.GetWaitHook(), [&](std::chrono::milliseconds slice) {
                                       status = wait(static_cast<int>(slice.count()));
                                       return status != kWaiting && status != kRefused;
                                   });
    if (status == kOk) {
        return {};
    }
    // A refusal the browser never explained by an unplug is its own.
    return over ? Failed(status) : Failed(status == kRefused ? kSystemError : kWaiting);
}

std::string Field(int index, int field) {
    char text[512];
    const int length = js_device_field(index, field, text, sizeof text);
    return length < 0 ? std::string() : std::string(text);
}

} // namespace

WebHidLink::~WebHidLink() {
    Close();
}

OpenResult WebHidLink::Open(const std::string& path) {
    Close();
    if (path.rfind(kPathPrefix, 0) != 0) {
        return Unexpected{OpenError{OpenFailure::NotFound, "not a WebHID device: " + path}};
    }
    // No exceptions here: a browser build cannot catch them.
    int device = 0;
    const char* first = path.data() + kPathPrefix.size();
    const char* last = path.data() + path.size();
    if (const auto [end, error] = std::from_chars(first, last, device);
        error != std::errc{} || end != last || first == last) {
        return Unexpected{OpenError{OpenFailure::NotFound, "not a WebHID device: " + path}};
    }
    js_use_status(kOk, kWaiting, kGone, kShort, kNotOpen, kRefused);
    char reason[256] = {};
    const int opened = js_open(device, static_cast<int>(Timeout().count()), reason, sizeof reason);
    if (opened > 0) {
        link_ = opened;
        return {};
    }
    const OpenFailure failure = opened == -1   ? OpenFailure::NotFound
                                : opened == -2 ? OpenFailure::AccessDenied
                                               : OpenFailure::Other;
    return Unexpected{OpenError{failure, reason}};
}

void WebHidLink::Close() {
    if (link_ != 0) {
        js_close(link_);
        link_ = 0;
    }
}

LinkResult WebHidLink::WriteReport(const Report& report) {
    if (link_ == 0) {
        return Unexpected{LinkFailure::NotOpen};
    }
    const int started = js_write_start(link_, report.data(), static_cast<int>(report.size()));
    if (started != kOk) {
        return Failed(started);
    }
    return AwaitSlices(*this, [this](int sliceMs) { return js_write_wait(link_, sliceMs); });
}

LinkResult WebHidLink::ReadReport(Report& report) {
    if (link_ == 0) {
        return Unexpected{LinkFailure::NotOpen};
    }
    return AwaitSlices(*this, [this, &report](int sliceMs) {
        return js_read(link_, report.data(), static_cast<int>(report.size()), sliceMs);
    });
}

std::size_t WebHidLink::DropQueuedAnswers() {
    return link_ != 0 ? static_cast<std::size_t>(js_drop(link_)) : 0;
}

void WebHidLink::Pause(std::chrono::microseconds duration) {
    // Reports reach the link only while the engine yields to the browser:
    // even a pause whose time is over (a busy machine held the engine up)
    // gives the browser its turns first, for what came meanwhile. A report
    // that comes, or a link that went, ends the pause: the caller looks now.
    if (link_ == 0 || js_pause(link_, 0) != 0) {
        return;
    }
    SleepUntil(std::chrono::steady_clock::now() + duration, GetWaitHook(),
               [this](std::chrono::steady_clock::duration slice) {
                   const auto us = std::chrono::ceil<std::chrono::microseconds>(slice);
                   return link_ != 0 && js_pause(link_, static_cast<int>(us.count())) == 0;
               });
}

Enumeration
WebHidEnumerator::ForEachInterface(const std::function<bool(const HidInterface&)>& visit) {
    const int count = js_device_count();
    for (int i = 0; i < count; ++i) {
        HidInterface found;
        const int vendor = js_device_id(i, 0);
        const int product = js_device_id(i, 1);
        if (vendor >= 0 && vendor <= 0xFFFF && product >= 0 && product <= 0xFFFF) {
            found.ids =
                UsbIds{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
        }
        found.path = Field(i, kPath);
        found.serial = Field(i, kSerial);
        if (!visit(found)) {
            break;
        }
    }
    return {};
}

} // namespace corvale::webhid
