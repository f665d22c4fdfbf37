/*
 * Asks the C runtime's _isatty, which accepts any character device.
 */
#include "cli/Terminal.h"

#include <io.h>

namespace corvale::cli {

bool IsTerminal(std::FILE* stream) {
    return ::_isatty(::_fileno(stream)) != 0;
}

} // namespace corvale::cli
