// SPDX-License-Identifier: MIT
#include "cli/CorvaleFlash.h"

#include "cli/CommandLine.h"
#include "cli/CommandPresenter.h"
#include "session/Json.h"
#include "sim/Simulation.h"

namespace corvale::cli {

namespace {

// Says what went wrong with our own output, if anything did: the device got
// everything it was going to get, and the loss is ours to tell (stderr may
// be the stream that failed).
bool OutputFailed(Output& output) {
    output.Flush();
    if (const std::optional<std::string> failure = output.WriteFailure()) {
        output.Diagnostic("corvale-flash: " + *failure);
        return true;
    }
    return false;
}

} // namespace

std::unique_ptr<HidBackend> MakeHidBackend(const Options& options) {
    if (!options.simulate) {
        return MakeSystemBackend();
    }
    // Checked while parsing.
    return MakeSimulatedBus(*ParseSimulation(options.simulation));
}

int RunCorvaleFlash(const std::vector<std::string>& args, const Console& console,
                    const HidBackendFactory& makeBackend) {
    Output output{console};
    Options options;
    ExitCode code = EXIT_DONE;
    const Expected<void, ExitCode> parsed = ParseCommandLine(args, output, console, options);
    if (parsed) {
        code = FindCommand(options.command)->run({options, output, console, makeBackend});
    } else {
        code = parsed.error();
    }
    if (OutputFailed(output)) {
        return EXIT_IO;
    }
    // A program that asked for JSON gets its "end" even for a command line
    // it could not be given; with --all, after every device's own, one for
    // the whole run.
    if (options.json && (!output.EndSeen() || options.all)) {
        nlohmann::json end = EndEvent(options.command, code);
        if (!options.usageError.empty()) {
            end["error"] = options.usageError;
        } else if (code != EXIT_DONE && options.all) {
            end["error"] = "not every device was done: each device's own end event says why";
        }
        end["elapsed"] = output.Elapsed();
        output.Line(JsonText(end));
        if (OutputFailed(output)) {
            return EXIT_IO;
        }
    }
    return code;
}

} // namespace corvale::cli
