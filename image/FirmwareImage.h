// SPDX-License-Identifier: MIT
// Loading a firmware image file: the one way both programs read a file.
// It is read once, its format found (raw, Intel HEX, S-records, ELF), and
// laid out into the bytes the device is sent, with the page count; or a
// typed error with its reason. A file that fails any check is never handed
// to a transfer.
//
// A raw image is 1 to kMaxImageSize bytes, taken exactly as it stands in
// the file. The other formats are laid out from their lowest address (or a
// given base), gaps filled. Every image describes at least one byte: an
// empty one would send the end command alone. A file whose bytes are all
// text and which is no HEX or S-record file (a linker map, a build log) is
// no firmware: it is refused unless raw is asked for by name. Paths are
// UTF-8 (on Windows they are opened through the wide-character API, so any
// file name works).
#pragma once

#include "base/Expected.h"
#include "base/UniqueFile.h"
#include "image/Formats.h"
#include "protocol/Report.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

enum class ImageErrorKind {
    CannotOpen,     // missing, unreadable, or the name is empty
    NotRegularFile, // a folder, FIFO or device node: opening some would block
    TooLong,        // longer than kMaxImageSize (or the image it describes is)
    LengthUnknown,  // its length cannot be measured
    ReadError,      // it does not read back as exactly its measured length
    Empty,          // an image of no byte: an empty file, or records with no data
    Text,           // text that is no image format: sent only as --format raw
    Malformed,      // a bad record, header, section or segment (named)
    CutShort,       // it does not end as its format ends: likely incomplete
    Misnamed,       // its name says one format, its content another
};

struct ImageError {
    ImageErrorKind kind;
    std::string reason; // the system's words, or what was measured or found
    ImageFormat content = ImageFormat::Raw; // Misnamed: what the file holds
};

// Toolchain files are text or carry debug sections: far larger than the
// image made from them (an ELF file with full C++ debug information may
// pass 64 MiB), but never this large.
inline constexpr std::size_t kMaxSourceFile = 256 * 1024 * 1024;

struct LoadSettings {
    // The format as the user gave it; nullopt: found from the file. Then
    // the content decides, and a name that says a format (.bin, .hex,
    // .s19, .elf...) must say the same: a HEX file named .s19, or a
    // firmware.hex that holds no HEX (saved as UTF-16, say), is refused,
    // never guessed at, the same in every program.
    std::optional<ImageFormat> format;
    std::optional<std::uint64_t> base; // default: the lowest address
    std::uint8_t fill = 0xFF;          // for the gaps between data
};

// The image of one transfer. Its buffer is a fixed part of its owner (the
// main window), so the image itself needs no allocation.
struct FirmwareImage {
    UniqueFile ImageFile;       // open only while Load reads it
    std::uint32_t FileSize = 0; // the image's length (a raw file's own)
    std::uint32_t PageCount = 0;
    std::array<std::uint8_t, kMaxImageSize> Image{};

    // What the last successful Load found: the format, the address of the
    // image's first byte (0 for raw) and where its data came from.
    ImageFormat Format = ImageFormat::Raw;
    std::uint64_t Base = 0;
    std::vector<DataRun> Runs;

    // Opens, checks, reads and lays out `path`. On success Image holds the
    // image and zeros after it, so a last, partial page never carries the
    // tail of an earlier, longer image. The file is closed on every path
    // out; on failure the earlier image is left as it was.
    Expected<void, ImageError> Load(const std::string& path, const LoadSettings& settings = {});
    // The same checks and layout for a file's bytes already read (a file
    // the browser handed over); `fileName` may decide the format as a
    // path's name would.
    Expected<void, ImageError> LoadBytes(std::span<const std::uint8_t> file,
                                         std::string_view fileName,
                                         const LoadSettings& settings = {});

    std::span<const std::uint8_t> Bytes() const { return {Image.data(), FileSize}; }
};

// The CRC-32 of zlib, PNG and Ethernet (reflected 0xEDB88320), by which a
// user can tell two images apart.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// A name under /dev or /proc (/dev/stdout, /proc/self/fd/1, /dev/null):
// the system's, written in place and never a file to replace.
bool IsSystemName(const std::string& path);

// Writes `bytes` to `path` so that a failure never leaves a half-written
// file: into a new file beside it, then renamed over it. A `path` that
// exists and is not a regular file (/dev/null, a FIFO) is written in place.
// The system's reason when that fails, the write or the close included.
Expected<void, std::string> WriteWholeFile(const std::string& path,
                                           std::span<const std::uint8_t> bytes);

} // namespace corvale
