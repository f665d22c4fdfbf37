#include "cli/SystemHints.h"

#include <csignal>
#include <unistd.h>

namespace corvale::cli {

std::vector<std::string> Arguments(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

void UseBinaryStandardOutput() {}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::string AccessDeniedHint() {
    return "To let the logged-in user open Corvale devices, install the udev rule:\n"
           "  corvale-flash udev-rule | sudo tee /etc/udev/rules.d/70-corvale.rules\n"
           "  sudo udevadm control --reload && sudo udevadm trigger\n"
           "then unplug and replug the device.";
}

} // namespace corvale::cli
