// SPDX-License-Identifier: MIT
#include "image/FirmwareImage.h"

#include "image/Files.h"
#include "protocol/FirmwareTransfer.h"

#include <algorithm>
#include <atomic>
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
Expected<UniqueFile, ImageError> OpenRegularFile(const std::string& path) {
    if (path.empty()) {
        return Unexpected{ImageError{ImageErrorKind::CannotOpen, SystemReason(ENOENT)}};
    }
    std::error_code statusError;
    const auto status = std::filesystem::status(PathFromUtf8(path), statusError);
    if (statusError) {
        return Unexpected{ImageError{ImageErrorKind::CannotOpen, statusError.message()}};
    }
    if (!std::filesystem::is_regular_file(status)) {
        return Unexpected{ImageError{ImageErrorKind::NotRegularFile, "not a regular file"}};
    }
    errno = 0;
    UniqueFile file = OpenForReading(path);
    if (!file) {
        return Unexpected{ImageError{ImageErrorKind::CannotOpen, SystemReason(errno)}};
    }
    return file;
}

std::string TooLongReason(std::uint64_t length, std::size_t limit) {
    return std::to_string(length) + " bytes, at most " + std::to_string(limit) + " allowed";
}

// The length an open file measures; negative when it cannot be measured.
long MeasuredLength(std::FILE* file) {
    return std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1L;
}

// Why a file too long to read is refused, told as what it most likely is:
// only an ELF file carries so much besides its image.
std::string TooLongToRead(std::FILE* file, std::uint64_t length, bool raw) {
    std::array<std::uint8_t, 4> magic{};
    const bool elf = !raw && std::fseek(file, 0, SEEK_SET) == 0 &&
                     std::fread(magic.data(), 1, magic.size(), file) == magic.size() &&
                     DetectFormat(magic) == ImageFormat::Elf;
    return elf ? "an ELF file of " + std::to_string(length) + " bytes, more than the " +
                     std::to_string(kMaxSourceFile) + " this program reads"
               : TooLongReason(length, kMaxImageSize);
}

// The whole of an open file, which must read back as exactly the `length`
// it measured.
Expected<std::vector<std::uint8_t>, ImageError> ReadExactly(std::FILE* file, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    errno = 0;
    std::size_t bytesRead = 0;
    bool more = false;
    if (std::fseek(file, 0, SEEK_SET) == 0) {
        bytesRead = std::fread(bytes.data(), 1, bytes.size(), file);
        // Some files measure a length they do not hold (/proc and sysfs
        // files measure 0 or 4096): what reads back must be exactly that.
        std::uint8_t beyond = 0;
        more = bytesRead == bytes.size() && std::fread(&beyond, 1, 1, file) == 1;
    }
    const bool readFailed = std::ferror(file) != 0;
    const int readErrno = errno;
    if (more) {
        return Unexpected{ImageError{ImageErrorKind::ReadError, "it holds more than the " +
                                                                    std::to_string(bytes.size()) +
                                                                    " bytes its length says"}};
    }
    if (bytesRead != bytes.size()) {
        return Unexpected{ImageError{ImageErrorKind::ReadError,
                                     readFailed && readErrno != 0
                                         ? SystemReason(readErrno)
                                         : "read " + std::to_string(bytesRead) + " of " +
                                               std::to_string(bytes.size()) + " bytes"}};
    }
    return bytes;
}

ImageErrorKind KindOf(FormatError::Kind kind) {
    switch (kind) {
    case FormatError::Kind::Malformed:
        return ImageErrorKind::Malformed;
    case FormatError::Kind::CutShort:
        return ImageErrorKind::CutShort;
    case FormatError::Kind::TooLong:
        return ImageErrorKind::TooLong;
    }
    return ImageErrorKind::Malformed;
}

} // namespace

Expected<void, ImageError> FirmwareImage::Load(const std::string& path,
                                               const LoadSettings& settings) {
    auto opened = OpenRegularFile(path);
    if (!opened) {
        return Unexpected{opened.error()};
    }
    ImageFile = std::move(*opened);
    const long length = MeasuredLength(ImageFile.get());
    if (length < 0) {
        ImageFile.reset();
        return Unexpected{
            ImageError{ImageErrorKind::LengthUnknown, "its length cannot be determined"}};
    }
    // A raw image is its file: one longer than an image is refused unread.
    const bool raw = settings.format == ImageFormat::Raw;
    if (static_cast<unsigned long>(length) > (raw ? kMaxImageSize : kMaxSourceFile)) {
        std::string reason =
            TooLongToRead(ImageFile.get(), static_cast<std::uint64_t>(length), raw);
        ImageFile.reset();
        return Unexpected{ImageError{ImageErrorKind::TooLong, std::move(reason)}};
    }
    auto read = ReadExactly(ImageFile.get(), static_cast<std::size_t>(length));
    ImageFile.reset();
    if (!read) {
        return Unexpected{read.error()};
    }
    return LoadBytes(*read, path, settings);
}

Expected<void, ImageError> FirmwareImage::LoadBytes(std::span<const std::uint8_t> file,
                                                    std::string_view fileName,
                                                    const LoadSettings& settings) {
    std::optional<ImageFormat> format = settings.format;
    if (!format) {
        format = DetectFormat(file);
        const std::optional<ImageFormat> named = FormatFromName(fileName);
        if (named && *named != *format && !file.empty()) {
            return Unexpected{ImageError{ImageErrorKind::Misnamed,
                                         MisnamedReason(fileName, *named, *format), *format}};
        }
        // Nobody asked for raw: a map file or a build log chosen by mistake
        // would otherwise go out as 200 pages of its text.
        if (*format == ImageFormat::Raw && !file.empty() && IsPlainText(file)) {
            return Unexpected{
                ImageError{ImageErrorKind::Text,
                           "a text file, and no Intel HEX or S-record file: no firmware"}};
        }
    }

    LaidOutImage image{0, {}};
    std::span<const std::uint8_t> bytes = file; // raw: the file itself
    std::vector<DataRun> runs;
    if (*format == ImageFormat::Raw) {
        if (file.size() > kMaxImageSize) {
            return Unexpected{
                ImageError{ImageErrorKind::TooLong, TooLongReason(file.size(), kMaxImageSize)}};
        }
        if (file.empty()) {
            // Only the end command would go out: a script that sends it has
            // almost always lost its build output.
            return Unexpected{ImageError{ImageErrorKind::Empty, "the file is empty"}};
        }
        runs.push_back({0, file.size(), "the whole file"});
    } else {
        const Parsed parsed = ParseAs(*format, file);
        if (!parsed) {
            const FormatError* error = &parsed.error();
            std::string reason = error->message;
            // Taken by its name or --format, it may be another format whole.
            const ImageFormat content = DetectFormat(file);
            if (error->kind == FormatError::Kind::Malformed && content != *format &&
                content != ImageFormat::Raw) {
                reason += std::string("; the file looks like ") + FormatTitle(content) +
                          " (--format " + FormatName(content) + " reads it so)";
            }
            return Unexpected{ImageError{KindOf(error->kind), reason}};
        }
        const std::vector<AddressedBytes>& data = *parsed;
        auto laid = LayOut(data, settings.base, settings.fill, kMaxImageSize);
        if (!laid) {
            return Unexpected{ImageError{KindOf(laid.error().kind), laid.error().message}};
        }
        image = std::move(*laid);
        bytes = image.bytes;
        if (bytes.empty()) {
            return Unexpected{
                ImageError{ImageErrorKind::Empty, std::string("the ") + FormatTitle(*format) +
                                                      " file holds no data to write"}};
        }
        runs = DataRuns(data);
    }

    std::copy(bytes.begin(), bytes.end(), Image.begin());
    std::fill(Image.begin() + static_cast<std::ptrdiff_t>(bytes.size()), Image.end(),
              std::uint8_t{0});
    FileSize = static_cast<std::uint32_t>(bytes.size());
    PageCount = PageCountFor(FileSize);
    Format = *format;
    Base = image.base;
    Runs = std::move(runs);
    return {};
}

bool IsSystemName(const std::string& path) {
    return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        return table;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

namespace {

Expected<void, std::string> WriteAndClose(UniqueFile file, std::span<const std::uint8_t> bytes,
                                          bool sync) {
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                         (!sync || SyncToDisk(file.get()));
    // A full disk often shows only when the buffer goes out, at the close.
    const bool closed = Close(file);
    if (!written || !closed) {
        return Unexpected{errno != 0 ? SystemReason(errno)
                                     : std::string("the file could not be written")};
    }
    return {};
}

} // namespace

Expected<void, std::string> WriteWholeFile(const std::string& path,
                                           std::span<const std::uint8_t> bytes) {
    std::error_code statusError;
    const std::filesystem::path given = PathFromUtf8(path);
    const auto status = std::filesystem::status(given, statusError);
    // Through a link to the file it names, as writing in place would: the
    // link stays a link.
    std::string target = path;
    bool linkResolved = true;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(given, statusError))) {
        const std::filesystem::path resolved = std::filesystem::canonical(given, statusError);
        linkResolved = !statusError;
        if (linkResolved) {
            const std::u8string utf8 = resolved.u8string();
            target.assign(utf8.begin(), utf8.end());
        }
    }
    // Written in place: what is not a regular file (/dev/null, a FIFO), a
    // name for an open descriptor (/dev/stdout, /proc/self/fd/1: what stands
    // behind it is the shell's, to append to or not), and a link that leads
    // nowhere it can be followed. Nothing is ever renamed over them.
    const bool inPlace =
        (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) ||
        !linkResolved || IsSystemName(path) || IsSystemName(target);
    if (inPlace) {
        errno = 0;
        UniqueFile file = OpenForAppending(path);
        if (!file) {
            return Unexpected{SystemReason(errno)};
        }
        return WriteAndClose(std::move(file), bytes, false);
    }

    // A name of our own beside the target (same folder, so the rename stays
    // on one file system), never one that is there already.
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    UniqueFile file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = target + ".part" + std::to_string(serial++);
        errno = 0;
        file = CreateNewFile(temporary);
        if (!file && errno != EEXIST) {
            return Unexpected{SystemReason(errno)};
        }
    }
    if (!file) {
        return Unexpected{SystemReason(EEXIST)};
    }
    if (std::filesystem::exists(status)) {
        // The replaced file's permissions go on with its contents.
        std::error_code ignored;
        std::filesystem::permissions(PathFromUtf8(temporary), status.permissions(), ignored);
    }
    Expected<void, std::string> written = WriteAndClose(std::move(file), bytes, true);
    if (written) {
        errno = 0;
        if (RenameReplacing(temporary, target)) {
            return {};
        }
        written = Unexpected{SystemReason(errno)};
    }
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(temporary), ignored);
    return written;
}

} // namespace corvale
