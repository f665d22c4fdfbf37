#include "protocol/FirmwareTransfer.h"

#include "protocol/Bootloader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace corvale {

namespace {

constexpr std::string_view PAGE_WRITTEN = "Page written: ";
constexpr std::string_view PAGE_WRITE_ERROR = "Page write error: ";

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

std::string FormatPageLine(std::string_view prefix, std::uint32_t page, std::uint32_t pageCount) {
    return std::string(prefix) + std::to_string(page) + "/" + std::to_string(pageCount);
}

bool ParseDecimal(std::string_view text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

} // namespace

std::string PageWrittenLine(std::uint32_t page, std::uint32_t pageCount) {
    return FormatPageLine(PAGE_WRITTEN, page, pageCount);
}

std::string PageWriteErrorLine(std::uint32_t page, std::uint32_t pageCount) {
    return FormatPageLine(PAGE_WRITE_ERROR, page, pageCount);
}

std::optional<PageLine> ParsePageLine(std::string_view line) {
    PageLine parsed{};
    if (line.starts_with(PAGE_WRITTEN)) {
        parsed.written = true;
        line.remove_prefix(PAGE_WRITTEN.size());
    } else if (line.starts_with(PAGE_WRITE_ERROR)) {
        parsed.written = false;
        line.remove_prefix(PAGE_WRITE_ERROR.size());
    } else {
        return std::nullopt;
    }
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos || !ParseDecimal(line.substr(0, slash), parsed.page) ||
        !ParseDecimal(line.substr(slash + 1), parsed.pageCount)) {
        return std::nullopt;
    }
    return parsed;
}

std::uint32_t PageCountFor(std::uint32_t fileSize) {
    constexpr auto pageSize = static_cast<std::uint32_t>(PAGE_SIZE);
    return fileSize / pageSize + (fileSize % pageSize != 0 ? 1u : 0u);
}

TransferOutcome FirmwareTransfer::WriteFirmware(DeviceLink& link, WindowFacilities& window) {
    fileErrorReason_.clear();
    failedPage_ = 0;

    std::string chosen;
    if (!window.ChooseFile(chosen)) {
        return TransferOutcome::Cancelled;
    }
    fileName_ = chosen;

    if (const TransferOutcome loaded = LoadImage(window); loaded != TransferOutcome::Completed) {
        return loaded;
    }
    return SendPages(link, window);
}

TransferOutcome FirmwareTransfer::FileError(WindowFacilities& window, TransferOutcome outcome,
                                            std::string reason) {
    ImageFile.reset();
    fileErrorReason_ = std::move(reason);
    switch (outcome) {
    case TransferOutcome::FileOpenError:
        window.ShowMessageBox(TEXT_FILE_OPEN_ERROR, CAPTION_FILE_OPEN_ERROR);
        break;
    case TransferOutcome::FileTooLong:
        window.ShowMessageBox(TEXT_FILE_TOO_LONG, CAPTION_FILE_TOO_LONG);
        break;
    case TransferOutcome::FileReadError:
        window.ShowMessageBox(TEXT_FILE_READ_ERROR, CAPTION_FILE_READ_ERROR);
        break;
    case TransferOutcome::Completed:
    case TransferOutcome::Cancelled:
    case TransferOutcome::PageRefused:
    case TransferOutcome::ExchangeFailed:
    case TransferOutcome::EndOfTransferFailed:
        break;
    }
    return outcome;
}

TransferOutcome FirmwareTransfer::LoadImage(WindowFacilities& window) {
    // Opening a FIFO or a device node for reading can block forever, and a
    // folder is no image: only regular files (or links to them) are opened.
    std::error_code statusError;
    const auto status = std::filesystem::status(fileName_, statusError);
    if (statusError) {
        return FileError(window, TransferOutcome::FileOpenError, statusError.message());
    }
    if (!std::filesystem::is_regular_file(status)) {
        return FileError(window, TransferOutcome::FileOpenError, "not a regular file");
    }

    errno = 0;
    ImageFile.reset(std::fopen(fileName_.c_str(), "rb"));
    if (!ImageFile) {
        return FileError(window, TransferOutcome::FileOpenError, SystemReason(errno));
    }

    std::FILE* file = ImageFile.get();
    // A length that cannot be learnt is treated like one that is too long.
    const long length = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1L;
    if (length < 0) {
        return FileError(window, TransferOutcome::FileTooLong, "its length cannot be determined");
    }
    if (static_cast<unsigned long>(length) > MAX_IMAGE_SIZE) {
        return FileError(window, TransferOutcome::FileTooLong,
                         std::to_string(length) + " bytes, at most " +
                             std::to_string(MAX_IMAGE_SIZE) + " allowed");
    }
    FileSize = static_cast<std::uint32_t>(length);

    errno = 0;
    std::size_t bytesRead = 0;
    if (std::fseek(file, 0, SEEK_SET) == 0) {
        bytesRead = std::fread(Image.data(), 1, FileSize, file);
    }
    const bool readFailed = std::ferror(file) != 0;
    const int readErrno = errno;
    ImageFile.reset();
    if (bytesRead != FileSize) {
        return FileError(window, TransferOutcome::FileReadError,
                         readFailed && readErrno != 0
                             ? SystemReason(readErrno)
                             : "read " + std::to_string(bytesRead) + " of " +
                                   std::to_string(FileSize) + " bytes");
    }

    // A last, partial page is cut from Image: whatever follows the file must
    // be zero, never the tail of an earlier, longer image.
    std::fill(Image.begin() + FileSize, Image.end(), std::uint8_t{0});
    PageCount = PageCountFor(FileSize);
    return TransferOutcome::Completed;
}

TransferOutcome FirmwareTransfer::SendPages(DeviceLink& link, WindowFacilities& window) {
    window.SetProgressPosition(0);
    window.SetProgressMin(0);
    window.SetProgressMax(static_cast<int>(PageCount));

    for (std::uint32_t page = 0; page < PageCount; ++page) {
        const PageData data{Image.data() + static_cast<std::size_t>(page) * PAGE_SIZE, PAGE_SIZE};
        const PageResult result = ExchangePage(link, data, static_cast<std::uint16_t>(page));
        if (result != PageResult::Accepted) {
            failedPage_ = page;
            window.AppendLog(PageWriteErrorLine(page, PageCount));
            return result == PageResult::Refused ? TransferOutcome::PageRefused
                                                 : TransferOutcome::ExchangeFailed;
        }
        window.AppendLog(PageWrittenLine(page, PageCount));
        window.SetProgressPosition(window.ProgressPosition() + 1);
    }

    if (!SendEndOfTransfer(link)) {
        window.AppendLog(TEXT_END_OF_TRANSFER_ERROR);
        return TransferOutcome::EndOfTransferFailed;
    }
    return TransferOutcome::Completed;
}

} // namespace corvale
