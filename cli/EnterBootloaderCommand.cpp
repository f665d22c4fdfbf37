/*
 * Has SendEnterBootloader write the report and turns its outcome into an exit code and an end
 * event, both derived from `sent` so that they agree.
 */
#include "cli/EnterBootloaderCommand.h"

#include "messages/Messages.h"
#include "protocol/Bootloader.h"

#include <string>

namespace corvale::cli {

ExitCode EnterBootloaderCommand::Run(DeviceLink& link, CommandPresenter& presenter) {
    const bool sent = SendEnterBootloader(link);
    const ExitCode code = sent ? EXIT_DONE : EXIT_IO;
    nlohmann::json end{{"event", "end"},
                       {"command", "enter-bootloader"},
                       {"result", sent ? "done" : "failed"},
                       {"exit code", static_cast<int>(code)}};
    if (!sent) {
        // `sent` holds only yes or no; the reason comes from the link.
        const std::string reason = Describe(link.LastFailure());
        presenter.Diagnose("corvale-flash: enter bootloader: " + reason);
        end["error"] = reason;
    }
    presenter.Emit(std::move(end));
    return code;
}

} // namespace corvale::cli
