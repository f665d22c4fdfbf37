// SPDX-License-Identifier: MIT
#include "session/Write.h"

#include "protocol/Bootloader.h"

#include <chrono>

namespace corvale {

// Runs one firmware write over the link under a steady clock and adds a readable explanation to
// the raw result; the enter command gets the same treatment without the timing. A failure travels
// back inside the returned outcome.
WriteOutcome WriteImage(DeviceLink& link, const FirmwareImage& image, TransferObserver& observer,
                        const std::string& timeoutHow, const std::string& enterHow) {
    WriteOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.result = SendFirmware(link, image.Bytes(), observer);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Worded after the clock is read, so this step adds nothing to the reported seconds.
    outcome.explanation = ExplainTransfer(outcome.result, {link.Timeout(), timeoutHow, enterHow});
    return outcome;
}

EnterOutcome EnterBootloader(DeviceLink& link) {
    const LinkResult sent = SendEnterBootloader(link);
    if (sent) {
        return {true, {}};
    }
    return {false, ExplainEnterBootloader(sent.error())};
}

} // namespace corvale
