#include "cli/SystemHints.h"

#include <io.h>

namespace corvale::cli {

bool IsTerminal(std::FILE* stream) {
    return ::_isatty(::_fileno(stream)) != 0;
}

void IgnoreBrokenPipes() {
    // A closed pipe fails the write here; no signal is sent.
}

std::string AccessDeniedHint() {
    // Windows grants HID access to every user; a refusal means another
    // program holds the device exclusively.
    return "Close any other program that uses the device, then try again.";
}

} // namespace corvale::cli
