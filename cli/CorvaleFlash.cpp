#include "cli/CorvaleFlash.h"

#include "cli/DeviceRunner.h"
#include "cli/EnterBootloaderCommand.h"
#include "cli/ExitCodes.h"
#include "cli/ListCommand.h"
#include "cli/UdevRule.h"
#include "cli/WriteCommand.h"
#include "sim/SimulatedHid.h"

#include <CLI/CLI.hpp>
#include <optional>

namespace corvale::cli {

namespace {

constexpr const char* PROGRAM = "corvale-flash";
constexpr const char* VERSION_TEXT = "corvale-flash " CORVALE_VERSION;
constexpr const char* SIMULATED_PATH = "simulated:0";

// Parses into `options`; returns an exit code when the program is done
// already (help, version, or a bad command line).
std::optional<int> Parse(const std::vector<std::string>& args, const Console& console,
                         Options& options) {
    CLI::App app{"Writes firmware into Corvale devices over USB HID.", PROGRAM};
    app.set_version_flag("--version", VERSION_TEXT);
    app.footer(EXIT_CODES_HELP);
    app.require_subcommand(1, 1);
    // Global options may also follow the command: `write --quiet FILE`.
    app.fallthrough();
    // Paths such as /tmp/image.bin are files, not options, on every system.
    app.allow_windows_style_options(false);

    int timeoutMs = static_cast<int>(options.timeout.count());
    double waitSeconds = 0;
    app.add_option("--timeout", timeoutMs,
                   "How long to wait for each report and answer, in milliseconds (default 5000)")
        ->check(CLI::Range(1, 600000))
        ->option_text("MS");
    app.add_option("--wait", waitSeconds,
                   "Keep looking for the device for up to this long (default: look once)")
        ->check(CLI::Range(0.0, 3600.0))
        ->option_text("SECONDS");
    CLI::Option* device =
        app.add_option("--device", options.device, "Use the Corvale device at this path")
            ->option_text("PATH");
    app.add_flag("--all", options.all, "Act on every present Corvale device at once")
        ->excludes(device);
    app.add_flag("--json", options.json, "Print one JSON object per event instead of text");
    app.add_flag("--simulate", options.simulate, "Talk to a virtual device instead of hardware");
    app.add_flag("--quiet", options.quiet, "Leave out the per-page log lines");

    CLI::App* write =
        app.add_subcommand("write", "Write a raw firmware image (at most 49152 bytes)");
    write->add_option("FILE", options.file, "The image file")->required();
    CLI::App* enter = app.add_subcommand("enter-bootloader", "Switch the device to its bootloader");
    CLI::App* list = app.add_subcommand("list", "List the present Corvale devices");
    CLI::App* udevRule =
        app.add_subcommand("udev-rule", "Print the udev rule that lets users open Corvale devices");

    std::vector<const char*> argv{PROGRAM};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error, console.out, console.err);
        return code == 0 ? EXIT_DONE : EXIT_USAGE;
    }

    options.timeout = std::chrono::milliseconds{timeoutMs};
    options.wait = std::chrono::milliseconds{static_cast<long long>(waitSeconds * 1000.0)};
    options.command = write->parsed()      ? Command::Write
                      : enter->parsed()    ? Command::EnterBootloader
                      : list->parsed()     ? Command::List
                      : udevRule->parsed() ? Command::UdevRule
                                           : Command::Write;
    return std::nullopt;
}

} // namespace

std::unique_ptr<HidBackend> MakeHidBackend(const Options& options) {
    if (!options.simulate) {
        return MakeSystemBackend();
    }
    auto simulated = std::make_unique<SimulatedHid>();
    simulated->AddDevice(SIMULATED_PATH);
    return simulated;
}

int RunCorvaleFlash(const std::vector<std::string>& args, const Console& console,
                    const HidBackendFactory& makeBackend) {
    Options options;
    if (const std::optional<int> done = Parse(args, console, options)) {
        return *done;
    }
    if (options.command == Command::UdevRule) {
        console.out << UDEV_RULE << std::flush;
        return EXIT_DONE;
    }

    Output output{console};
    // The file comes first: a bad image is told at once, without looking
    // for (or waiting for) a device.
    std::unique_ptr<FirmwareImage> image;
    if (options.command == Command::Write) {
        image = std::make_unique<FirmwareImage>();
        if (const std::optional<ExitCode> failed =
                WriteCommand::LoadImage(options, output, *image)) {
            return *failed;
        }
    }
    const std::unique_ptr<HidBackend> backend = makeBackend(options);
    // A live bar makes sense for one transfer at a time only.
    DeviceRunner runner{options, *backend, output, console.errIsTerminal && !options.all};

    DeviceCommandFactory makeCommand;
    switch (options.command) {
    case Command::List:
        return ListCommand{}.Run(runner, output, options.json);
    case Command::Write:
        makeCommand = [&options, &image] {
            return std::make_unique<WriteCommand>(options, *image);
        };
        break;
    case Command::EnterBootloader:
        makeCommand = [] { return std::make_unique<EnterBootloaderCommand>(); };
        break;
    case Command::UdevRule:
        return EXIT_DONE;
    }
    return options.all ? runner.RunOnAll(makeCommand) : runner.RunOnFirst(makeCommand);
}

} // namespace corvale::cli
