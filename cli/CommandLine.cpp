// SPDX-License-Identifier: MIT
#include "cli/CommandLine.h"

#include "base/Text.h"
#include "cli/Faults.h"
#include "image/Formats.h"
#include "protocol/DeviceLink.h"
#include "session/Json.h"
#include "sim/Simulation.h"
#include "version/Version.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

namespace corvale::cli {

namespace {

// Turns the program's words into an Options value, or into an exit code when help, the version or
// a refusal ends the run first. One table of options feeds the CLI11 declarations, the checks and
// both help texts. ParseCommandLine declares the table and the commands to the parser, scans the
// raw words for the command and --json, parses, then hands over to Finish, which converts typed
// numbers and refuses options the command does not read. When CLI11 reports an error, the raw
// words are walked again in search of a clearer message than the parser's.
constexpr const char* kProgram = "corvale-flash";
constexpr const char* kAbout = "Writes firmware into Corvale devices over USB HID.";
constexpr const char* kMoreInformation = "Run with --help for more information.";

// Matches the whole name, dashes included. --help and --version are not in the table, so they give
// nullptr; KnownOption adds them.
const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& option : ProgramOptions()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// True when the next word belongs to the option. A value shown as "[=FAULTS]" can only be joined
// with '=', and an empty one marks a plain flag. An unknown option (nullptr) takes nothing.
bool TakesValue(const OptionInfo* option) {
    return option != nullptr && option->value[0] != '\0' && option->value[0] != '[';
}

// Walks the words as the parser reads them, up to `--`: `option` gets each
// option word (a value that follows it is skipped), `word` each other word;
// either stops the walk by returning false.
template <class OnOption, class OnWord>
void Walk(const std::vector<std::string>& args, OnOption option, OnWord word) {
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        const std::string& arg = args[i];
        // A lone "-" counts as an ordinary word, not an option.
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string name = arg.substr(0, arg.find('='));
            if (!option(arg, name)) {
                return;
            }
            // `name == arg` means there was no '='. So `--timeout 500 write` skips 500, while
            // `--timeout=500 write` goes straight on to `write`; without the skip, 500 would be
            // taken for the command.
            i += TakesValue(FindOption(name)) && name == arg ? 1u : 0u;
        } else if (!word(arg)) {
            return;
        }
    }
}

bool KnownOption(const std::string& name) {
    return FindOption(name) != nullptr || name == "-h" || name == "--help" || name == "--version";
}

// Joins the command names with ", " for the messages about a missing or unknown command.
std::string CommandList() {
    std::string known;
    for (const CommandInfo& command : Commands()) {
        known += (known.empty() ? "" : ", ") + std::string(command.name);
    }
    return known;
}

// What a plain parser error would hide: a mistyped or missing command, a
// fault list given as a word of its own, or a file name that looks like an
// option. Empty when none is the case.
std::string ExplainBadCommandLine(const std::vector<std::string>& args) {
    std::string explained;
    bool afterCommand = false;
    std::string previous;
    Walk(
        args,
        [&](const std::string& arg, const std::string& name) {
            // Kept even for a known option, so that the word callback can tell when a stray word
            // came right after --simulate.
            previous = arg;
            if (KnownOption(name)) {
                return true;
            }
            // The hint about file names makes sense only once a command has been seen; before
            // that, a word with a dash can only be a mistyped option.
            explained = afterCommand ? "'" + arg +
                                           "' is not an option; for a file whose name starts "
                                           "with '-', write '-- " +
                                           arg + "' or './" + arg + "'"
                                     : "unknown option: " + arg;
            return false;
        },
        [&](const std::string& arg) {
            if (!afterCommand && FindCommand(arg) == nullptr) {
                explained = "unknown command: " + arg + " (commands: " + CommandList() + ")";
                // `--simulate devices:2 list` ends here with devices:2 as the unknown command, and
                // the message adds the spelling --simulate=devices:2.
                if (previous == "--simulate") {
                    explained += "; faults go after '=': --simulate=" + arg;
                }
                return false;
            }
            // Later words are the command's arguments and are not looked up as commands.
            afterCommand = true;
            previous = arg;
            return true;
        });
    // The walk ran to its end or to `--` without meeting a command. An explanation already found
    // takes precedence.
    if (explained.empty() && !afterCommand) {
        return "no command given (commands: " + CommandList() + ")";
    }
    return explained;
}

// What the words ask before they are parsed: the command they name (help
// for `write --help` is write's), and whether --json is among the options
// (a file or a value spelled --json is not).
struct Asked {
    const CommandInfo* command = nullptr;
    bool json = false;
};

Asked AskedIn(const std::vector<std::string>& args) {
    Asked asked;
    Walk(
        args,
        [&](const std::string& arg, const std::string&) {
            asked.json = asked.json || arg == "--json";
            return true;
        },
        [&](const std::string& arg) {
            // Keeps the first word that names a command. A word that names none leaves the pointer
            // null, so the search goes on.
            if (asked.command == nullptr) {
                asked.command = FindCommand(arg);
            }
            return true;
        });
    return asked;
}

// A number as users of firmware tools write one: decimal, or hexadecimal
// after 0x. A leading 0 is refused rather than read as octal, which no one
// typing 08004000 means.
std::optional<std::uint64_t> AddressNamed(const std::string& text) {
    // "0x" alone is too short to count as hexadecimal; it is then read as decimal and refused for
    // its leading 0.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // 16 hexadecimal or 20 decimal digits are enough for any 64-bit value. Leading zeros are
    // refused in decimal only, so 08004000 fails while 0x08004000 gives 134234112. A plain "0" is
    // accepted.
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
        // Tests for overflow before multiplying. For 18446744073709551615 the last step compares
        // 1844674407370955161 with (UINT64_MAX - 5) / 10, which is equal, so it passes; with a
        // final 6 the bound drops to 1844674407370955160 and the number is refused.
        if (digit < 0 || value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / radix) {
            return std::nullopt;
        }
        value = value * radix + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// The ranges --timeout, --jobs and --wait take, for their checks and their help.
constexpr int kMaxTimeoutMs = 600000;
constexpr int kMaxJobs = 64;
constexpr int kMaxWaitSeconds = 3600;

// What each number option takes, in the words its refusal uses.
std::string NumberTaken(std::string_view option) {
    // Any name other than --wait and --timeout gets the text for --jobs, so another number option
    // needs its own branch here.
    if (option == "--wait") {
        return "a number of seconds from 0 to " + std::to_string(kMaxWaitSeconds);
    }
    if (option == "--timeout") {
        return "a number of milliseconds from 1 to " + std::to_string(kMaxTimeoutMs);
    }
    return "a number of boards from 1 to " + std::to_string(kMaxJobs);
}

// The number option given a word that is no number, as its range check
// words it, rather than the parser's "Could not convert"; empty if none.
std::string ExplainBadNumber(const std::vector<std::string>& args) {
    // Looks at the raw words, because the parser has already given up when this is called. The
    // first bad number is the one reported.
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        for (const std::string_view option : {"--wait", "--timeout", "--jobs"}) {
            const std::string joined = std::string(option) + "=";
            std::optional<std::string> value;
            // Accepts both spellings, `--jobs 4` and `--jobs=4`. An option at the very end has no
            // value to judge and is passed over.
            if (args[i] == option && i + 1 < args.size()) {
                value = args[i + 1];
            } else if (args[i].starts_with(joined)) {
                value = args[i].substr(joined.size());
            }
            if (!value) {
                continue;
            }
            // Both conversions must use up the whole word, so "10s" is refused although it starts
            // with a number.
            const char* end = value->data() + value->size();
            double seconds = 0;
            long long count = 0;
            const auto parsed = option == "--wait" ? std::from_chars(value->data(), end, seconds)
                                                   : std::from_chars(value->data(), end, count);
            // 99999999999 fits a long long but not an int, so it is reported here too. For --wait,
            // `count` stays 0 and this test passes.
            const bool fits = count >= std::numeric_limits<int>::min() &&
                              count <= std::numeric_limits<int>::max();
            if (value->empty() || parsed.ec != std::errc{} || parsed.ptr != end || !fits) {
                return std::string(option) + ": '" + *value + "' is not " + NumberTaken(option);
            }
        }
    }
    return "";
}

// A command line refused: said on stderr, and kept for the JSON "end".
Unexpected<ExitCode> Refuse(Output& output, Options& options, const std::string& message,
                            bool moreInformation = true) {
    // Every refusal in this file goes through here, so the text on stderr and the one kept in
    // `options` stay the same. `moreInformation` is false where pointing to --help would not
    // explain the problem.
    output.Diagnostic(std::string(kProgram) + ": " + message);
    if (moreInformation) {
        output.Diagnostic(kMoreInformation);
    }
    options.usageError = message;
    return Unexpected{EXIT_USAGE};
}

Unexpected<ExitCode> BadNumber(Output& output, Options& options, const char* option,
                               const std::string& text) {
    // Shared by the two options that AddressNamed reads; anything but --fill gets the wording for
    // an address.
    const bool fill = std::string(option) == "--fill";
    return Refuse(output, options,
                  option + std::string(": '") + text + "' is not " +
                      (fill ? "a byte: write 0 to 255, or 0x00 to 0xFF"
                            : "an address: write it in decimal, or in hexadecimal after 0x "
                              "(0x08004000)"));
}

// The words the user typed for `name`, as CLI11 took them.
std::string Typed(const CLI::App& app, const char* name) {
    // Gives the text as typed, not as converted: 1e9 is quoted back as 1e9. When an option was
    // repeated, the last one counts; an option that was not given yields an empty string.
    const CLI::Option* option = app.get_option_no_throw(name);
    return option != nullptr && !option->results().empty() ? option->results().back() : "";
}

// --help or --version as the program prints it: `text`, or under --json
// `event` with its elapsed time.
ExitCode Print(Output& output, const Options& options, const std::string& text,
               nlohmann::json event) {
    if (!options.json) {
        output.Text(text);
        return EXIT_DONE;
    }
    event["elapsed"] = output.Elapsed();
    output.Line(JsonText(event));
    return EXIT_DONE;
}

// Merges several lambdas into one visitor for std::visit, which picks the lambda by the type of
// the member pointer.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Gives every option of the table to the parser, bound to where its value
// goes; the table's help text, exclusions and choices are the parser's too.
void DeclareOptions(CLI::App& app, Options& options, TypedWords& typed) {
    std::vector<std::pair<CLI::Option*, const OptionInfo*>> declared;
    for (const OptionInfo& info : ProgramOptions()) {
        const std::string name = info.name;
        // A target in Options is stored by the parser directly. A target in TypedWords goes
        // through the generic lambda, whatever its type, and waits there for Finish to check and
        // convert it. Both objects are bound by reference, so they must outlive the parse.
        CLI::Option* option = std::visit(
            Overloaded{
                [&](bool Options::*flag) { return app.add_flag(name, options.*flag, info.help); },
                [&](std::string Options::*word) {
                    // A flag with an optional value: `--simulate` or
                    // `--simulate=FAULTS`, never `--simulate FAULTS` (the
                    // next word is the command).
                    return info.value[0] == '['
                               ? app.add_flag(name + "{}", options.*word, info.help)
                               : app.add_option(name, options.*word, info.help);
                },
                [&](auto TypedWords::*word) {
                    return app.add_option(name, typed.*word, info.help);
                },
            },
            info.target);
        // A word outside the list makes the parse fail with CLI11's own message.
        if (info.choices != nullptr) {
            option->check(CLI::IsMember(info.choices()));
        }
        declared.emplace_back(option, &info);
    }
    // A second pass, because get_option throws for a name not yet declared; this way an option may
    // exclude one that stands later in the table. CLI11 applies an exclusion in both directions.
    for (const auto& [option, info] : declared) {
        for (const std::string_view other : info->excludes) {
            option->excludes(app.get_option(std::string(other)));
        }
    }
}

std::vector<std::string> FormatNames() {
    std::vector<std::string> names;
    for (const ImageFormat format : AllFormats()) {
        names.emplace_back(FormatName(format));
    }
    return names;
}

// The checks CLI11 cannot make, and the values in their final form.
Expected<void, ExitCode> Finish(const CLI::App& app, const TypedWords& raw, Output& output,
                                Options& options) {
    // get_subcommands gives the subcommands that were parsed. The parser requires exactly one, so
    // the loop runs once and the lookup below finds its entry.
    for (const CLI::App* command : app.get_subcommands()) {
        options.command = command->get_name();
    }
    const CommandInfo* command = FindCommand(options.command);
    // Asks whether the option was given at all, since its value may be left out.
    options.simulate = app.count("--simulate") > 0;
    if (options.simulate) {
        const auto plan = ParseSimulation(options.simulation);
        if (!plan) {
            return Refuse(output, options, "--simulate: " + plan.error(), false);
        }
        // As for an option: a fault the command never meets would be a
        // rehearsal of nothing (the check below refuses --simulate itself
        // for a command that talks to no device).
        const std::vector<SimulationEntry> faults = FaultsFor(*command);
        // With no faults at all for this command, the test is left to the loop further down, whose
        // message names --simulate itself. Otherwise the first fault that needs page writes is
        // named.
        if (!faults.empty() && !command->writesPages && !plan->writeOnlyEntries.empty()) {
            return Refuse(output, options,
                          "--simulate: " + plan->writeOnlyEntries.front() +
                              " changes nothing for " + options.command + " (`" + kProgram + " " +
                              options.command + " --help` lists the faults that do)");
        }
    }
    if (app.count("--base") > 0) {
        // An absent --base leaves options.base as it was, so later code can tell it from an
        // address of 0.
        options.base = AddressNamed(raw.base);
        if (!options.base) {
            return BadNumber(output, options, "--base", raw.base);
        }
    }
    // Recorded apart from the value, because giving 0xFF outright and leaving the option out
    // produce the same byte.
    options.fillGiven = app.count("--fill") > 0;
    if (options.fillGiven) {
        const std::optional<std::uint64_t> byte = AddressNamed(raw.fill);
        // The shared number reader accepts 64 bits, so the byte limit is applied here: 255 and
        // 0xFF pass, 256 does not.
        if (!byte || *byte > 0xFF) {
            return BadNumber(output, options, "--fill", raw.fill);
        }
        options.fill = static_cast<std::uint8_t>(*byte);
    }
    // In the words the user typed, not as the parser stored them.
    const auto outOfRange = [&](const char* option) {
        return Refuse(output, options,
                      std::string(option) + ": '" + Typed(app, option) + "' is not " +
                          NumberTaken(option));
    };
    // NaN compares false with both bounds, so it needs the isfinite test. These checks also come
    // before the conversions below, which are undefined for values that do not fit.
    if (!std::isfinite(raw.waitSeconds) || raw.waitSeconds < 0 ||
        raw.waitSeconds > kMaxWaitSeconds) {
        return outOfRange("--wait");
    }
    if (raw.timeoutMs < 1 || raw.timeoutMs > kMaxTimeoutMs) {
        return outOfRange("--timeout");
    }
    // Checked only when given, so the default for "not given" may lie outside 1 to 64. The
    // defaults of --wait and --timeout have to pass their own checks.
    if (app.count("--jobs") > 0 && (raw.jobs < 1 || raw.jobs > kMaxJobs)) {
        return outOfRange("--jobs");
    }
    // max keeps a negative default from wrapping round to a huge unsigned count.
    options.jobs = static_cast<unsigned>(std::max(raw.jobs, 0));
    options.timeout = std::chrono::milliseconds{raw.timeoutMs};
    // Fractions of a second are allowed and cut to whole milliseconds: 1.5 gives 1500 and 0.0015
    // gives 1. The largest value, 3600, gives 3600000.
    options.wait = std::chrono::milliseconds{static_cast<long long>(raw.waitSeconds * 1000.0)};
    // An option the command does not read would be silently ignored: a
    // script that says `list --format raw` means something that is not done.
    for (const OptionInfo& option : ProgramOptions()) {
        // Compared as string_view, so the characters decide and not the addresses of the literals.
        const bool takes = std::find(command->options.begin(), command->options.end(),
                                     std::string_view(option.name)) != command->options.end();
        if (app.count(option.name) > 0 && !takes) {
            return Refuse(output, options,
                          std::string(option.name) + " changes nothing for " + options.command +
                              " (`" + kProgram + " " + options.command +
                              " --help` lists what does)");
        }
    }
    // A station looks for boards until it is stopped: --wait bounds only a
    // board's way back from its restart.
    if (options.command == "station" && app.count("--wait") > 0 && !options.enterBootloader) {
        return Refuse(output, options,
                      "--wait changes nothing for station without --enter-bootloader (a station "
                      "waits for boards until it is stopped; --wait bounds a board's restart)");
    }
    return {};
}

// Gives "--format FORMAT", "--json" or "--simulate[=FAULTS]": the bracketed form already carries
// its own '=', so no space goes before it.
std::string OptionTitle(const OptionInfo& option) {
    const std::string value = option.value;
    return option.name + (value.empty() || value[0] == '[' ? value : " " + value);
}

// Each name gets a leading space, so the result can be appended directly to a command's name or
// usage line.
std::string ArgumentsOf(const CommandInfo& command) {
    std::string words;
    for (const Argument& argument : command.arguments) {
        words += std::string(" ") + argument.name;
    }
    return words;
}

// Two columns: the titles, then their texts wrapped beside them.
std::string Table(const std::vector<std::pair<std::string, std::string>>& rows, int width) {
    std::size_t column = 0;
    for (const auto& [title, text] : rows) {
        column = std::max(column, title.size());
    }
    // A title longer than a third of the line gets its text on the next.
    column = std::min<std::size_t>(column, static_cast<std::size_t>(std::max(width / 3, 12)));
    std::string table;
    for (const auto& [title, text] : rows) {
        std::string lead = "  " + title;
        // The long title is written on a line of its own, and the cleared lead is then padded with
        // blanks, so its text still lines up with the other rows.
        if (title.size() > column) {
            table += lead + "\n";
            lead.clear();
        }
        lead.resize(column + 4, ' ');
        table += Wrapped(lead, text, width);
    }
    return table;
}

// "a, b or c".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The first item is tested before the last, so a list of one gets no " or ".
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    }
    return text;
}

// The help texts made from the tables of formats, faults and defaults, so
// that a new entry there is told without an edit here.
std::string FormatHelp() {
    std::vector<std::string> names;
    for (const ImageFormat format : AllFormats()) {
        const std::string name = FormatName(format);
        const std::string title = FormatTitle(format);
        names.push_back(AsciiLower(title) == name ? name : name + " (" + title + ")");
    }
    return "The image file's format: " + Listed(names) +
           " (default: by its content; an extension that says another is refused)";
}

std::string TimeoutHelp() {
    // Takes the bound from the constant that Finish checks and the default from DeviceLink, so the
    // help follows when either changes.
    return "How long to wait for each report and answer, in milliseconds: 1 to " +
           std::to_string(kMaxTimeoutMs) + " (default " +
           std::to_string(DeviceLink::kDefaultTimeout.count()) + ")";
}

std::string WaitHelp() {
    return "Keep looking for the device for up to this long: 0 to " +
           std::to_string(kMaxWaitSeconds) + " (default: look once)";
}

std::string SimulateHelp(const std::vector<SimulationEntry>& faults) {
    std::string entries;
    for (const SimulationEntry& entry : faults) {
        entries.append(entries.empty() ? "" : ", ")
            .append(entry.name)
            .append(":")
            .append(entry.argument)
            .append(" (")
            .append(entry.effect)
            .append(")");
    }
    const bool scoped = std::any_of(faults.begin(), faults.end(),
                                    [](const SimulationEntry& f) { return f.pageFault; });
    return "Talk to built-in virtual devices instead of hardware. FAULTS, a comma-separated list, "
           "makes them misbehave: " +
           entries +
           (scoped ? ". A page fault, app: or pull: followed by @B (or @B-C) is armed on board B (to C) "
                     "alone, counted from 0"
                   : "");
}

} // namespace

// Builds the table on first use and returns the same one afterwards. The help strings are static
// and come before the table because its entries keep their c_str() pointers; a temporary string
// there would leave them dangling.
const std::vector<OptionInfo>& ProgramOptions() {
    static const std::string formatHelp = FormatHelp();
    static const std::string timeoutHelp = TimeoutHelp();
    static const std::string simulateHelp = SimulateHelp(
        std::vector<SimulationEntry>(SimulationEntries().begin(), SimulationEntries().end()));
    static const std::string waitHelp = WaitHelp();
    static const std::string jobsHelp = "How many boards a station writes at once: 1 to " +
                                        std::to_string(kMaxJobs) +
                                        " (default: every board plugged in)";
    // The order here is the order of the options in the program's help. A target in Options is
    // filled by the parser, one in TypedWords by Finish. A new option must also be listed by each
    // command that reads it, or Finish refuses it there.
    static const std::vector<OptionInfo> options{
        {"--format", "FORMAT", formatHelp.c_str(), &Options::format, {}, FormatNames},
        {"--base", "ADDR",
         "Address of the image's first byte, for HEX, S-record and ELF files (default: the "
         "lowest address in the file)",
         &TypedWords::base},
        {"--fill", "BYTE", "Byte for the gaps between a file's data (default 0xFF)",
         &TypedWords::fill},
        {"--device", "PATH", "Use the Corvale device at this path", &Options::device},
        {"--serial",
         "SN",
         "Use the Corvale device with this serial number (exact match; not with --device)",
         &Options::serial,
         {"--device"}},
        {"--all",
         "",
         "Act on every present Corvale device at once (not with --device or --serial)",
         &Options::all,
         {"--device", "--serial"}},
        {"--wait", "SECONDS", waitHelp.c_str(), &TypedWords::waitSeconds},
        {"--enter-bootloader", "",
         "First switch a board running its application to its bootloader and wait for it to "
         "come back (up to --wait, else 10 s); a board that stays 2 s is taken as in its "
         "bootloader already",
         &Options::enterBootloader},
        {"--timeout", "MS", timeoutHelp.c_str(), &TypedWords::timeoutMs},
        {"--quiet", "", "Leave out the per-page log lines", &Options::quiet},
        {"--json", "", "Print one JSON object per event instead of text", &Options::json},
        {"--jobs", "N", jobsHelp.c_str(), &TypedWords::jobs},
        {"--log", "FILE",
         "Append one JSON record per board to FILE (time, host, image, serial, result), each on "
         "the disk before the board is told done",
         &Options::log},
        {"--simulate", "[=FAULTS]", simulateHelp.c_str(), &Options::simulation},
    };
    return options;
}

// Later lines are indented to the width of `lead`, so the text hangs beside it.
std::string Wrapped(std::string_view lead, std::string_view text, int width) {
    return Wrapped(lead, lead.size(), text, width);
}

// Breaks at spaces only and ends with a newline. `lead` is written as it is, later lines start
// after `indent` blanks, and runs of spaces shrink to one.
std::string Wrapped(std::string_view lead, std::size_t indent, std::string_view text, int width) {
    // At least 20 columns, so a tiny or negative width still gives usable lines.
    const std::size_t limit = static_cast<std::size_t>(std::max(width, 20));
    std::string out(lead);
    std::size_t column = lead.size();
    bool lineEmpty = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        if (word.empty()) {
            continue;
        }
        // With limit 20 and lead "Usage: ", the words "one two three" reach column 20 exactly and
        // stay; "four" would reach 25 and starts a new line at column 7. A word longer than the
        // line is not split: it stands alone and runs over.
        if (!lineEmpty && column + 1 + word.size() > limit) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + "\n";
}

// Assembled from the command table, the option table and the exit code list, so a new entry in any
// of them appears without a change here.
std::string ProgramHelp(int width) {
    std::string help =
        Wrapped("", kAbout, width) + "\n" +
        Wrapped("Usage: ", std::string(kProgram) + " [OPTIONS] COMMAND [ARGS]", width) +
        "\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CommandInfo& command : Commands()) {
        rows.emplace_back(command.name + ArgumentsOf(command), command.summary);
    }
    help += Table(rows, width) + "\nOptions:\n";
    // CLI11 handles these two itself and they are not in ProgramOptions(), so their rows are
    // written by hand.
    rows = {{"-h, --help", "Print this help and exit"},
            {"--version", "Print the program's version and exit"}};
    for (const OptionInfo& option : ProgramOptions()) {
        rows.emplace_back(OptionTitle(option), option.help);
    }
    help += Table(rows, width) + "\n" +
            Wrapped("",
                    std::string("Run `") + kProgram +
                        " COMMAND --help` for the options of one command.",
                    width) +
            "\nExit codes:\n";
    for (const ExitCodeMeaning& code : kExitCodeMeanings) {
        // Pads the code to six columns so that the meanings line up under one another.
        std::string lead = std::string("  ") + code.codes;
        lead.resize(6, ' ');
        help += Wrapped(lead, code.meaning, width);
    }
    return help + Wrapped("", kExitCodesWithAll, width);
}

// Shows the options this command reads, in the order of its own list, where the program's help
// shows the whole table.
std::string CommandHelp(const CommandInfo& command, int width) {
    std::string help =
        Wrapped("", command.summary, width) + "\n" +
        Wrapped("Usage: ",
                std::string(kProgram) + " " + command.name + " [OPTIONS]" + ArgumentsOf(command),
                width);
    std::vector<std::pair<std::string, std::string>> rows;
    if (!command.arguments.empty()) {
        for (const Argument& argument : command.arguments) {
            rows.emplace_back(argument.name, argument.help);
        }
        help += "\nArguments:\n" + Table(rows, width);
    }
    rows = {{"-h, --help", "Print this help and exit"}};
    for (const std::string_view name : command.options) {
        // Only the faults that change this command.
        std::string says = name == "--simulate" ? SimulateHelp(FaultsFor(command))
                                                : std::string(FindOption(name)->help);
        // A station looks for boards until it is stopped: its --wait bounds
        // a board's way back from its restart alone.
        if (name == "--wait" && std::string_view(command.name) == "station") {
            says = "With --enter-bootloader, how long a board may take to come back in its "
                   "bootloader: 0 to " +
                   std::to_string(kMaxWaitSeconds) + " (default 10)";
        }
        rows.emplace_back(OptionTitle(*FindOption(name)), says);
    }
    help += "\nOptions:\n" + Table(rows, width) + "\n";
    if (command.writesPages) {
        help += Wrapped("",
                        "An answer carries no page number, so each is judged by its timing too: "
                        "one far sooner than the device answers (as a copy) or far later (as "
                        "after an erase) is followed by a look for a second one, and the end "
                        "command waits until the last page's own answer can no longer come. A "
                        "copy that comes as late as the device answers looks like an answer: the "
                        "write then fails a page later, never in success.",
                        width) +
                "\n";
    }
    help += Wrapped("", std::string("Exit codes: see `") + kProgram + " --help`.", width);
    return help;
}

// On success `options` is complete and checked. An Unexpected means the run is over, but not that
// it failed: help and the version come back as EXIT_DONE, so the caller exits with the code it is
// given.
Expected<void, ExitCode> ParseCommandLine(const std::vector<std::string>& args, Output& output,
                                          const Console& console, Options& options) {
    CLI::App app{kAbout, kProgram};
    const std::string version = std::string(kProgram) + " " + VersionText() + "\n" + kLicenceLine;
    app.set_version_flag("--version", version);
    // Exactly one command. Finish relies on this when it uses the command's entry without testing
    // for nullptr.
    app.require_subcommand(1, 1);
    // Options may also follow the command: `write --quiet FILE`.
    app.fallthrough();
    // Paths such as /tmp/image.bin are files, not options, on every system.
    app.allow_windows_style_options(false);

    // Holds the values that still need checking. The parser writes into it during parse, and
    // Finish reads it afterwards.
    TypedWords raw;
    DeclareOptions(app, options, raw);
    // A CLI11 subcommand copies settings such as fallthrough from its parent when it is added, so
    // this loop has to come after the calls above.
    for (const CommandInfo& info : Commands()) {
        CLI::App* command = app.add_subcommand(info.name, info.summary);
        // Arguments are positional and stored straight into Options. A missing one makes the parse
        // fail, and as the walk over the words finds nothing odd, CLI11's own message is shown.
        for (const Argument& argument : info.arguments) {
            command->add_option(argument.name, options.*(argument.field), argument.help)
                ->required();
        }
    }

    // The first entry stands for the program's name, which CLI11 expects there. The others point
    // into `args`, which must stay unchanged until the parse is done.
    std::vector<const char*> argv{kProgram};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    // --json changes how help, the version and a bad command line are told.
    const Asked asked = AskedIn(args);
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        // A parse that throws may not have stored the flag yet, so the answer from the raw words
        // is used. The same holds for the command's name.
        options.json = asked.json;
        // Null when no command was named, which selects the help of the whole program.
        const CommandInfo* command = asked.command;
        options.command = command != nullptr ? command->name : "";
        const std::string help =
            command != nullptr ? CommandHelp(*command, console.width) : ProgramHelp(console.width);
        return Unexpected{Print(output, options, help, {{"event", "help"}, {"text", help}})};
    } catch (const CLI::CallForVersion&) {
        options.json = asked.json;
        return Unexpected{
            Print(output, options, version + "\n",
                  {{"event", "version"}, {"version", VersionText()}, {"licence", kLicenceId}})};
    } catch (const CLI::ParseError& error) {
        // Help and the version are ParseErrors too in CLI11, so this handler has to come after
        // theirs; otherwise both would be treated as refusals.
        options.json = asked.json;
        options.command = asked.command != nullptr ? asked.command->name : "";
        std::string explained = ExplainBadCommandLine(args);
        // Looks for a bad number only if the words themselves explained nothing and the parser
        // failed at a conversion. When neither search finds a cause, CLI11's text is used.
        if (explained.empty() && dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
            explained = ExplainBadNumber(args);
        }
        return Refuse(output, options, explained.empty() ? std::string(error.what()) : explained);
    }
    // Reached only when the parser accepted the words; the rules it does not know are still to be
    // checked.
    return Finish(app, raw, output, options);
}

} // namespace corvale::cli
