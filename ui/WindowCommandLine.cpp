// SPDX-License-Identifier: MIT
#include "ui/WindowCommandLine.h"

#include <algorithm>

namespace corvale {

namespace {

// Whole words are compared, case included; with the default, empty ToolkitOptions nothing matches,
// so toolkit options are refused.
bool Among(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Starts from a fresh result, so a simulation read from an earlier word is dropped once a later
// word is bad.
WindowCommandLine Refused(std::string problem) {
    WindowCommandLine line;
    line.action = WindowCommandLine::Action::Usage;
    line.problem = std::move(problem);
    return line;
}

} // namespace

// Help wins over version, and both win over errors: "--bogus --version --help" gives Help. These
// two scans don't skip option values, so "-title --help" gives Help too.
WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& args,
                                         const ToolkitOptions& toolkit) {
    WindowCommandLine line;
    // Asked for wherever they stand, as corvale-flash answers them.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            line.action = WindowCommandLine::Action::Help;
            return line;
        }
    }
    for (const std::string& arg : args) {
        if (arg == "--version") {
            line.action = WindowCommandLine::Action::Version;
            return line;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--simulate") {
            // Set but empty, which differs from nullopt: main.cpp opens the system backend only
            // when this holds no value.
            line.simulation = std::string();
            continue;
        }
        if (arg.rfind("--simulate=", 0) == 0) {
            // 11 is the length of "--simulate="; with nothing after it the result equals plain
            // "--simulate". When repeated, the last one counts.
            line.simulation = arg.substr(11);
            continue;
        }
        // The toolkit takes its values as the next word only (Qt reads
        // -platform=NAME as an option of that whole name).
        if (Among(toolkit.withValue, arg)) {
            // Steps over the value unexamined; if the option is the last word, i reaches
            // args.size() and there is none.
            if (++i == args.size()) {
                return Refused(arg + " needs a value");
            }
            continue;
        }
        if (Among(toolkit.flags, arg)) {
            continue;
        }
        // A lone "-" or an empty word counts as an argument, not an option.
        return Refused(arg.size() > 1 && arg[0] == '-' ? "unknown option: " + arg
                                                       : "unexpected argument: " + arg);
    }
    return line;
}

// Ends with its own newline, so callers print it as it stands.
std::string WindowUsage() {
    return "Usage: corvale-bootloader [--simulate[=FAULTS]]\n"
           "       corvale-bootloader --version\n"
           "\n"
           "Opens the window that writes firmware into a Corvale device over USB HID.\n"
           "\n"
           "  --simulate[=FAULTS]  Try the window with virtual devices instead of\n"
           "                       hardware, healthy or with the faults listed (as for\n"
           "                       corvale-flash --simulate)\n"
           "  --version            Print the program's version and exit\n"
           "  -h, --help           Print this help and exit\n"
           "\n"
           "From a terminal, or without a display, corvale-flash writes firmware too.\n";
}

} // namespace corvale
