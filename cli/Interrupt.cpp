// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <csignal>

namespace corvale::cli {

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void OnSignal(int signal) {
    if (caught != 0 && signal == SIGINT) {
        // A second Ctrl-C: the user does not want to wait for the exchange.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    caught = signal;
    std::signal(signal, OnSignal); // some systems reset the handler
}

} // namespace

InterruptWatch::InterruptWatch()
    : previousInt_((caught = 0, std::signal(SIGINT, OnSignal))),
      previousTerm_(std::signal(SIGTERM, OnSignal)) {}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
}

int InterruptWatch::Caught() {
    return caught;
}

} // namespace corvale::cli
