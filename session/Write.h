// SPDX-License-Identifier: MIT
// The two use cases every front end offers, run the one way: a front end
// gives the link, the image and an observer for the pages, and shows the
// outcome it gets back.
#pragma once

#include "image/FirmwareImage.h"
#include "protocol/DeviceLink.h"
#include "protocol/FirmwareTransfer.h"
#include "session/Explain.h"

#include <string>

namespace corvale {

struct WriteOutcome {
    TransferResult result;
    double seconds = 0;      // from the first page out to the end
    Explanation explanation; // empty when the write completed
    bool Completed() const { return result.outcome == TransferOutcome::Completed; }
};

// Sends `image` page by page, then the end command. `timeoutHow` tells the
// user how to allow a slow device more time, `enterHow` how to switch a
// board to its bootloader (see TimeoutAdvice).
WriteOutcome WriteImage(DeviceLink& link, const FirmwareImage& image, TransferObserver& observer,
                        const std::string& timeoutHow = {}, const std::string& enterHow = {});

struct EnterOutcome {
    bool sent = false;
    Explanation explanation; // empty when the report went out
};

EnterOutcome EnterBootloader(DeviceLink& link);

} // namespace corvale
