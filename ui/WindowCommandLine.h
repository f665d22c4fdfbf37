// SPDX-License-Identifier: MIT
// The command line of the window program, whatever its toolkit: a try-out
// with --simulate[=FAULTS], --help and --version (answered without any
// window), the toolkit's own options passed through, anything else refused
// with the usage.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

struct WindowCommandLine {
    enum class Action { OpenWindow, Help, Version, Usage };
    Action action = Action::OpenWindow;
    std::optional<std::string> simulation; // --simulate's fault list, when given
    std::string problem;                   // Usage: what is wrong
};

// The options a toolkit takes on the command line of its programs: those
// followed by a value (Qt's -platform NAME) and plain flags.
struct ToolkitOptions {
    std::vector<std::string_view> withValue;
    std::vector<std::string_view> flags;
};

// `args` excludes the program's name.
WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& args,
                                         const ToolkitOptions& toolkit = {});

// What --help prints, and (after the problem) what a bad command line does.
std::string WindowUsage();

// Said when there is no display to open the window on.
inline constexpr const char* kNoDisplay =
    "corvale-bootloader: no display to open the window on; corvale-flash writes firmware "
    "without one";

} // namespace corvale
