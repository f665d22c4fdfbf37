// SPDX-License-Identifier: MIT
// Where corvale-flash writes: stdout for the log lines that scripts follow,
// stderr for diagnostics and, on a terminal only, a live progress bar.
#pragma once

#include <istream>
#include <ostream>

namespace corvale::cli {

struct Console {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    bool outIsTerminal = false;
    int width = 80;             // columns of the terminal stdout is (help)
    int errWidth = 80;          // columns of the terminal stderr is (hints)
    std::istream* in = nullptr; // the image of `write -`; none: nothing comes in
    bool inIsTerminal = false;  // a person typing, not a pipe: no image comes that way
    // The columns of stderr's terminal as they are now, for what stands on
    // its last line (a window may be resized meanwhile); none: errWidth.
    int (*errWidthNow)() = nullptr;
};

} // namespace corvale::cli
