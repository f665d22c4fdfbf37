// SPDX-License-Identifier: MIT
#include "cli/SystemHints.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale::cli {

// Needs argc of at least 1, as the range starts past the program's name; argc 1 gives an empty
// list.
std::vector<std::string> Arguments(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

// POSIX streams make no difference between text and binary, so there is no mode to switch.
void UseBinaryStandardOutput() {}

void UseBinaryStandardInput() {}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::string AccessDeniedHint() {
    return "To let the logged-in user open Corvale devices, install the udev rule:\n"
           "  corvale-flash udev-rule | sudo tee /etc/udev/rules.d/70-corvale.rules\n"
           "  sudo udevadm control --reload && sudo udevadm trigger\n"
           "then unplug and replug the device.";
}

std::string NotFoundHint(const NotFoundContext& context) {
    // Without the udev rule hidraw nodes belong to root: their devices are
    // listed, but a user may take a board whose node they cannot open for
    // a missing one.
    std::error_code error;
    // The error_code overloads don't throw: a /dev that cannot be opened or read on ends the loop,
    // and the plain hint is returned.
    for (std::filesystem::directory_iterator entry("/dev", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // rfind from position 0 matches only a prefix: "hidraw3" passes, "xhidraw" does not. One
        // node lacking read or write access is enough, whichever device it belongs to.
        if (name.rfind("hidraw", 0) == 0 && ::access(entry->path().c_str(), R_OK | W_OK) != 0) {
            return PlugInHint(context) +
                   "; to let this user open HID devices, install the rule that `corvale-flash "
                   "udev-rule` prints";
        }
    }
    return PlugInHint(context);
}

bool IsStandardOutput(const std::string& path) {
    struct stat named {};
    struct stat out {};
    // stat follows links, so /dev/stdout compares as its target. Inode numbers are unique only
    // within one device, hence both fields; a path that does not exist yet gives false.
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

int TerminalWidth(std::FILE* stream) {
    winsize size{};
    // A terminal may report 0 columns when its size is unset; that too falls back to 80.
    if (::isatty(::fileno(stream)) == 1 && ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

} // namespace corvale::cli
