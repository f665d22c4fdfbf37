// SPDX-License-Identifier: MIT
#include "cli/ProductionRecord.h"

#include "cli/CommandPresenter.h"
#include "session/ThisMachine.h"

namespace corvale::cli {

Expected<std::unique_ptr<ProductionLog>, ExitCode> OpenProductionLog(const Options& options,
                                                                     Output& output) {
    if (options.log.empty()) {
        return std::unique_ptr<ProductionLog>();
    }
    CommandPresenter presenter{output, options, false};
    LogOpeningNotes notes;
    notes.opened = [&](const ProductionLog& log) {
        if (const std::uint64_t padding = log.PaddingDropped(); padding > 0) {
            presenter.Diagnose("corvale-flash: " + options.log + ": its end held " +
                               std::to_string(padding) + (padding == 1 ? " byte" : " bytes") +
                               " of blank lines or NUL bytes (what a power cut can leave), "
                               "which are dropped");
        }
        if (log.LineEndAdded()) {
            presenter.Diagnose("corvale-flash: " + options.log +
                               ": its last record had lost its line end, which is put back");
        }
        if (const std::uint64_t torn = log.TornBytesDropped(); torn > 0) {
            presenter.Diagnose("corvale-flash: " + options.log +
                               ": its last record was cut short (" + std::to_string(torn) +
                               " bytes, by a crash or a power cut) and is dropped");
        }
    };
    notes.leftOpen = [&](const BoardLeftOpen& board) {
        presenter.Diagnose("corvale-flash: " + options.log + ": board " +
                           (board.serial.empty() ? board.path
                                                 : board.serial + " (" + board.path + ")") +
                           ", started " + board.started +
                           ", was never ended: its run stopped without a word (killed, a power "
                           "cut, or its end record could not be written); it is recorded as "
                           "interrupted now");
        presenter.Emit({{"event", "left open"},
                        {"serial", board.serial},
                        {"path", board.path},
                        {"started", board.started},
                        {"run", board.run}});
    };
    auto log = corvale::OpenProductionLog(options.log, HostName(), notes);
    if (!log) {
        const ExitCode code =
            log.error().kind == LogFailure::Kind::CannotWrite ? EXIT_IO : EXIT_CANT_CREATE;
        presenter.Diagnose("corvale-flash: " + log.error().error);
        presenter.End(code, {{"error", log.error().error}});
        return Unexpected{code};
    }
    return std::move(*log);
}

} // namespace corvale::cli
