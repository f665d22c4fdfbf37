// SPDX-License-Identifier: MIT
// The wire format spoken with a Corvale bootloader.
//
// Every exchange moves one fixed-size HID report of kReportSize bytes in
// either direction. Byte 0 is the HID report identifier: this program always
// writes 0 there, because the device uses unnumbered reports. Bytes 1..64 are
// the payload.
//
// Output report layouts (offsets count from the report identifier):
//
//   byte   | kCmdEnterBootloader | kCmdWritePage                | kCmdEndOfTransfer
//   -------+----------------------+-------------------------------+--------------------
//   0      | 0x00                 | 0x00                          | 0x00
//   1      | 0xFF                 | 0xFE                          | 0xFD
//   2..3   | 0                    | page number, little-endian    | 0
//   4..35  | 0                    | the page's 32 data bytes      | 0
//   36..37 | 0                    | checksum, little-endian       | 0
//   38..64 | 0                    | 0                             | 0
//
// The checksum is the plain sum of the 32 data bytes kept in 16 bits; its
// largest value is 32 * 255 = 0x1FE0, so it never wraps.
//
// The device answers each kCmdWritePage with one kReportSize report. Only
// byte 2 of that answer means anything to us: kPageAck accepts the page, any
// other value refuses it. The two other commands are not answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvale {

inline constexpr std::size_t kReportSize = 65;
inline constexpr std::size_t kPageSize = 32;
inline constexpr std::size_t kMaxImageSize = 49152;
inline constexpr std::uint8_t kPageAck = 0xFF;

inline constexpr std::uint8_t kCmdEnterBootloader = 0xFF;
inline constexpr std::uint8_t kCmdWritePage = 0xFE;
inline constexpr std::uint8_t kCmdEndOfTransfer = 0xFD;

// Offsets of the fields named in the table above.
inline constexpr std::size_t kReportIdOffset = 0;
inline constexpr std::size_t kCommandOffset = 1;
inline constexpr std::size_t kPageNumberOffset = 2;
inline constexpr std::size_t kPageDataOffset = 4;
inline constexpr std::size_t kChecksumOffset = kPageDataOffset + kPageSize;
inline constexpr std::size_t kAnswerStatusOffset = 2;

using Report = std::array<std::uint8_t, kReportSize>;
using PageData = std::span<const std::uint8_t, kPageSize>;

std::uint16_t PageChecksum(PageData data);

// A report that carries only a command code: kCmdEnterBootloader or
// kCmdEndOfTransfer.
Report BuildCommandReport(std::uint8_t command);

Report BuildWritePageReport(PageData data, std::uint16_t pageNumber);

// A 16-bit field of a report, low byte first (page number, checksum).
std::uint16_t GetLittleEndian16(const Report& report, std::size_t offset);

// The judgement of a whole answer to kCmdWritePage: kPageAck in byte 2
// accepts the page. No other byte is looked at. (An answer that did not
// arrive whole is never judged: the link fails it as ShortTransfer.)
bool IsPageAccepted(const Report& answer);

} // namespace corvale
