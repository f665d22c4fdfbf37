#include "protocol/Bootloader.h"

namespace corvale {

namespace {

bool SendCommand(DeviceLink& link, std::uint8_t command) {
    return link.WriteReport(BuildCommandReport(command)) == kReportSize;
}

PageResult WriteFailure(LinkFailure failure) {
    return failure == LinkFailure::Gone ? PageResult::DeviceGone : PageResult::WriteFailed;
}

PageResult ReadFailure(std::size_t bytesRead, LinkFailure failure) {
    if (bytesRead > 0) {
        return PageResult::ShortAnswer;
    }
    switch (failure) {
    case LinkFailure::Timeout:
        return PageResult::NoAnswer;
    case LinkFailure::Gone:
        return PageResult::DeviceGone;
    case LinkFailure::ShortTransfer:
        return PageResult::ShortAnswer;
    case LinkFailure::None:
    case LinkFailure::NotOpen:
    case LinkFailure::SystemError:
        break;
    }
    return PageResult::ReadFailed;
}

} // namespace

PageResult ExchangePage(DeviceLink& link, PageData data, std::uint16_t pageNumber) {
    link.DropQueuedAnswers();

    if (link.WriteReport(BuildWritePageReport(data, pageNumber)) != kReportSize) {
        return WriteFailure(link.LastFailure());
    }

    Report answer{};
    const std::size_t bytesRead = link.ReadReport(answer);
    if (bytesRead != kReportSize) {
        return ReadFailure(bytesRead, link.LastFailure());
    }
    return IsPageAccepted(answer, bytesRead) ? PageResult::Accepted : PageResult::Refused;
}

bool WritePage(DeviceLink& link, PageData data, std::uint16_t pageNumber) {
    return ExchangePage(link, data, pageNumber) == PageResult::Accepted;
}

bool SendEnterBootloader(DeviceLink& link) {
    return SendCommand(link, kCmdEnterBootloader);
}

bool SendEndOfTransfer(DeviceLink& link) {
    return SendCommand(link, kCmdEndOfTransfer);
}

} // namespace corvale
