// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM during a transfer. While an InterruptWatch lives, the
// first SIGINT or SIGTERM only asks the transfers to stop before their next
// page (the exchange in flight ends within its timeout, and no end command
// goes out); a second SIGINT ends the program at once. Outside a watch the
// signals keep their default behaviour.
#pragma once

namespace corvale::cli {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal caught since the watch began, or 0.
    static int Caught();

private:
    void (*previousInt_)(int);
    void (*previousTerm_)(int);
};

} // namespace corvale::cli
