// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifndef _WIN32
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace corvale::cli {

namespace {

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t signals = 0;         // how many since the watch began
volatile std::sig_atomic_t toStopTransfers = 1; // how many it takes to stop the transfers
// When the hard stop's signal came, in milliseconds of the steady clock
// (lock-free, so a signal handler may touch it); -1: not yet.
std::atomic<long long> hardStopAt{-1};
// How long the hard stop has to tell everything before one more signal ends
// the program as that signal would: several Ctrl-C typed at once, or a key
// held down, must not cut the telling short.
constexpr long long kHardStopMs = 3000;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The hard stop comes one signal after the transfers were stopped.
int HardStopCount() {
    return toStopTransfers + 1;
}

void GiveTerminalBack();

// One signal, from the system or a key: counted, or, one more than the hard
// stop, obeyed as the signal would be whatever holds the hard stop up (a
// terminal that takes no more output).
void Count(int signal, void (*handler)(int)) {
    if (signals >= HardStopCount()) {
        if (hardStopAt >= 0 && NowMs() - hardStopAt > kHardStopMs) {
            GiveTerminalBack();
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        }
        return;
    }
    caught = signal;
    signals = signals + 1;
    if (signals >= HardStopCount()) {
        hardStopAt = NowMs();
    }
    if (handler != nullptr) {
        std::signal(signal, handler); // some systems reset the handler
    }
}

extern "C" void OnSignal(int signal) {
    Count(signal, OnSignal);
}

#ifdef _WIN32
// A console hands each Ctrl-C to its own handler thread: none is merged.
void GiveTerminalBack() {}
} // namespace
class TerminalKeys {};
namespace {
#else
// Several Ctrl-C at once (a multiplexer that sends keys in one go, a key
// held down) reach a program as one SIGINT: the kernel keeps one signal of
// a kind pending. While a watch lives, on a terminal the program has in its
// foreground, the terminal's interrupt key is read as a key instead, each
// press counted; its quit and suspend keys do what they did.
termios given{};                            // the terminal as it was
volatile std::sig_atomic_t terminalTaken = 0;

void GiveTerminalBack() {
    if (terminalTaken != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &given); // async-signal-safe
        terminalTaken = 0;
    }
}

bool TakeTerminal() {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp() ||
        ::tcgetattr(STDIN_FILENO, &given) != 0) {
        return false;
    }
    termios keys = given;
    // No echo either: a ^C echoed after a status line that fills its row
    // would wrap it, and Enter would scroll a copy of it away; the program
    // says what each key did.
    keys.c_lflag &= static_cast<tcflag_t>(~(ISIG | ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
        return false;
    }
    terminalTaken = 1;
    static const bool atExit = std::atexit(GiveTerminalBack) == 0;
    (void)atExit;
    return true;
}

} // namespace

class TerminalKeys {
public:
    TerminalKeys() {
        if (TakeTerminal()) {
            reader_ = std::thread([this] { Read(); });
        }
    }
    ~TerminalKeys() {
        done_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        GiveTerminalBack();
    }
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

private:
    static bool Is(unsigned char key, int which) {
        return given.c_cc[which] != _POSIX_VDISABLE && key == given.c_cc[which];
    }

    void Read() {
        while (!done_ && terminalTaken != 0) {
            pollfd entry{STDIN_FILENO, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0 || (entry.revents & POLLIN) == 0) {
                if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    return; // the terminal went: nothing more to read
                }
                continue;
            }
            unsigned char keys[64];
            const ssize_t read = ::read(STDIN_FILENO, keys, sizeof keys);
            if (read <= 0) {
                return;
            }
            for (ssize_t i = 0; i < read; ++i) {
                if (Is(keys[i], VINTR)) {
                    Count(SIGINT, nullptr);
                } else if (Is(keys[i], VQUIT)) {
                    GiveTerminalBack();
                    std::raise(SIGQUIT);
                } else if (Is(keys[i], VSUSP)) {
                    GiveTerminalBack();
                    std::raise(SIGTSTP);
                    // Continued: in the foreground again, or not.
                    if (!TakeTerminal()) {
                        return;
                    }
                }
            }
        }
    }

    std::atomic<bool> done_{false};
    std::thread reader_;
};

namespace {
#endif

// A fresh count for a new watch; gives the SIGINT handler it replaces.
void (*Arm(InterruptWatch::Patience patience))(int) {
    caught = 0;
    signals = 0;
    hardStopAt = -1;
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
    keys_ = std::make_unique<TerminalKeys>();
}

InterruptWatch::~InterruptWatch() {
    keys_.reset();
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
            GiveTerminalBack();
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
