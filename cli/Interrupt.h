// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM during a transfer. While an InterruptWatch lives, the
// first SIGINT or SIGTERM only asks the transfers to stop before their next
// page (the exchange in flight ends within its timeout, and no end command
// goes out); a second SIGINT ends the program at once. A station is more
// patient: its first signal only stops it taking new boards, the second
// stops the transfers, the third ends it. Outside a watch the signals keep
// their default behaviour.
#pragma once

#include "cli/ExitCodes.h"

namespace corvale::cli {

class InterruptWatch {
public:
    enum class Patience {
        StopTransfers, // the first signal stops the transfers
        FinishBoards,  // the first lets them finish, the second stops them
    };
    explicit InterruptWatch(Patience patience = Patience::StopTransfers);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal caught since the watch began, or 0.
    static int Caught();
    // Whether the transfers should stop before their next page.
    static bool StopTransfers();
    // The shell's own code for a program stopped by the signal caught: 130,
    // 143 (130 when none was).
    static ExitCode InterruptedCode();

private:
    void (*previousInt_)(int);
    void (*previousTerm_)(int);
};

} // namespace corvale::cli
