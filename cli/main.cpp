// SPDX-License-Identifier: MIT
#include "cli/CorvaleFlash.h"
#include "cli/ExitCodes.h"
#include "cli/SystemHints.h"

#include <cstdio>
#include <exception>
#include <iostream>

// Sets up the process's streams, describes them and the terminal in a Console, and returns the
// code of RunCorvaleFlash.
int main(int argc, char** argv) {
    // Both calls change process-wide behaviour, so they come before any input or output.
    corvale::cli::IgnoreBrokenPipes();
    corvale::cli::UseBinaryStandardInput();
    try {
        const std::vector<std::string> args = corvale::cli::Arguments(argc, argv);
        // The widths are measured once here; the closing lambda measures standard error's again at
        // each call.
        const corvale::cli::Console console{std::cout,
                                            std::cerr,
                                            corvale::cli::IsTerminal(stderr),
                                            corvale::cli::IsTerminal(stdout),
                                            corvale::cli::TerminalWidth(stdout),
                                            corvale::cli::TerminalWidth(stderr),
                                            &std::cin,
                                            corvale::cli::IsTerminal(stdin),
                                            [] { return corvale::cli::TerminalWidth(stderr); }};
        return corvale::cli::RunCorvaleFlash(args, console);
    } catch (const std::exception& error) {
        // Reached by exceptions derived from std::exception that the program let through.
        std::cerr << "corvale-flash: " << error.what() << '\n';
        return corvale::cli::EXIT_SOFTWARE;
    }
}
