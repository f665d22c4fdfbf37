// SPDX-License-Identifier: MIT
// The files firmware toolchains make, turned into the raw image the device
// is sent: Intel HEX (record types 00-05), Motorola S-records (S0-S9) and ELF
// (32- and 64-bit, either byte order; the allocated sections with contents
// at their load addresses, as `objcopy -O binary` reads them, but for a
// section in no loadable segment, which is never loaded). Parsing is apart
// from file access: every parser takes the file's bytes.
//
// HEX and S-record files are read strictly: every line that is not blank
// must be a whole, valid record, and the file must end as its format ends
// (an end-of-file record; a termination record, or a closing count of all
// the data records), so that a comment, junk or a file cut short is refused
// instead of half-written. Every record's checksum is checked. An error
// names the line (or the ELF section or segment) and what is wrong with it.
#pragma once

#include "base/Expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

enum class ImageFormat { Raw, IntelHex, SRecord, Elf };

// An address as every message of the tools writes one: "0x08004000", eight
// hexadecimal digits at least.
std::string HexAddress(std::uint64_t value);

// Every format, in the order help lists them.
std::span<const ImageFormat> AllFormats();

// "raw", "ihex", "srec", "elf"; nullopt for any other name.
std::optional<ImageFormat> FormatNamed(std::string_view name);
const char* FormatName(ImageFormat format);
// "raw", "Intel HEX", "S-records", "ELF": for people.
const char* FormatTitle(ImageFormat format);

// By content: the ELF magic; a text file (printable ASCII, tabs and line
// ends, with an optional UTF-8 byte-order mark and trailing Ctrl-Z) in which
// some line is a whole, valid Intel HEX or S-record; anything else is raw.
ImageFormat DetectFormat(std::span<const std::uint8_t> file);

// Whether every byte is text: printable ASCII, tabs, line and page ends, the
// escapes and backspaces of a coloured log, and whole UTF-8 sequences of
// other characters; or UTF-16 text after its byte-order mark. Firmware never
// is (its vector table alone holds zero bytes); a map file, a log or a
// README always is.
bool IsPlainText(std::span<const std::uint8_t> file);

// By the file name's extension, in any case: .hex .ihex .ihx; .srec .s19
// .s28 .s37 .mot; .elf .axf. Nullopt for any other name.
std::optional<ImageFormat> FormatFromName(std::string_view fileName);
// Why a file whose name says `named` and whose content is `content` is not
// taken: "its name (.s19) says S-records, but it holds Intel HEX".
std::string MisnamedReason(std::string_view fileName, ImageFormat named, ImageFormat content);

// A run of bytes at an address, and where in the file it came from.
struct AddressedBytes {
    std::uint64_t address;
    std::vector<std::uint8_t> bytes;
    std::string where;    // "line 12", "section .text", "segment 1"
    std::size_t line = 0; // the record's line, for text formats
};

struct FormatError {
    enum class Kind {
        Malformed, // a bad record, header, section or segment
        CutShort,  // the file does not end as its format ends
        TooLong,   // the image it describes is longer than allowed
    };
    Kind kind;
    std::string message; // "line 12: bad checksum (0x3C, the record needs 0x3D)"
};

using Parsed = Expected<std::vector<AddressedBytes>, FormatError>;

Parsed ParseIntelHex(std::span<const std::uint8_t> file);
Parsed ParseSRecord(std::span<const std::uint8_t> file);
Parsed ParseElf(std::span<const std::uint8_t> file);
// The parser of `format`, which must not be Raw.
Parsed ParseAs(ImageFormat format, std::span<const std::uint8_t> file);

struct LaidOutImage {
    std::uint64_t base;
    std::vector<std::uint8_t> bytes;
};

// The image from `base` (default: the lowest address) to the highest byte,
// gaps filled with `fill`. Data below the base, runs that overlap with
// different bytes, or an image longer than `maxSize` are errors that give
// the addresses.
Expected<LaidOutImage, FormatError> LayOut(const std::vector<AddressedBytes>& runs,
                                           std::optional<std::uint64_t> base, std::uint8_t fill,
                                           std::size_t maxSize);

// Where an image's data came from, in address order: records on consecutive
// lines that continue one another make one run ("lines 2-401"); sections
// and segments stay apart.
struct DataRun {
    std::uint64_t address;
    std::uint64_t length;
    std::string where;
};
std::vector<DataRun> DataRuns(const std::vector<AddressedBytes>& runs);

} // namespace corvale
