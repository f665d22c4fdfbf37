// SPDX-License-Identifier: MIT
// Where corvale-flash writes: stdout for the log lines that scripts follow,
// stderr for diagnostics and, on a terminal only, a live progress bar.
#pragma once

#include <ostream>

namespace corvale::cli {

struct Console {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    bool outIsTerminal = false;
    int width = 80;    // columns of the terminal stdout is (help)
    int errWidth = 80; // columns of the terminal stderr is (hints)
};

} // namespace corvale::cli
