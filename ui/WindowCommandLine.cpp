#include "ui/WindowCommandLine.h"

#include <algorithm>

namespace corvale {

namespace {

bool Among(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

WindowCommandLine Refused(std::string problem) {
    WindowCommandLine line;
    line.action = WindowCommandLine::Action::Usage;
    line.problem = std::move(problem);
    return line;
}

} // namespace

WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& args,
                                         const ToolkitOptions& toolkit) {
    WindowCommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.action = WindowCommandLine::Action::Help;
            return line;
        }
        if (arg == "--version") {
            line.action = WindowCommandLine::Action::Version;
            return line;
        }
        if (arg == "--simulate") {
            line.simulation = std::string();
            continue;
        }
        if (arg.rfind("--simulate=", 0) == 0) {
            line.simulation = arg.substr(11);
            continue;
        }
        const std::string name = arg.substr(0, arg.find('='));
        if (Among(toolkit.withValue, name)) {
            if (name == arg && ++i == args.size()) {
                return Refused(arg + " needs a value");
            }
            continue;
        }
        if (Among(toolkit.flags, arg)) {
            continue;
        }
        return Refused(arg.size() > 1 && arg[0] == '-' ? "unknown option: " + arg
                                                       : "unexpected argument: " + arg);
    }
    return line;
}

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
