// SPDX-License-Identifier: MIT
#include "cli/Command.h"
#include "cli/Faults.h"

#include <algorithm>

namespace corvale::cli {

// Each defined in its own file of this folder.
const CommandInfo& WriteCommand();
const CommandInfo& StationCommand();
const CommandInfo& EnterBootloaderCommand();
const CommandInfo& ListCommand();
const CommandInfo& UdevRuleCommand();
const CommandInfo& ConvertCommand();
const CommandInfo& InfoCommand();

const std::vector<CommandInfo>& Commands() {
    // A new command is a file in this folder, declared above and listed here.
    static const std::vector<CommandInfo> commands{
        WriteCommand(), StationCommand(),  EnterBootloaderCommand(),
        ListCommand(),  UdevRuleCommand(), ConvertCommand(),
        InfoCommand(),
    };
    return commands;
}

std::vector<SimulationEntry> FaultsFor(const CommandInfo& command) {
    std::vector<SimulationEntry> faults;
    if (std::find(command.options.begin(), command.options.end(), "--simulate") ==
        command.options.end()) {
        return faults; // it talks to no device
    }
    for (const SimulationEntry& entry : SimulationEntries()) {
        if (command.writesPages || !entry.writesOnly) {
            faults.push_back(entry);
        }
    }
    return faults;
}

const CommandInfo* FindCommand(std::string_view name) {
    for (const CommandInfo& command : Commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace corvale::cli
