// SPDX-License-Identifier: MIT
// What the Corvale tools say: the log lines and boxes of the window, which
// corvale-flash prints too, and the plain descriptions behind its
// diagnostics. Both programs take their texts from here; nothing reads them
// back.
#pragma once

#include "device/HidDevice.h"
#include "image/FirmwareImage.h"
#include "protocol/Bootloader.h"
#include "protocol/DeviceLink.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvale {

inline constexpr const char* kTextDeviceFound = "Corvale found.";
inline constexpr const char* kTextDeviceNotFound = "Corvale not found.";
inline constexpr const char* kTextDeviceOpenError = "Corvale open error.";
inline constexpr const char* kTextAllocationFailed = "Allocation PropertyValueBuffer impossible";
inline constexpr const char* kTextEndOfTransferError = "End of transfer error.";
inline constexpr const char* kTextEnterBootloaderError = "Enter bootloader error.";
// A board followed through its restart (corvale-flash --enter-bootloader).
inline constexpr const char* kTextRestartedInBootloader = "Corvale restarted in its bootloader.";
inline constexpr const char* kTextStayedInBootloader =
    "Corvale stayed: taken as in its bootloader already.";

// "Page written: k/N" and "Page write error: k/N": plain decimal, pages
// counted from 0, the total a count.
std::string PageWrittenLine(std::uint32_t page, std::uint32_t pageCount);
std::string PageWriteErrorLine(std::uint32_t page, std::uint32_t pageCount);

// "Firmware written: 49152 bytes in 1536 pages, 12.34 s.": the line after a
// completed write (corvale-flash, the web page).
std::string FirmwareWrittenLine(std::uint32_t bytes, std::uint32_t pages, double seconds);

// "3 bytes", "1 page": a count and its noun.
std::string Plural(std::uint64_t count, const char* noun);

// What to try after a transfer that stopped at `page`, `then` being the
// way back: the device keeps what it accepted, so one that stopped
// half-way holds part of the new image, which only a whole transfer mends.
std::string AfterStopHint(std::uint32_t page, const char* then = "write it again");
// What to do after a transfer stopped because the device answered a page
// twice.
std::string AnsweredTwiceHint();

// The log lines a discovery adds, in order: "Corvale found.", "Corvale not
// found.", or "Corvale found." then "Corvale open error."; none when the
// system could not enumerate or ran out of memory.
std::vector<std::string> DiscoveryLogLines(const Discovery& discovery);

// The message box of a file error, the device tools' own wording ("File to
// long." included). A file that is malformed, cut short or holds no data
// gets "Firmware file error." with a caption that says what is wrong and
// where ("line 12: bad checksum ...").
struct MessageBoxText {
    std::string text;
    std::string caption;
};
MessageBoxText FileErrorBox(const ImageError& error);

// Short English descriptions, for diagnostics beyond the window's texts.
const char* Describe(LinkFailure failure);
const char* Describe(PageResult result);

} // namespace corvale
