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
    return Tell(presenter, {kTextCannotList, {}}, EXIT_OS_ERROR);
}

ExitCode DeviceRunner::NotFound(CommandPresenter& presenter) const {
    return Tell(presenter, ExplainNotFound(backend_.Enumerator(), Choice(), Advice()),
                EXIT_UNAVAILABLE);
}

ExitCode DeviceRunner::Tell(CommandPresenter& presenter, const Explanation& explained,
                            ExitCode code, bool sayError) {
    if (sayError) {
        presenter.Diagnose("corvale-flash: " + explained.error);
    }
    if (!explained.hint.empty()) {
        presenter.Hint(explained.hint);
    }
    presenter.AddToEnd("error", explained.error);
    return code;
}

ExitCode DeviceRunner::Open(HidLink& link, CommandPresenter& presenter, const DeviceChoice& choice,
                            bool listed) const {
    link.SetTimeout(options_.timeout);
    const bool named = !choice.path.empty() || !choice.serial.empty();
    DeviceAdvice advice = Advice();
    if (listed) {
        // The path came from this run's own listing: a board that went
        // since is an unplugged board, whatever the user typed.
        advice.seeWhatIsPresent = advice.notFound.hint;
    }
    const DeviceOpening opening = OpenDevice(backend_.Enumerator(), link, choice, advice, true);
    presenter.Discovered(opening.discovery);
    if (opening.discovery) {
        if (const ExitCode kept = Record(presenter, *opening.discovery, true); kept != EXIT_DONE) {
            return kept;
        }
        if (opening.present > 0) {
            presenter.Diagnose(
                "corvale-flash: " + FirstOfSeveralNotice(*opening.discovery, opening.present) +
                " (--serial or --device picks another, --all takes each)");
            presenter.AddToEnd("present", opening.present);
        }
        return EXIT_DONE;
    }
    switch (opening.discovery.error().kind) {
    case DiscoveryFailure::Kind::NotFound:
        // "Corvale not found." says it all, unless a name was given.
        return Tell(presenter, opening.explanation, EXIT_UNAVAILABLE, named);
    case DiscoveryFailure::Kind::OpenFailed:
        // A board is there, and its record says why it was not written.
        (void)Record(presenter, opening.discovery.error().path, false);
        return Tell(presenter, opening.explanation, EXIT_NO_PERMISSION);
    case DiscoveryFailure::Kind::EnumerationFailed:
    case DiscoveryFailure::Kind::AllocationFailed:
        return Tell(presenter, opening.explanation, EXIT_OS_ERROR);
    }
    return EXIT_SOFTWARE;
}

ExitCode DeviceRunner::Record(CommandPresenter& presenter, const std::string& path,
                              bool starts) const {
    if (log_ == nullptr) {
        return EXIT_DONE;
    }
    // Looked up now: a board that goes during its write has no serial later.
    const std::optional<HidInterface> board = FindInterface(backend_.Enumerator(), path);
    const std::string serial = board ? board->serial : std::string();
    presenter.RecordWith([this, serial](const nlohmann::json& end) {
        return log_->Append(BoardRecord(origin_, end, serial, std::chrono::system_clock::now()));
    });
    if (!starts) {
        return EXIT_DONE;
    }
    // On the disk before the first page: a run killed in the middle of it
    // leaves a trace that the next run finds.
    const auto kept =
        log_->Append(BoardStartRecord(origin_, path, serial, std::chrono::system_clock::now()));
    if (kept) {
        return EXIT_DONE;
    }
    const std::string error = "the production log could not be written: " + kept.error();
    presenter.Diagnose("corvale-flash: " + error + "; the board is not touched");
    presenter.AddToEnd("error", error);
    return EXIT_IO;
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
    const std::unique_ptr<HidLink> link = backend_.NewLink();
    const ExitCode found = Open(*link, presenter, Choice());
    if (found != EXIT_DONE) {
        return presenter.End(found);
    }
    return makeCommand()->Run(*link, presenter);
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
        const std::unique_ptr<HidLink> link = backend_.NewLink();
        const ExitCode found = Open(*link, presenter, Choice());
        if (found == EXIT_DONE) {
            // A board plugged in since the listing: it is done like the rest,
            // never told done unwritten.
            return makeCommand()->Run(*link, presenter);
        }
        return presenter.End(found);
    }

    struct Session {
        std::unique_ptr<CommandPresenter> presenter;
        std::unique_ptr<HidLink> link;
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
        session.link = backend_.NewLink();
        session.code =
            Open(*session.link, *session.presenter, DeviceChoice{(*devices)[i].path, {}}, true);
        if (session.code != EXIT_DONE) {
            session.code = session.presenter->End(session.code);
        }
    }

    std::vector<std::thread> workers;
    for (Session& session : sessions) {
        if (session.code == EXIT_DONE) {
            workers.emplace_back([&session, &makeCommand] {
                session.command = makeCommand();
                session.code = session.command->Run(*session.link, *session.presenter);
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
    const std::unique_ptr<HidLink> link = backend_.NewLink();
    const ExitCode opened = Open(*link, presenter, DeviceChoice{path, {}}, true);
    if (opened != EXIT_DONE) {
        presenter.End(opened);
    } else {
        makeCommand()->Run(*link, presenter);
    }
    return presenter.Ended();
}

} // namespace corvale::cli
