// SPDX-License-Identifier: MIT
// `enter-bootloader`: one report that asks the running firmware to hand over
// to its bootloader. Nothing comes back to judge but the write itself.
#include "cli/Command.h"
#include "cli/DeviceCommand.h"
#include "cli/DeviceRunner.h"
#include "messages/Messages.h"
#include "protocol/Bootloader.h"

#include <string>

namespace corvale::cli {

namespace {

// Keeps no state between calls: each Run sends its one report and ends with one event.
class EnterBootloaderOnDevice final : public DeviceCommand {
public:
    ExitCode Run(HidLink& link, CommandPresenter& presenter) override {
        const LinkResult sent = SendEnterBootloader(link);
        if (sent) {
            presenter.End(EXIT_DONE);
            return EXIT_DONE;
        }
        // The error is read only here, after the success path has returned; the same text goes to
        // the user and into the event.
        const std::string reason = Describe(sent.error());
        presenter.Diagnose("corvale-flash: enter bootloader: " + reason);
        presenter.End(EXIT_IO, {{"error", reason}});
        return EXIT_IO;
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
