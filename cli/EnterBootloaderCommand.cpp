#include "cli/EnterBootloaderCommand.h"

#include "protocol/Bootloader.h"

#include <string>

namespace corvale::cli {

ExitCode EnterBootloaderCommand::Run(DeviceLink& link, ConsoleWindow& window) {
    if (SendEnterBootloader(link)) {
        return EXIT_DONE;
    }
    window.Diagnose(std::string("corvale-flash: enter bootloader: ") +
                    Describe(link.LastFailure()));
    return EXIT_IO;
}

} // namespace corvale::cli
