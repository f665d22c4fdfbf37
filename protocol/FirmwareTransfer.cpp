// SPDX-License-Identifier: MIT
#include "protocol/FirmwareTransfer.h"

#include <algorithm>
#include <array>

namespace corvale {

std::uint32_t PageCountFor(std::uint32_t imageSize) {
    constexpr auto pageSize = static_cast<std::uint32_t>(kPageSize);
    return imageSize / pageSize + (imageSize % pageSize != 0 ? 1u : 0u);
}

TransferResult SendFirmware(DeviceLink& link, std::span<const std::uint8_t> image,
                            TransferObserver& observer) {
    TransferResult result;
    result.pageCount = PageCountFor(static_cast<std::uint32_t>(image.size()));
    observer.TransferStarted(result.pageCount);

    for (std::uint32_t page = 0; page < result.pageCount; ++page) {
        if (!observer.KeepGoing()) {
            result.outcome = TransferOutcome::Interrupted;
            observer.TransferInterrupted(page, result.pageCount);
            return result;
        }
        std::array<std::uint8_t, kPageSize> data{};
        const std::span<const std::uint8_t> source =
            image.subspan(static_cast<std::size_t>(page) * kPageSize);
        std::copy_n(source.begin(), std::min(source.size(), kPageSize), data.begin());

        const PageResult exchanged =
            WritePage(link, PageData{data}, static_cast<std::uint16_t>(page));
        if (exchanged != PageResult::Accepted) {
            result.outcome = TransferOutcome::PageFailed;
            result.pageResult = exchanged;
            observer.PageFailed(page, result.pageCount, exchanged);
            return result;
        }
        result.pagesAccepted = page + 1;
        observer.PageWritten(page, result.pageCount);
    }

    if (const LinkResult sent = SendEndOfTransfer(link); !sent) {
        result.outcome = TransferOutcome::EndOfTransferFailed;
        result.endFailure = sent.error();
        observer.EndOfTransferFailed(sent.error());
        return result;
    }
    observer.EndOfTransferSent();
    return result;
}

} // namespace corvale
