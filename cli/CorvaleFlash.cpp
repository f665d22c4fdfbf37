#include "cli/CorvaleFlash.h"

#include "cli/ConvertCommand.h"
#include "cli/DeviceRunner.h"
#include "cli/EnterBootloaderCommand.h"
#include "cli/ExitCodes.h"
#include "cli/ImageLoading.h"
#include "cli/InfoCommand.h"
#include "cli/Interrupt.h"
#include "cli/ListCommand.h"
#include "cli/UdevRule.h"
#include "cli/WriteCommand.h"
#include "sim/Simulation.h"
#include "version/Version.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace corvale::cli {

namespace {

constexpr const char* kProgram = "corvale-flash";

constexpr std::array<const char*, 6> kCommands{"write",     "enter-bootloader", "list",
                                               "udev-rule", "convert",          "info"};
// Options that take the next argument as their value, and those that do not.
constexpr std::array<const char*, 7> kValuedOptions{"--timeout", "--wait", "--device", "--serial",
                                                    "--format",  "--base", "--fill"};
constexpr std::array<const char*, 7> kFlagOptions{"--all",  "--json", "--simulate", "--quiet",
                                                  "--help", "-h",     "--version"};

constexpr const char* kSimulateHelp =
    "Talk to built-in virtual devices instead of hardware. FAULTS, a comma-separated list, makes "
    "them misbehave: refuse:N (page N refused, exit 76), silent:N (page N never answered, exit 74 "
    "after --timeout), vanish:N (device removed at page N, exit 74), short-answer:N (exit 74), "
    "short-write:N (exit 74), stale:N (a duplicated answer, harmless), slow:Dms (each answer "
    "takes D ms), devices:K (K devices)";

bool IsCommand(const std::string& word) {
    return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

// What a plain parser error would hide: a mistyped command, or a file name
// that looks like an option. Empty when neither is the case.
std::string ExplainBadCommandLine(const std::vector<std::string>& args) {
    bool afterCommand = false;
    bool afterSeparator = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (afterSeparator) {
            continue;
        }
        if (arg == "--") {
            afterSeparator = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string name = arg.substr(0, arg.find('='));
            const auto is = [&](const char* option) { return name == option; };
            if (std::any_of(kValuedOptions.begin(), kValuedOptions.end(), is)) {
                i += name == arg ? 1u : 0u; // its value, unless given with '='
            } else if (std::none_of(kFlagOptions.begin(), kFlagOptions.end(), is)) {
                if (afterCommand) {
                    return "'" + arg +
                           "' is not an option; for a file whose name starts with "
                           "'-', write '-- " +
                           arg + "' or './" + arg + "'";
                }
                return "unknown option: " + arg;
            }
            continue;
        }
        if (!afterCommand) {
            if (!IsCommand(arg)) {
                std::string known;
                for (const char* command : kCommands) {
                    known += (known.empty() ? "" : ", ") + std::string(command);
                }
                return "unknown command: " + arg + " (commands: " + known + ")";
            }
            afterCommand = true;
        }
    }
    return {};
}

// A number as users of firmware tools write one: decimal, or hexadecimal
// after 0x. A leading 0 is refused rather than read as octal, which no one
// typing 08004000 means.
std::optional<std::uint64_t> AddressNamed(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 16u : 20u) ||
        (!hex && digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        const std::uint64_t radix = hex ? 16 : 10;
        if (digit < 0 || value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / radix) {
            return std::nullopt;
        }
        value = value * radix + static_cast<std::uint64_t>(digit);
    }
    return value;
}

int BadNumber(Output& output, const char* option, const std::string& text) {
    const bool fill = std::string(option) == "--fill";
    output.Diagnostic(std::string(kProgram) + ": " + option + ": '" + text + "' is not " +
                      (fill ? "a byte: write 0 to 255, or 0x00 to 0xFF"
                            : "an address: write it in decimal, or in hexadecimal after 0x "
                              "(0x08004000)"));
    output.Diagnostic("Run with --help for more information.");
    return EXIT_USAGE;
}

// Shows the options as users type them: `--simulate[=FAULTS]`, where the
// library would show its own `--simulate{} [=FAULTS]`.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        if (const auto braces = name.find("{}"); braces != std::string::npos) {
            name.erase(braces, 2);
        }
        return name;
    }
    // The value's name only: no type names, "REQUIRED" or "Excludes:" lists,
    // which the descriptions say in words.
    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string& text = option->get_option_text();
        if (text.empty() || text.rfind("[=", 0) == 0) {
            return text;
        }
        return " " + text;
    }
};

// Parses into `options`; returns an exit code when the program is done
// already (help, version, or a bad command line).
std::optional<int> Parse(const std::vector<std::string>& args, Output& output,
                         const Console& console, Options& options) {
    CLI::App app{"Writes firmware into Corvale devices over USB HID.", kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " + VersionText());
    app.footer(kExitCodesHelp);
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1, 1);
    // Global options may also follow the command: `write --quiet FILE`.
    app.fallthrough();
    // Paths such as /tmp/image.bin are files, not options, on every system.
    app.allow_windows_style_options(false);

    int timeoutMs = static_cast<int>(options.timeout.count());
    double waitSeconds = 0;
    app.add_option("--timeout", timeoutMs,
                   "How long to wait for each report and answer, in milliseconds: 1 to 600000 "
                   "(default 5000)")
        ->check(CLI::Range(1, 600000))
        ->option_text("MS");
    app.add_option("--wait", waitSeconds,
                   "Keep looking for the device for up to this long: 0 to 3600 (default: look "
                   "once)")
        ->check(CLI::Range(0.0, 3600.0))
        ->option_text("SECONDS");
    CLI::Option* device =
        app.add_option("--device", options.device, "Use the Corvale device at this path")
            ->option_text("PATH");
    CLI::Option* serial =
        app.add_option(
               "--serial", options.serial,
               "Use the Corvale device with this serial number (exact match; not with --device)")
            ->option_text("SN")
            ->excludes(device);
    app.add_flag("--all", options.all,
                 "Act on every present Corvale device at once (not with --device or --serial)")
        ->excludes(device)
        ->excludes(serial);
    app.add_flag("--json", options.json, "Print one JSON object per event instead of text");
    // A flag with an optional value: `--simulate` or `--simulate=FAULTS`,
    // never `--simulate FAULTS` (the next word is the command).
    CLI::Option* simulate =
        app.add_flag("--simulate{}", options.simulation, kSimulateHelp)->option_text("[=FAULTS]");
    app.add_flag("--quiet", options.quiet, "Leave out the per-page log lines");
    app.add_option("--format", options.format,
                   "The image file's format: raw, ihex (Intel HEX), srec (S-records) or elf "
                   "(default: by its extension, else by its content)")
        ->check(CLI::IsMember({"auto", "raw", "ihex", "srec", "elf"}))
        ->option_text("FORMAT");
    std::string base;
    CLI::Option* baseOption =
        app.add_option("--base", base,
                       "Address of the image's first byte, for HEX, S-record and ELF files "
                       "(default: the lowest address in the file)")
            ->option_text("ADDR");
    std::string fill;
    CLI::Option* fillOption =
        app.add_option("--fill", fill, "Byte for the gaps between a file's data (default 0xFF)")
            ->option_text("BYTE");

    CLI::App* write = app.add_subcommand(
        "write", "Write a firmware image (raw, Intel HEX, S-records or ELF; 1 to 49152 bytes)");
    write->add_option("FILE", options.file, "The image file")->required();
    CLI::App* convert = app.add_subcommand(
        "convert", "Write the raw image that `write` would send to OUT, without any device");
    convert->add_option("IN", options.file, "The image file")->required();
    convert->add_option("OUT", options.output, "The raw image to write; - for standard output")
        ->required();
    CLI::App* info = app.add_subcommand(
        "info", "Show what `write` would send: format, data, addresses, pages, CRC-32");
    info->add_option("FILE", options.file, "The image file")->required();
    CLI::App* enter = app.add_subcommand("enter-bootloader", "Switch the device to its bootloader");
    CLI::App* list = app.add_subcommand("list", "List the present Corvale devices");
    CLI::App* udevRule =
        app.add_subcommand("udev-rule", "Print the udev rule that lets users open Corvale devices");

    std::vector<const char*> argv{kProgram};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help, console.out, console.err) == 0 ? EXIT_DONE : EXIT_USAGE;
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version, console.out, console.err) == 0 ? EXIT_DONE : EXIT_USAGE;
    } catch (const CLI::ParseError& error) {
        const std::string explained = ExplainBadCommandLine(args);
        output.Diagnostic(std::string(kProgram) + ": " +
                          (explained.empty() ? std::string(error.what()) : explained));
        output.Diagnostic("Run with --help for more information.");
        return EXIT_USAGE;
    }

    options.simulate = simulate->count() > 0;
    if (options.simulate) {
        const auto plan = ParseSimulation(options.simulation);
        if (const std::string* problem = std::get_if<std::string>(&plan)) {
            output.Diagnostic(std::string(kProgram) + ": --simulate: " + *problem);
            return EXIT_USAGE;
        }
    }
    if (baseOption->count() > 0) {
        options.base = AddressNamed(base);
        if (!options.base) {
            return BadNumber(output, "--base", base);
        }
    }
    options.fillGiven = fillOption->count() > 0;
    if (options.fillGiven) {
        const std::optional<std::uint64_t> byte = AddressNamed(fill);
        if (!byte || *byte > 0xFF) {
            return BadNumber(output, "--fill", fill);
        }
        options.fill = static_cast<std::uint8_t>(*byte);
    }
    options.timeout = std::chrono::milliseconds{timeoutMs};
    options.wait = std::chrono::milliseconds{static_cast<long long>(waitSeconds * 1000.0)};
    options.command = write->parsed()      ? Command::Write
                      : enter->parsed()    ? Command::EnterBootloader
                      : list->parsed()     ? Command::List
                      : udevRule->parsed() ? Command::UdevRule
                      : convert->parsed()  ? Command::Convert
                      : info->parsed()     ? Command::Info
                                           : Command::Write;
    return std::nullopt;
}

ExitCode RunCommand(const Options& options, Output& output, const Console& console,
                    const HidBackendFactory& makeBackend) {
    if (options.command == Command::UdevRule) {
        output.Text(kUdevRule);
        return EXIT_DONE;
    }
    if (options.command == Command::Convert) {
        if (const std::optional<ExitCode> refused = CheckConvertTarget(options, output, console)) {
            return *refused;
        }
    }
    // The file comes first: a bad image is told at once, without looking
    // for (or waiting for) a device.
    std::unique_ptr<FirmwareImage> image;
    if (options.command == Command::Write || options.command == Command::Convert ||
        options.command == Command::Info) {
        image = std::make_unique<FirmwareImage>();
        if (const std::optional<ExitCode> failed = LoadImage(options, output, *image)) {
            return *failed;
        }
    }
    if (options.command == Command::Convert) {
        return RunConvert(options, output, *image);
    }
    if (options.command == Command::Info) {
        return RunInfo(options, output, *image);
    }
    if (options.command == Command::Write) {
        ShowImage(options, output, *image);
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
    case Command::Convert:
    case Command::Info:
        return EXIT_DONE;
    }
    // Ctrl-C stops a transfer between pages rather than in the middle of one.
    std::optional<InterruptWatch> watch;
    if (options.command == Command::Write) {
        watch.emplace();
    }
    return options.all ? runner.RunOnAll(makeCommand) : runner.RunOnFirst(makeCommand);
}

} // namespace

const char* CommandName(Command command) {
    switch (command) {
    case Command::Write:
        return "write";
    case Command::EnterBootloader:
        return "enter-bootloader";
    case Command::List:
        return "list";
    case Command::UdevRule:
        return "udev-rule";
    case Command::Convert:
        return "convert";
    case Command::Info:
        return "info";
    }
    return "";
}

std::unique_ptr<HidBackend> MakeHidBackend(const Options& options) {
    if (!options.simulate) {
        return MakeSystemBackend();
    }
    // Checked while parsing.
    return MakeSimulatedBus(std::get<SimulationPlan>(ParseSimulation(options.simulation)));
}

int RunCorvaleFlash(const std::vector<std::string>& args, const Console& console,
                    const HidBackendFactory& makeBackend) {
    Output output{console};
    Options options;
    ExitCode code = EXIT_DONE;
    if (const std::optional<int> done = Parse(args, output, console, options)) {
        code = static_cast<ExitCode>(*done);
        // A program that asked for JSON gets its "end" even for a command
        // line it could not be given.
        options.json =
            std::find(args.begin(), args.end(), "--json") != args.end() && code != EXIT_DONE;
    } else {
        code = RunCommand(options, output, console, makeBackend);
    }

    output.Flush();
    if (const std::optional<std::string> failure = output.WriteFailure()) {
        // The device got everything it was going to get; the loss is ours
        // to tell (stderr may be the stream that failed).
        output.Diagnostic(std::string(kProgram) + ": " + *failure);
        return EXIT_IO;
    }
    if (options.json && (!output.EndSeen() || options.all)) {
        nlohmann::json end{{"event", "end"},
                           {"result", code == EXIT_DONE ? "done"
                                      : code > 128      ? "interrupted"
                                                        : "failed"},
                           {"exit code", static_cast<int>(code)}};
        if (code != EXIT_USAGE) {
            end["command"] = CommandName(options.command);
            end["elapsed"] = output.Elapsed();
        }
        output.Line(end.dump());
        output.Flush();
        if (const std::optional<std::string> failure = output.WriteFailure()) {
            output.Diagnostic(std::string(kProgram) + ": " + *failure);
            return EXIT_IO;
        }
    }
    return code;
}

} // namespace corvale::cli
