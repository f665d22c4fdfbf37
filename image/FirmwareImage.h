// Loading a firmware image file: the checks, the bytes and the page count,
// or a typed error with the system's reason. A file that fails any check is
// never handed to a transfer.
//
// An image is a raw binary of 0 to MAX_IMAGE_SIZE bytes, taken exactly as it
// stands in the file. Paths are UTF-8 (on Windows they are opened through the
// wide-character API, so any file name works).
#pragma once

#include "protocol/Report.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvale {

enum class ImageErrorKind {
    CannotOpen,     // missing, unreadable, or the name is empty
    NotRegularFile, // a folder, FIFO or device node: opening some would block
    TooLong,        // longer than MAX_IMAGE_SIZE
    LengthUnknown,  // its length cannot be measured
    ReadError,      // it does not read back as exactly its measured length
};

struct ImageError {
    ImageErrorKind kind;
    std::string reason; // the system's words, or what was measured
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The image of one transfer. Its buffer is a fixed part of its owner (the
// main window), so loading allocates nothing for the image itself.
struct FirmwareImage {
    FileHandle ImageFile; // open only while Load reads it
    std::uint32_t FileSize = 0;
    std::uint32_t PageCount = 0;
    std::array<std::uint8_t, MAX_IMAGE_SIZE> Image{};

    // Opens, checks and reads `path`. On success Image holds the file and
    // zeros after it, so a last, partial page never carries the tail of an
    // earlier, longer image. The file is closed on every path out.
    std::optional<ImageError> Load(const std::string& path);

    // Takes an image made from another format's file (at most
    // MAX_IMAGE_SIZE bytes): Image, FileSize and PageCount as Load gives them.
    void Assign(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> Bytes() const { return {Image.data(), FileSize}; }
};

// The whole content of `path`, read to its end, at most `limit` bytes; only
// regular files are opened, as by Load.
std::variant<std::vector<std::uint8_t>, ImageError> ReadWholeFile(const std::string& path,
                                                                  std::size_t limit);

// Writes `bytes` to `path` (created or replaced); the system's reason when
// that fails, the write or the close included.
std::optional<std::string> WriteWholeFile(const std::string& path,
                                          std::span<const std::uint8_t> bytes);

} // namespace corvale
