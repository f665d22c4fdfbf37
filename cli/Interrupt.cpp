// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace corvale::cli {

namespace {

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t signals = 0;         // how many since the watch began
volatile std::sig_atomic_t toStopTransfers = 1; // how many it takes to stop the transfers

// The hard stop comes one signal after the transfers were stopped.
int HardStopCount() {
    return toStopTransfers + 1;
}

extern "C" void OnSignal(int signal) {
    if (signals >= HardStopCount()) {
        // One signal more than the hard stop: whatever holds the hard stop
        // up (a terminal that takes no more output), the user is obeyed.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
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

// How often the watch looks at the count: a signal handler may do next to
// nothing, so a thread of the watch's own does the telling.
constexpr std::chrono::milliseconds kLookEvery{10};

} // namespace

InterruptWatch::InterruptWatch(Patience patience, Listener listener)
    : previousInt_(Arm(patience)), previousTerm_(std::signal(SIGTERM, OnSignal)),
      listener_(std::move(listener)) {
    if (listener_.counted || listener_.hardStop) {
        watcher_ = std::thread([this] { Watch(); });
    }
}

InterruptWatch::~InterruptWatch() {
    done_ = true;
    if (watcher_.joinable()) {
        watcher_.join();
    }
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
}

void InterruptWatch::Watch() {
    int told = 0;
    while (!done_) {
        std::this_thread::sleep_for(kLookEvery);
        const int count = signals;
        for (; told < count; ++told) {
            if (listener_.counted) {
                listener_.counted(told + 1);
            }
        }
        if (count >= HardStopCount() && listener_.hardStop) {
            const ExitCode code = listener_.hardStop();
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            // The threads still waiting on their devices are not waited for:
            // that is what the user asked.
            std::_Exit(code);
        }
    }
}

int InterruptWatch::Caught() {
    return caught;
}

int InterruptWatch::Count() {
    return signals;
}

ExitCode InterruptWatch::InterruptedCode() {
    return static_cast<ExitCode>(128 + (caught != 0 ? caught : SIGINT));
}

bool InterruptWatch::StopTransfers() {
    return signals >= toStopTransfers;
}

bool InterruptWatch::HardStop() {
    return signals >= HardStopCount();
}

int InterruptWatch::HardStopAt() {
    return HardStopCount();
}

} // namespace corvale::cli
