#include "protocol/Bootloader.h"

namespace corvale {

namespace {

bool SendCommand(DeviceLink& link, std::uint8_t command) {
    return link.WriteReport(BuildCommandReport(command)) == REPORT_SIZE;
}

} // namespace

PageResult ExchangePage(DeviceLink& link, PageData data, std::uint16_t pageNumber) {
    link.DropQueuedAnswers();

    if (link.WriteReport(BuildWritePageReport(data, pageNumber)) != REPORT_SIZE) {
        return PageResult::WriteFailed;
    }

    Report answer{};
    const std::size_t bytesRead = link.ReadReport(answer);
    if (bytesRead != REPORT_SIZE) {
        return PageResult::AnswerFailed;
    }
    return IsPageAccepted(answer, bytesRead) ? PageResult::Accepted : PageResult::Refused;
}

bool WritePage(DeviceLink& link, PageData data, std::uint16_t pageNumber) {
    return ExchangePage(link, data, pageNumber) == PageResult::Accepted;
}

bool SendEnterBootloader(DeviceLink& link) {
    return SendCommand(link, CMD_ENTER_BOOTLOADER);
}

bool SendEndOfTransfer(DeviceLink& link) {
    return SendCommand(link, CMD_END_OF_TRANSFER);
}

} // namespace corvale
