#include "cli/Command.h"

namespace corvale::cli {

const std::vector<CommandInfo>& Commands() {
    // A new command is a file in this folder and one line here.
    static const std::vector<CommandInfo> commands{
        WriteCommand(),    EnterBootloaderCommand(), ListCommand(),
        UdevRuleCommand(), ConvertCommand(),         InfoCommand(),
    };
    return commands;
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
