/*
 * Asks isatty whether the descriptor behind a stream is a terminal.
 */
#include "cli/Terminal.h"

#include <unistd.h>

namespace corvale::cli {

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace corvale::cli
