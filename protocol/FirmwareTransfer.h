// The "Write firmware" command: ask for an image file, check it, send it page
// by page and close a complete transfer with the end command.
//
// An image is a raw binary of 0 to MAX_IMAGE_SIZE bytes, sent exactly as it
// stands in the file. A bad file never reaches the device: every file check
// comes before the first report is written.
#pragma once

#include "protocol/DeviceLink.h"
#include "protocol/Report.h"
#include "protocol/WindowFacilities.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

enum class TransferOutcome {
    Completed,           // every page accepted and the end command written
    Cancelled,           // no file was chosen; nothing shown, nothing sent
    FileOpenError,       // missing, unreadable or not a regular file
    FileTooLong,         // longer than MAX_IMAGE_SIZE, or its length unknown
    FileReadError,       // fewer bytes could be read than the file's length
    PageRefused,         // the device answered a page without PAGE_ACK
    ExchangeFailed,      // a page was not sent whole or got no whole answer
    EndOfTransferFailed, // every page accepted, but the end command not written
};

// The texts the user sees; they are the device tools' own wording.
inline constexpr const char* TEXT_FILE_OPEN_ERROR = "File open error.";
inline constexpr const char* CAPTION_FILE_OPEN_ERROR = "File open error";
inline constexpr const char* TEXT_FILE_TOO_LONG = "Firmware file error.";
inline constexpr const char* CAPTION_FILE_TOO_LONG = "File to long.";
inline constexpr const char* TEXT_FILE_READ_ERROR = "File read error.";
inline constexpr const char* CAPTION_FILE_READ_ERROR = "File read error";
inline constexpr const char* TEXT_END_OF_TRANSFER_ERROR = "End of transfer error.";

std::string PageWrittenLine(std::uint32_t page, std::uint32_t pageCount);
std::string PageWriteErrorLine(std::uint32_t page, std::uint32_t pageCount);

// The reading of a line made by the two functions above, for callers that
// follow the log as data rather than text.
struct PageLine {
    bool written; // "Page written: " rather than "Page write error: "
    std::uint32_t page;
    std::uint32_t pageCount;
};
std::optional<PageLine> ParsePageLine(std::string_view line);

// Pages needed for an image of `fileSize` bytes; a last, partial page counts.
std::uint32_t PageCountFor(std::uint32_t fileSize);

class FirmwareTransfer {
public:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // The state of the current (or last) transfer. It lives as long as its
    // owner (the main window), but the file is open only while it is read.
    std::unique_ptr<std::FILE, FileCloser> ImageFile;
    std::uint32_t FileSize = 0;
    std::uint32_t PageCount = 0;
    std::array<std::uint8_t, MAX_IMAGE_SIZE> Image{};

    // Runs one whole transfer: the file dialog, the file checks, every page in
    // ascending order (one log line and one progress step each), then the end
    // command. Stops at the first page that fails. The window sees the whole
    // story; the result lets non-interactive callers tell outcomes apart.
    TransferOutcome WriteFirmware(DeviceLink& link, WindowFacilities& window);

    // Details of the last run, for callers that explain failures in more
    // words than the window does.
    const std::string& FileName() const { return fileName_; }
    const std::string& FileErrorReason() const { return fileErrorReason_; }
    std::uint32_t FailedPage() const { return failedPage_; }

private:
    // Opens, checks and reads the chosen file into Image. Returns Completed
    // when Image holds the whole file and zeros after it.
    TransferOutcome LoadImage(WindowFacilities& window);
    TransferOutcome FileError(WindowFacilities& window, TransferOutcome outcome,
                              std::string reason);
    TransferOutcome SendPages(DeviceLink& link, WindowFacilities& window);

    std::string fileName_;
    std::string fileErrorReason_;
    std::uint32_t failedPage_ = 0;
};

} // namespace corvale
