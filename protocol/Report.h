// The wire format spoken with a Corvale bootloader.
//
// Every exchange moves one fixed-size HID report of REPORT_SIZE bytes in
// either direction. Byte 0 is the HID report identifier: this program always
// writes 0 there, because the device uses unnumbered reports. Bytes 1..64 are
// the payload.
//
// Output report layouts (offsets count from the report identifier):
//
//   byte   | CMD_ENTER_BOOTLOADER | CMD_WRITE_PAGE                | CMD_END_OF_TRANSFER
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
// The device answers each CMD_WRITE_PAGE with one REPORT_SIZE report. Only
// byte 2 of that answer means anything to us: PAGE_ACK accepts the page, any
// other value refuses it. The two other commands are not answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvale {

inline constexpr std::size_t REPORT_SIZE = 65;
inline constexpr std::size_t PAGE_SIZE = 32;
inline constexpr std::size_t MAX_IMAGE_SIZE = 49152;
inline constexpr std::uint8_t PAGE_ACK = 0xFF;

inline constexpr std::uint8_t CMD_ENTER_BOOTLOADER = 0xFF;
inline constexpr std::uint8_t CMD_WRITE_PAGE = 0xFE;
inline constexpr std::uint8_t CMD_END_OF_TRANSFER = 0xFD;

// Offsets of the fields named in the table above.
inline constexpr std::size_t REPORT_ID_OFFSET = 0;
inline constexpr std::size_t COMMAND_OFFSET = 1;
inline constexpr std::size_t PAGE_NUMBER_OFFSET = 2;
inline constexpr std::size_t PAGE_DATA_OFFSET = 4;
inline constexpr std::size_t CHECKSUM_OFFSET = PAGE_DATA_OFFSET + PAGE_SIZE;
inline constexpr std::size_t ANSWER_STATUS_OFFSET = 2;

using Report = std::array<std::uint8_t, REPORT_SIZE>;
using PageData = std::span<const std::uint8_t, PAGE_SIZE>;

std::uint16_t PageChecksum(PageData data);

// A report that carries only a command code: CMD_ENTER_BOOTLOADER or
// CMD_END_OF_TRANSFER.
Report BuildCommandReport(std::uint8_t command);

Report BuildWritePageReport(PageData data, std::uint16_t pageNumber);

// A 16-bit field of a report, low byte first (page number, checksum).
std::uint16_t GetLittleEndian16(const Report& report, std::size_t offset);

// The judgement of an answer to CMD_WRITE_PAGE: it must have arrived whole
// (bytesRead == REPORT_SIZE) and carry PAGE_ACK in byte 2. No other byte is
// looked at.
bool IsPageAccepted(const Report& answer, std::size_t bytesRead);

} // namespace corvale
