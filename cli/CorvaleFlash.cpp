#include "cli/CorvaleFlash.h"

#include "cli/ConsoleWindow.h"
#include "cli/EnterBootloaderCommand.h"
#include "cli/ExitCodes.h"
#include "cli/WriteCommand.h"

#include <CLI/CLI.hpp>
#include <optional>

namespace corvale::cli {

namespace {

constexpr const char* PROGRAM = "corvale-flash";
constexpr const char* VERSION_TEXT = "corvale-flash " CORVALE_VERSION;

// Parses into `options`; returns an exit code when the program is done
// already (help, version, or a bad command line).
std::optional<int> Parse(const std::vector<std::string>& args, const Console& console,
                         Options& options) {
    CLI::App app{"Writes firmware into Corvale devices over USB HID.", PROGRAM};
    app.set_version_flag("--version", VERSION_TEXT);
    app.footer(EXIT_CODES_HELP);
    app.require_subcommand(1);
    // Global options may also follow the command: `write --quiet FILE`.
    app.fallthrough();

    int timeoutMs = static_cast<int>(options.timeout.count());
    app.add_option("--timeout", timeoutMs,
                   "How long to wait for each report and answer, in milliseconds (default 5000)")
        ->check(CLI::Range(1, 600000))
        ->option_text("MS");
    app.add_flag("--simulate", options.simulate, "Talk to a virtual device instead of hardware");
    app.add_flag("--quiet", options.quiet, "Leave out the per-page log lines");

    CLI::App* write =
        app.add_subcommand("write", "Write a raw firmware image (at most 49152 bytes)");
    write->add_option("FILE", options.file, "The image file")->required();
    CLI::App* enter = app.add_subcommand("enter-bootloader", "Switch the device to its bootloader");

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
    options.command = enter->parsed() ? Command::EnterBootloader : Command::Write;
    (void)write;
    return std::nullopt;
}

} // namespace

int RunCorvaleFlash(const std::vector<std::string>& args, const Console& console,
                    const DeviceFinderFactory& makeFinder) {
    Options options;
    if (const std::optional<int> done = Parse(args, console, options)) {
        return *done;
    }

    ConsoleWindow window{console, options.quiet, options.file};
    const std::unique_ptr<DeviceFinder> finder = makeFinder(options);
    DeviceLink* link = finder->FindDevice(window);
    if (link == nullptr) {
        return EXIT_UNAVAILABLE;
    }
    link->SetTimeout(options.timeout);

    switch (options.command) {
    case Command::Write:
        return WriteCommand{options}.Run(*link, window);
    case Command::EnterBootloader:
        return EnterBootloaderCommand{}.Run(*link, window);
    }
    return EXIT_SOFTWARE;
}

} // namespace corvale::cli
