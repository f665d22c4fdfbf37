// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM during a transfer. While an InterruptWatch lives, each
// SIGINT or SIGTERM is counted. The first asks the transfers to stop before
// their next page (the exchange in flight ends within its timeout, and no
// end command goes out); the next is a hard stop: what is in progress is
// told as interrupted (its end event, its record, synced) and the program
// ends at once. A station is more patient: its first signal only stops it
// taking new boards, the second stops the transfers, the third is the hard
// stop. Once the hard stop has had 3 s to tell, one signal more ends the
// program as the signal would, told or not. Outside a watch the signals
// keep their default behaviour.
#pragma once

#include "cli/ExitCodes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace corvale::cli {

class TerminalKeys;

class InterruptWatch {
public:
    enum class Patience {
        StopTransfers, // the first signal stops the transfers
        FinishBoards,  // the first lets them finish, the second stops them
    };
    struct Listener {
        // Each signal counted, in order (1 for the first): on a thread of
        // the watch's own, never in the signal handler.
        std::function<void(int count)> counted;
        // After the hard stop's signal: tells what is in progress and gives
        // the exit code; the program then flushes its output and ends. Left
        // empty, whoever runs the watch looks at HardStop() itself.
        std::function<ExitCode()> hardStop;
    };
    explicit InterruptWatch(Patience patience = Patience::StopTransfers, Listener listener = {});
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal caught last since the watch began, or 0.
    static int Caught();
    // How many signals since the watch began.
    static int Count();
    // Whether the transfers should stop before their next page.
    static bool StopTransfers();
    // Whether the hard stop's signal came.
    static bool HardStop();
    // How many signals the hard stop takes under this watch (2 or 3).
    static int HardStopAt();
    // The shell's own code for a program stopped by the signal caught: 130,
    // 143 (130 when none was).
    static ExitCode InterruptedCode();

private:
    void Watch();

    void (*previousInt_)(int);
    void (*previousTerm_)(int);
    Listener listener_;
    std::atomic<bool> done_{false};
    std::thread watcher_;
    std::unique_ptr<TerminalKeys> keys_; // a terminal's Ctrl-C, each counted
};

} // namespace corvale::cli
