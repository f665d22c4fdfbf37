// SPDX-License-Identifier: MIT
// `udev-rule`: the rule that lets the logged-in user open Corvale devices,
// as the Linux package installs it.
#include "cli/UdevRule.h"

#include "cli/Command.h"
#include "cli/CommandPresenter.h"

namespace corvale::cli {

namespace {

ExitCode Run(const CommandContext& context) {
    CommandPresenter presenter{context.output, context.options, false};
    if (presenter.Json()) {
        presenter.Emit({{"event", "udev rule"}, {"name", "70-corvale.rules"}, {"rule", kUdevRule}});
    } else {
        context.output.Text(kUdevRule);
    }
    presenter.End(EXIT_DONE);
    return EXIT_DONE;
}

} // namespace

const CommandInfo& UdevRuleCommand() {
    static const CommandInfo command{"udev-rule",
                                     "Print the udev rule that lets users open Corvale devices",
                                     {},
                                     {"--json"},
                                     Run};
    return command;
}

} // namespace corvale::cli
