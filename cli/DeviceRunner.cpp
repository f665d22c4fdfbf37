// SPDX-License-Identifier: MIT
#include "cli/DeviceRunner.h"

#include "cli/Interrupt.h"
#include "cli/SystemHints.h"
#include "session/Devices.h"
#include "session/Explain.h"

#include <algorithm>
#include <thread>

namespace corvale::cli {

DeviceChoice DeviceRunner::Choice() const {
    return DeviceChoice{options_.device, options_.serial};
}

DeviceAdvice DeviceRunner::Advice() const {
    const bool listing = options_.command == "list";
    return DeviceAdvice{
        {"no Corvale device found", NotFoundHint({listing, options_.command == "enter-bootloader",
                                                  options_.wait.count() > 0})},
        listing ? "leave out --device to list every Corvale device present"
                : "the Corvale devices present are listed by `corvale-flash list`",
        AccessDeniedHint()};
}

Expected<std::vector<HidInterface>, EnumerationFailure> DeviceRunner::PresentDevices() const {
    bool waiting = false;
    std::string shown;
    auto devices = AwaitDevices(
        bus_, Choice(), options_.wait, [&](std::chrono::seconds left) {
            // On a terminal, a wait that says nothing looks like a hang.
            const std::string notice =
                "Waiting for a Corvale device\u2026 " + std::to_string(left.count()) + " s";
            if (notice != shown) {
                output_.Status(notice);
                shown = notice;
            }
            waiting = true;
        },
        [] { return !InterruptWatch::StopTransfers(); });
    if (waiting) {
        output_.ClearStatus();
    }
    return devices;
}

ExitCode DeviceRunner::CannotList(CommandPresenter& presenter) {
    Tell(presenter, {kTextCannotList, {}}, true);
    return EXIT_OS_ERROR;
}

ExitCode DeviceRunner::NotFound(CommandPresenter& presenter) const {
    Tell(presenter, ExplainNotFound(backend_.Enumerator(), Choice(), Advice()), true);
    return EXIT_UNAVAILABLE;
}

void DeviceRunner::Tell(CommandPresenter& presenter, const Explanation& explained, bool sayError) {
    if (sayError) {
        presenter.Diagnose("corvale-flash: " + explained.error);
    }
    if (!explained.hint.empty()) {
        presenter.Hint(explained.hint);
    }
    presenter.AddToEnd("error", explained.error);
}

ExitCode DeviceRunner::Conclude(CommandPresenter& presenter, const BoardVerdict& verdict,
                                nlohmann::json fields, bool errorSaid) {
    if (!verdict.Done()) {
        Tell(presenter, verdict.explanation, !errorSaid);
    }
    const ExitCode code = ExitCodeFor(verdict);
    return presenter.End(code == EXIT_INTERRUPTED ? InterruptWatch::InterruptedCode() : code,
                         std::move(fields));
}

DeviceRunner::Board DeviceRunner::NewBoard(CommandPresenter& presenter, bool listed) {
    BoardAdvice advice{Advice(),
                       "with --timeout MS (now " + std::to_string(options_.timeout.count()) +
                           " ms)",
                       "write it with --enter-bootloader", "with --wait SECONDS"};
    if (listed) {
        // The path came from this run's own listing: a board that went
        // since is an unplugged board, whatever the user typed.
        advice.device.seeWhatIsPresent = advice.device.notFound.hint;
    }
    Board board;
    board.link = backend_.NewLink();
    board.presenter = &presenter;
    board.link->SetTimeout(options_.timeout);
    board.session =
        std::make_unique<BoardSession>(backend_.Enumerator(), *board.link, presenter,
                                       std::move(advice), records_ ? &*records_ : nullptr);
    if (records_) {
        presenter.RecordWith([session = board.session.get()](const nlohmann::json& end) {
            return session->KeepEnd(end);
        });
    }
    return board;
}

ExitCode DeviceRunner::Open(Board& board, CommandPresenter& presenter,
                            const DeviceChoice& choice) const {
    if (board.session->Open(choice, true)) {
        return EXIT_DONE;
    }
    const BoardVerdict& verdict = board.session->Verdict();
    // "Corvale not found." says it all, unless a name was given.
    const bool said = verdict.notOpened == DiscoveryFailure::Kind::NotFound &&
                      choice.path.empty() && choice.serial.empty();
    return Conclude(presenter, verdict, nlohmann::json::object(), said);
}

ExitCode DeviceRunner::RunOnFirst(const DeviceCommandFactory& makeCommand) {
    CommandPresenter presenter{output_, options_, progressBar_};
    presenter.EndsOnHardStop();
    if (options_.wait.count() > 0) {
        (void)PresentDevices(); // only a wait: the opening tells what it finds
        if (InterruptWatch::StopTransfers()) {
            const std::string error = "interrupted while waiting for a device";
            presenter.Diagnose("corvale-flash: " + error);
            return presenter.End(InterruptWatch::InterruptedCode(), {{"error", error}});
        }
    }
    Board board = NewBoard(presenter, false);
    if (const ExitCode found = Open(board, presenter, Choice()); found != EXIT_DONE) {
        return found;
    }
    return makeCommand()->Run(*board.session, presenter);
}

ExitCode DeviceRunner::RunOnAll(const DeviceCommandFactory& makeCommand) {
    const auto devices = PresentDevices();
    if (!devices) {
        // Never a look of its own: it could find and use one device of a
        // list that failed part-way, and say "done" for all of them.
        CommandPresenter presenter{output_, options_, false};
        return presenter.End(CannotList(presenter));
    }
    if (devices->empty()) {
        // One look through the opening tells "not found" (or why not) as usual.
        CommandPresenter presenter{output_, options_, false};
        Board board = NewBoard(presenter, false);
        if (const ExitCode found = Open(board, presenter, Choice()); found != EXIT_DONE) {
            return found;
        }
        // A board plugged in since the listing: it is done like the rest,
        // never told done unwritten.
        return makeCommand()->Run(*board.session, presenter);
    }

    struct Session {
        std::unique_ptr<CommandPresenter> presenter;
        Board board;
        std::unique_ptr<DeviceCommand> command;
        ExitCode code = EXIT_DONE;
    };
    std::vector<Session> sessions(devices->size());
    // Discovery runs one device after another, so that log lines of the
    // discovery keep the enumeration order; the transfers then run at once.
    for (std::size_t i = 0; i < devices->size(); ++i) {
        Session& session = sessions[i];
        session.presenter = std::make_unique<CommandPresenter>(output_, options_, false);
        session.presenter->EndsOnHardStop();
        session.presenter->SetDevicePath((*devices)[i].path);
        session.board = NewBoard(*session.presenter, true);
        session.code =
            Open(session.board, *session.presenter, DeviceChoice{(*devices)[i].path, {}});
    }

    std::vector<std::thread> workers;
    for (Session& session : sessions) {
        if (session.code == EXIT_DONE) {
            workers.emplace_back([&session, &makeCommand] {
                session.command = makeCommand();
                session.code = session.command->Run(*session.board.session, *session.presenter);
            });
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    const auto failed = std::find_if(sessions.begin(), sessions.end(), [](const Session& session) {
        return session.code != EXIT_DONE;
    });
    return failed == sessions.end() ? EXIT_DONE : failed->code;
}

nlohmann::json DeviceRunner::RunOnBoard(CommandPresenter& presenter, const std::string& path,
                                        const DeviceCommandFactory& makeCommand) {
    presenter.SetDevicePath(path);
    Board board = NewBoard(presenter, true);
    if (Open(board, presenter, DeviceChoice{path, {}}) == EXIT_DONE) {
        makeCommand()->Run(*board.session, presenter);
    }
    return presenter.Ended(); // the board is gone: its recorder with it
}

} // namespace corvale::cli
