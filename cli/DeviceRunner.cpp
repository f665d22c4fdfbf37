// SPDX-License-Identifier: MIT
#include "cli/DeviceRunner.h"

#include "cli/SystemHints.h"
#include "session/Devices.h"
#include "session/Explain.h"

#include <algorithm>
#include <thread>

namespace corvale::cli {

namespace {

// How often --wait looks again: quick enough to catch a device as soon as it
// is back from a reboot, slow enough to cost nothing.
constexpr std::chrono::milliseconds kWaitPoll{100};

} // namespace

Expected<std::vector<HidInterface>, EnumerationFailure> DeviceRunner::PresentDevices() const {
    const auto deadline = std::chrono::steady_clock::now() + options_.wait;
    bool waiting = false;
    std::string shown;
    for (;;) {
        auto devices =
            MatchingDevices(backend_.Enumerator(), DeviceChoice{options_.device, options_.serial});
        const auto now = std::chrono::steady_clock::now();
        // A listing that fails while a board re-enumerates is looked at again
        // until the time is up, like an empty one.
        if ((devices && !devices->empty()) || now >= deadline) {
            if (waiting) {
                output_.ClearStatus();
            }
            return devices;
        }
        // On a terminal, a wait that says nothing looks like a hang.
        const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now);
        const std::string notice =
            "Waiting for a Corvale device\u2026 " + std::to_string(left.count()) + " s";
        if (notice != shown) {
            output_.Status(notice);
            shown = notice;
        }
        waiting = true;
        std::this_thread::sleep_for(kWaitPoll);
    }
}

ExitCode DeviceRunner::CannotList(CommandPresenter& presenter) {
    const std::string error = "the system could not list its HID devices";
    presenter.Diagnose("corvale-flash: " + error);
    presenter.AddToEnd("error", error);
    return EXIT_OS_ERROR;
}

ExitCode DeviceRunner::NotFound(CommandPresenter& presenter) const {
    const bool listing = options_.command == "list";
    presenter.AddToEnd("error", "no Corvale device found");
    if (!options_.device.empty()) {
        presenter.Hint(listing ? "leave out --device to list every Corvale device present"
                               : "the Corvale devices present are listed by `corvale-flash list`");
        return EXIT_UNAVAILABLE;
    }
    if (!options_.serial.empty()) {
        const std::string error = "no Corvale device with serial number " + options_.serial;
        presenter.Diagnose("corvale-flash: " + error);
        presenter.AddToEnd("error", error);
        // A typo in a serial number is told apart from an unplugged board.
        if (const std::string serials = PresentSerials(backend_.Enumerator()); !serials.empty()) {
            presenter.Hint("the serial numbers present are " + serials);
            return EXIT_UNAVAILABLE;
        }
    }
    presenter.Hint(
        NotFoundHint({listing, options_.command == "enter-bootloader", options_.wait.count() > 0}));
    return EXIT_UNAVAILABLE;
}

ExitCode DeviceRunner::Discover(HidLink& link, CommandPresenter& presenter,
                                std::string_view wantedPath, std::string* opened) const {
    link.SetTimeout(options_.timeout);
    const Discovery found = FindDevice(backend_.Enumerator(), link, wantedPath);
    presenter.Discovered(found);
    if (found) {
        if (opened != nullptr) {
            *opened = *found;
        }
        return EXIT_DONE;
    }

    using Kind = DiscoveryFailure::Kind;
    const DiscoveryFailure& failure = found.error();
    switch (failure.kind) {
    case Kind::NotFound:
        if (!wantedPath.empty()) {
            // A mistyped path must not look like an unplugged board.
            const std::optional<HidInterface> other =
                FindInterface(backend_.Enumerator(), wantedPath);
            const std::string error =
                std::string(wantedPath) +
                (!other
                     ? ": no such HID device"
                     : " is not a Corvale device" +
                           (other->ids ? " (USB " + UsbIdText(*other->ids) + ")" : std::string()));
            presenter.Diagnose("corvale-flash: " + error);
            const ExitCode code = NotFound(presenter);
            presenter.AddToEnd("error", error);
            return code;
        }
        return NotFound(presenter);
    case Kind::OpenFailed: {
        const Explanation explained = ExplainOpenFailure(failure, AccessDeniedHint());
        presenter.Diagnose("corvale-flash: " + explained.error);
        presenter.Hint(explained.hint);
        presenter.AddToEnd("error", explained.error);
        return EXIT_NO_PERMISSION;
    }
    case Kind::EnumerationFailed:
    case Kind::AllocationFailed:
        return CannotList(presenter);
    }
    return EXIT_SOFTWARE;
}

void DeviceRunner::TellFirstOfSeveral(CommandPresenter& presenter,
                                      const std::string& opened) const {
    const auto present = ListCorvaleDevices(backend_.Enumerator());
    if (!present || present->size() < 2) {
        return;
    }
    presenter.Diagnose("corvale-flash: " + FirstOfSeveralNotice(opened, present->size()) +
                       " (--serial or --device picks another, --all takes each)");
    presenter.AddToEnd("present", present->size());
}

ExitCode DeviceRunner::RunOnFirst(const DeviceCommandFactory& makeCommand) {
    CommandPresenter presenter{output_, options_, progressBar_};
    std::string wanted = options_.device;
    if (!options_.serial.empty()) {
        // The serial number picks the path; the discovery then opens it.
        const auto devices = PresentDevices();
        ExitCode code = EXIT_DONE;
        if (!devices) {
            code = CannotList(presenter);
        } else if (devices->empty()) {
            presenter.Discovered(Unexpected{DiscoveryFailure{}});
            code = NotFound(presenter);
        }
        if (code != EXIT_DONE) {
            presenter.End(code);
            return code;
        }
        wanted = devices->front().path;
    } else if (options_.wait.count() > 0) {
        (void)PresentDevices(); // only a wait: the discovery tells what it finds
    }
    const std::unique_ptr<HidLink> link = backend_.NewLink();
    std::string opened;
    const ExitCode found = Discover(*link, presenter, wanted, &opened);
    if (found != EXIT_DONE) {
        presenter.End(found);
        return found;
    }
    if (wanted.empty()) {
        TellFirstOfSeveral(presenter, opened);
    }
    return makeCommand()->Run(*link, presenter);
}

ExitCode DeviceRunner::RunOnAll(const DeviceCommandFactory& makeCommand) {
    const auto devices = PresentDevices();
    if (!devices) {
        // Never a look of its own: it could find and use one device of a
        // list that failed part-way, and say "done" for all of them.
        CommandPresenter presenter{output_, options_, false};
        const ExitCode code = CannotList(presenter);
        presenter.End(code);
        return code;
    }
    if (devices->empty()) {
        // One look through FindDevice tells "not found" (or why not) as usual.
        CommandPresenter presenter{output_, options_, false};
        const std::unique_ptr<HidLink> link = backend_.NewLink();
        const ExitCode code = Discover(*link, presenter, options_.device);
        presenter.End(code);
        return code;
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
        session.presenter->SetDevicePath((*devices)[i].path);
        session.link = backend_.NewLink();
        session.code = Discover(*session.link, *session.presenter, (*devices)[i].path);
        if (session.code != EXIT_DONE) {
            session.presenter->End(session.code);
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

} // namespace corvale::cli
