// SPDX-License-Identifier: MIT
// `enter-bootloader`: one report that asks the running firmware to hand over
// to its bootloader. Nothing comes back to judge but the write itself.
#include "cli/Command.h"
#include "cli/DeviceCommand.h"
#include "cli/DeviceRunner.h"
#include "messages/Messages.h"

#include <string>

namespace corvale::cli {

namespace {

class EnterBootloaderOnDevice final : public DeviceCommand {
public:
    ExitCode Run(BoardSession& board, CommandPresenter& presenter) override {
        const BoardVerdict& verdict = board.Enter();
        if (!verdict.Done()) {
            presenter.Diagnose("corvale-flash: enter bootloader: " + verdict.explanation.error);
        }
        return DeviceRunner::Conclude(presenter, verdict, nlohmann::json::object(), true);
    }
};

ExitCode Run(const CommandContext& context) {
    // Declared before the runner, which uses it, so that it is destroyed after it.
    const std::unique_ptr<HidBackend> backend = context.makeBackend(context.options);
    DeviceRunner runner{context.options, *backend, context.output, false};
    // The runner gets a factory rather than a command, so each call makes a fresh one.
    const DeviceCommandFactory makeCommand = [] {
        return std::make_unique<EnterBootloaderOnDevice>();
    };
    return context.options.all ? runner.RunOnAll(makeCommand) : runner.RunOnFirst(makeCommand);
}

} // namespace

const CommandInfo& EnterBootloaderCommand() {
    // Listing --simulate is what lets FaultsFor return entries for this command.
    static const CommandInfo command{
        "enter-bootloader",
        "Switch the device to its bootloader",
        {},
        {"--device", "--serial", "--all", "--wait", "--timeout", "--json", "--simulate"},
        Run};
    return command;
}

} // namespace corvale::cli
