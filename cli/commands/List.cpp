// SPDX-License-Identifier: MIT
// `list`: the present Corvale devices, one line (or event) each, in the
// order the system enumerates them.
#include "cli/Command.h"
#include "cli/CommandPresenter.h"
#include "cli/DeviceRunner.h"

namespace corvale::cli {

namespace {

ExitCode Run(const CommandContext& context) {
    const std::unique_ptr<HidBackend> backend = context.makeBackend(context.options);
    const DeviceRunner runner{context.options, *backend, context.output, false};
    CommandPresenter presenter{context.output, context.options, false};
    const auto devices = runner.PresentDevices();
    ExitCode code = EXIT_DONE;
    if (!devices) {
        code = DeviceRunner::CannotList(presenter);
    } else if (devices->empty()) {
        code = runner.NotFound(presenter);
    }
    for (const HidInterface& device : devices ? *devices : std::vector<HidInterface>{}) {
        // Only Corvales are listed, so their numbers are there; shown as
        // lsusb shows them, the same on every system.
        const UsbIds ids = device.ids.value_or(kCorvaleIds);
        presenter.Log(device.path + "\t" + UsbIdText(ids) + "\t" + device.serial);
        presenter.Emit({{"event", "device"},
                        {"path", device.path},
                        {"vendor_id", ids.vendor},
                        {"product_id", ids.product},
                        {"serial", device.serial}});
    }
    presenter.End(code, {{"devices", devices ? devices->size() : 0}});
    return code;
}

} // namespace

const CommandInfo& ListCommand() {
    static const CommandInfo command{"list",
                                     "List the present Corvale devices",
                                     {},
                                     {"--device", "--serial", "--wait", "--json", "--simulate"},
                                     Run};
    return command;
}

} // namespace corvale::cli
