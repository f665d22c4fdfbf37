/*
 * Prints the devices that the runner reports and turns the outcome into an exit code. Devices
 * found count for more than the enumeration status, which is looked at only when the list is
 * empty.
 */
#include "cli/ListCommand.h"

#include <nlohmann/json.hpp>

namespace corvale::cli {

ExitCode ListCommand::Run(const DeviceRunner& runner, Output& output, bool json) const {
    EnumerationStatus status = EnumerationStatus::Complete;
    const std::vector<HidInterface> devices = runner.PresentDevices(status);
    for (const HidInterface& device : devices) {
        // front() needs at least one hardware ID in each device the runner returns.
        const std::string& hardwareId = device.hardwareIds.front();
        if (json) {
            const nlohmann::json event{{"event", "device"},
                                       {"path", device.path},
                                       {"hardware id", hardwareId},
                                       {"serial", device.serial}};
            // With the default handler dump throws on text that is not valid UTF-8; here the bad
            // bytes are replaced and the device is still listed.
            output.Line(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else {
            output.Line(device.path + "\t" + hardwareId + "\t" + device.serial);
        }
    }
    if (!devices.empty()) {
        return EXIT_DONE;
    }
    if (status != EnumerationStatus::Complete) {
        output.Diagnostic("corvale-flash: the system could not list its HID devices");
        return EXIT_OS_ERROR;
    }
    output.Diagnostic("corvale-flash: no Corvale device found");
    return EXIT_UNAVAILABLE;
}

} // namespace corvale::cli
