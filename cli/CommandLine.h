// SPDX-License-Identifier: MIT
// The command line of corvale-flash: its options (declared once, in one
// table), the parse into Options, and the help, wrapped to the terminal.
#pragma once

#include "base/Expected.h"
#include "cli/Command.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Output.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvale::cli {

// The words of the options whose final form needs a check of its own
// (a range, an address in hexadecimal), as the parser reads them.
struct TypedWords {
    int timeoutMs = static_cast<int>(DeviceLink::kDefaultTimeout.count());
    double waitSeconds = 0;
    int jobs = 0;
    std::string base;
    std::string fill;
};

// Where the parser puts an option's value: a flag's bool, a word kept as
// typed, or a word checked afterwards.
using OptionTarget = std::variant<bool Options::*, std::string Options::*, int TypedWords::*,
                                  double TypedWords::*, std::string TypedWords::*>;

struct OptionInfo {
    const char* name;  // "--timeout"
    const char* value; // "MS"; "" for a flag; "[=FAULTS]" for an optional value
    const char* help;
    OptionTarget target;
    std::vector<std::string_view> excludes = {};     // options it cannot go with
    std::vector<std::string> (*choices)() = nullptr; // the only words it takes, when limited
};

// Every option of the program, in the order the help lists them. Any
// option may stand before or after the command.
const std::vector<OptionInfo>& ProgramOptions();

// Parses `args` (without the program's name) into `options`. When the
// program is done already (--help, --version, a bad command line: each
// told here), gives the exit code.
Expected<void, ExitCode> ParseCommandLine(const std::vector<std::string>& args, Output& output,
                                          const Console& console, Options& options);

// `corvale-flash --help`, and `corvale-flash COMMAND --help`, for a
// terminal `width` columns wide.
std::string ProgramHelp(int width);
std::string CommandHelp(const CommandInfo& command, int width);

// `text` broken at spaces into lines of at most `width` columns, the first
// after `lead` and the others after as many spaces (or `indent` columns);
// a word longer than a line stands alone.
std::string Wrapped(std::string_view lead, std::string_view text, int width);
std::string Wrapped(std::string_view lead, std::size_t indent, std::string_view text, int width);

} // namespace corvale::cli
