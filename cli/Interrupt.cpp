// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <csignal>

namespace corvale::cli {

namespace {

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t signals = 0;         // how many since the watch began
volatile std::sig_atomic_t toStopTransfers = 1; // how many it takes to stop the transfers

extern "C" void OnSignal(int signal) {
    if (signals >= toStopTransfers && signal == SIGINT) {
        // One Ctrl-C more than stops the transfers: the user does not want
        // to wait for the exchange.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    caught = signal;
    signals = signals + 1;
    std::signal(signal, OnSignal); // some systems reset the handler
}

// A fresh count for a new watch; gives the SIGINT handler it replaces.
void (*Arm(InterruptWatch::Patience patience))(int) {
    caught = 0;
    signals = 0;
    toStopTransfers = patience == InterruptWatch::Patience::FinishBoards ? 2 : 1;
    return std::signal(SIGINT, OnSignal);
}

} // namespace

InterruptWatch::InterruptWatch(Patience patience)
    : previousInt_(Arm(patience)), previousTerm_(std::signal(SIGTERM, OnSignal)) {}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
}

int InterruptWatch::Caught() {
    return caught;
}

ExitCode InterruptWatch::InterruptedCode() {
    return static_cast<ExitCode>(128 + (caught != 0 ? caught : SIGINT));
}

bool InterruptWatch::StopTransfers() {
    return signals >= toStopTransfers;
}

} // namespace corvale::cli
