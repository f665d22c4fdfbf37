// SPDX-License-Identifier: MIT
// One corvale-flash command: its name, what it does, what it takes and how
// it runs. Every command is one of these, registered in Commands(); the
// parser, the help, the unknown-command message and the shell completion
// all read that one list.
#pragma once

#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "device/HidDevice.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::cli {

// Where devices come from: the system, or (--simulate) virtual devices.
using HidBackendFactory = std::function<std::unique_ptr<HidBackend>(const Options&)>;

// What a command runs with.
struct CommandContext {
    const Options& options;
    Output& output;
    const Console& console;
    const HidBackendFactory& makeBackend;
};

// A word the command takes after its name, stored in Options.
struct Argument {
    const char* name; // "FILE"
    const char* help;
    std::string Options::*field;
};

struct CommandInfo {
    const char* name;
    const char* summary;
    std::vector<Argument> arguments;
    // The options of the whole program that change what this command does,
    // by name ("--timeout"), in the order its help lists them.
    std::vector<std::string_view> options;
    // Runs the command; it tells its own failures and its JSON "end".
    ExitCode (*run)(const CommandContext& context);
    // Sends pages, so that every fault of --simulate changes what it does;
    // the others see only the faults of the bus (devices:K). FaultsFor
    // (cli/Faults.h) gives them.
    bool writesPages = false;
};

// Every command, in the order the help lists them.
const std::vector<CommandInfo>& Commands();
// The command called `name`; nullptr when there is none.
const CommandInfo* FindCommand(std::string_view name);

} // namespace corvale::cli
