#include "image/FirmwareImage.h"

#include "image/Files.h"
#include "protocol/FirmwareTransfer.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace corvale {

namespace {

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

// Opens `path` for reading, or says why not. Opening a FIFO or a device node
// for reading can block forever, and a folder is no image: only regular
// files (or links to them) are opened.
std::variant<FileHandle, ImageError> OpenRegularFile(const std::string& path) {
    if (path.empty()) {
        return ImageError{ImageErrorKind::CannotOpen, SystemReason(ENOENT)};
    }
    std::error_code statusError;
    const auto status = std::filesystem::status(PathFromUtf8(path), statusError);
    if (statusError) {
        return ImageError{ImageErrorKind::CannotOpen, statusError.message()};
    }
    if (!std::filesystem::is_regular_file(status)) {
        return ImageError{ImageErrorKind::NotRegularFile, "not a regular file"};
    }
    errno = 0;
    FileHandle file = OpenForReading(path);
    if (!file) {
        return ImageError{ImageErrorKind::CannotOpen, SystemReason(errno)};
    }
    return file;
}

} // namespace

std::optional<ImageError> FirmwareImage::Load(const std::string& path) {
    struct Closer {
        FileHandle& file;
        ~Closer() { file.reset(); }
    } closeOnReturn{ImageFile};

    auto opened = OpenRegularFile(path);
    if (ImageError* error = std::get_if<ImageError>(&opened)) {
        return std::move(*error);
    }
    ImageFile = std::move(std::get<FileHandle>(opened));
    std::FILE* file = ImageFile.get();
    const long length = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1L;
    if (length < 0) {
        return ImageError{ImageErrorKind::LengthUnknown, "its length cannot be determined"};
    }
    if (static_cast<unsigned long>(length) > MAX_IMAGE_SIZE) {
        return ImageError{ImageErrorKind::TooLong, std::to_string(length) + " bytes, at most " +
                                                       std::to_string(MAX_IMAGE_SIZE) + " allowed"};
    }
    FileSize = static_cast<std::uint32_t>(length);

    errno = 0;
    std::size_t bytesRead = 0;
    bool more = false;
    if (std::fseek(file, 0, SEEK_SET) == 0) {
        bytesRead = std::fread(Image.data(), 1, FileSize, file);
        // Some files measure a length they do not hold (/proc and sysfs
        // files measure 0 or 4096): what reads back must be exactly that.
        std::uint8_t beyond = 0;
        more = bytesRead == FileSize && std::fread(&beyond, 1, 1, file) == 1;
    }
    const bool readFailed = std::ferror(file) != 0;
    const int readErrno = errno;
    if (more) {
        return ImageError{ImageErrorKind::ReadError, "it holds more than the " +
                                                         std::to_string(FileSize) +
                                                         " bytes its length says"};
    }
    if (bytesRead != FileSize) {
        return ImageError{ImageErrorKind::ReadError, readFailed && readErrno != 0
                                                         ? SystemReason(readErrno)
                                                         : "read " + std::to_string(bytesRead) +
                                                               " of " + std::to_string(FileSize) +
                                                               " bytes"};
    }

    std::fill(Image.begin() + FileSize, Image.end(), std::uint8_t{0});
    PageCount = PageCountFor(FileSize);
    return std::nullopt;
}

void FirmwareImage::Assign(std::span<const std::uint8_t> bytes) {
    const std::size_t size = std::min(bytes.size(), Image.size());
    std::copy_n(bytes.begin(), size, Image.begin());
    std::fill(Image.begin() + static_cast<std::ptrdiff_t>(size), Image.end(), std::uint8_t{0});
    FileSize = static_cast<std::uint32_t>(size);
    PageCount = PageCountFor(FileSize);
}

std::variant<std::vector<std::uint8_t>, ImageError> ReadWholeFile(const std::string& path,
                                                                  std::size_t limit) {
    auto opened = OpenRegularFile(path);
    if (ImageError* error = std::get_if<ImageError>(&opened)) {
        return std::move(*error);
    }
    const FileHandle file = std::move(std::get<FileHandle>(opened));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        if (bytes.size() + got > limit) {
            return ImageError{ImageErrorKind::TooLong,
                              "more than " + std::to_string(limit) + " bytes"};
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(file.get()) != 0) {
        return ImageError{ImageErrorKind::ReadError,
                          errno != 0 ? SystemReason(errno) : "the file could not be read"};
    }
    return bytes;
}

std::optional<std::string> WriteWholeFile(const std::string& path,
                                          std::span<const std::uint8_t> bytes) {
    errno = 0;
    FileHandle file = OpenForWriting(path);
    if (!file) {
        return SystemReason(errno);
    }
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // A full disk often shows only when the buffer goes out, at the close.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        return errno != 0 ? SystemReason(errno) : std::string("the file could not be written");
    }
    return std::nullopt;
}

} // namespace corvale
