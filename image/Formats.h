// The files firmware toolchains make, turned into the raw image the device
// is sent: Intel HEX (record types 00-05), Motorola S-records (S0-S9) and ELF
// (32- and 64-bit, either byte order; the loadable segments at their
// physical addresses). Parsing is apart from file access: every parser takes
// the file's bytes.
//
// Every record's checksum is checked. An error names the line (or the ELF
// segment) and what is wrong with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvale {

enum class ImageFormat { Raw, IntelHex, SRecord, Elf };

// "raw", "ihex", "srec", "elf"; nullopt for any other name.
std::optional<ImageFormat> FormatNamed(std::string_view name);
const char* FormatName(ImageFormat format);

// By content: the ELF magic; a file whose lines all look like Intel HEX or
// S-records; anything else is raw.
ImageFormat DetectFormat(std::span<const std::uint8_t> file);

// A run of bytes at an address, and where in the file it came from.
struct AddressedBytes {
    std::uint64_t address;
    std::vector<std::uint8_t> bytes;
    std::string where; // "line 12", "segment 1"
};

struct FormatError {
    std::string message; // "line 12: bad checksum (0x3C, the record needs 0x3D)"
};

using Parsed = std::variant<std::vector<AddressedBytes>, FormatError>;

Parsed ParseIntelHex(std::span<const std::uint8_t> file);
Parsed ParseSRecord(std::span<const std::uint8_t> file);
Parsed ParseElf(std::span<const std::uint8_t> file);

struct LaidOutImage {
    std::uint64_t base;
    std::vector<std::uint8_t> bytes;
};

// The image from `base` (default: the lowest address) to the highest byte,
// gaps filled with `fill`. Data below the base, runs that overlap with
// different bytes, or an image longer than `maxSize` are errors that give
// the addresses.
std::variant<LaidOutImage, FormatError> LayOut(const std::vector<AddressedBytes>& runs,
                                               std::optional<std::uint64_t> base, std::uint8_t fill,
                                               std::size_t maxSize);

} // namespace corvale
