// SPDX-License-Identifier: MIT
#include "session/BoardSession.h"

#include "session/Restart.h"

namespace corvale {

// Replaces only the kind and the explanation; details stored earlier, such as `write` or
// `restarted`, survive. The returned reference is to the session's own verdict, which the next
// Open resets.
const BoardVerdict& BoardSession::Decide(BoardVerdict::Kind kind, Explanation explanation) {
    verdict_.kind = kind;
    verdict_.explanation = std::move(explanation);
    return verdict_;
}

void BoardSession::LookUpSerial() {
    // The search runs before the lock is taken, so a KeepEnd on another thread does not wait for
    // it. A board that is not found gets an empty serial rather than none, so `*serial_` is valid
    // after this call.
    const std::optional<HidInterface> board = FindInterface(enumerator_, path_);
    const std::lock_guard lock(placeMutex_);
    serial_ = board ? board->serial : std::string();
}

void BoardSession::SetPath(std::string path) {
    const std::lock_guard lock(placeMutex_);
    path_ = std::move(path);
}

// On success the verdict stays Pending, which is what lets the later steps run.
bool BoardSession::Open(const DeviceChoice& choice, bool countPresent) {
    verdict_ = {};
    {
        const std::lock_guard lock(placeMutex_);
        serial_.reset();
    }
    const DeviceOpening opening =
        OpenDevice(enumerator_, link_, choice, advice_.device, countPresent);
    const bool openFailed = !opening.discovery &&
                            opening.discovery.error().kind == DiscoveryFailure::Kind::OpenFailed;
    // A board that would not open is there all the same, and its record
    // says why it was not written.
    SetPath(opening.discovery ? *opening.discovery
                              : (openFailed ? opening.discovery.error().path : std::string()));
    // Also done for a board that would not open, so that its end record can carry a serial.
    // Without records the search is put off until a restart needs it.
    if (records_ != nullptr && !path_.empty()) {
        LookUpSerial();
    }
    events_.Opened(opening);
    if (!opening.discovery) {
        verdict_.notOpened = opening.discovery.error().kind;
        Decide(BoardVerdict::Kind::NotOpened, opening.explanation);
        return false;
    }
    if (records_ != nullptr) {
        // On the disk before the first page: a run killed in the middle of
        // it leaves a trace that the next run finds.
        if (const auto kept = records_->Started(path_, *serial_); !kept) {
            Decide(BoardVerdict::Kind::NotRecorded,
                   {"the production log could not be written: " + kept.error() +
                        "; the board is not touched",
                    {}});
            return false;
        }
    }
    return true;
}

bool BoardSession::RestartInBootloader(BusWatch& bus, std::chrono::milliseconds comeBackWithin,
                                       const std::function<bool()>& keepGoing) {
    // Pending and Done both pass this check; every other kind blocks the step.
    if (Ended()) {
        return false;
    }
    // Started before the serial lookup, so the reported seconds include it.
    const auto began = std::chrono::steady_clock::now();
    if (!serial_) {
        LookUpSerial(); // the board is followed through its reset by it
    }
    // The qualifier is needed: inside this method the plain name would find the method itself, not
    // the free function.
    const Restart restart = corvale::RestartInBootloader(
        bus, link_, HidInterface{kCorvaleIds, path_, *serial_}, comeBackWithin, keepGoing);
    switch (restart.way) {
    case Restart::Way::Restarted:
    case Restart::Way::AlreadyThere:
        SetPath(restart.path);
        // Set in both cases, to false for a board that was already there. Write tests only whether
        // a value is present.
        verdict_.restarted = restart.way == Restart::Way::Restarted;
        // Apart from the write's own seconds.
        verdict_.restartSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        events_.InBootloader(*verdict_.restarted, path_, *verdict_.restartSeconds);
        return true;
    case Restart::Way::NotSent:
        Decide(BoardVerdict::Kind::EnterNotSent, restart.explanation);
        return false;
    case Restart::Way::DidNotComeBack: {
        const std::string longer =
            advice_.waitLongerHow.empty() ? "" : "give it longer " + advice_.waitLongerHow + "; ";
        // Keeps the restart's error but builds its own advice. With `waitLongerHow` as "with
        // --wait SECONDS" it reads "unless it was unplugged: give it longer with --wait SECONDS; a
        // bootloader that..."; when empty, that phrase drops out.
        Decide(BoardVerdict::Kind::DidNotComeBack,
               {restart.explanation.error,
                "unless it was unplugged: " + longer +
                    "a bootloader that has a serial number of its own is not known as the same "
                    "board"});
        return false;
    }
    case Restart::Way::Stopped:
        break;
    }
    Decide(BoardVerdict::Kind::StoppedRestart,
           {"interrupted while the device restarted in its bootloader",
            "nothing was written: the device holds what it held"});
    return false;
}

const BoardVerdict& BoardSession::Write(const FirmwareImage& image) {
    if (Ended()) {
        return verdict_;
    }
    // The hint on entering the bootloader is passed only if no restart ended there; afterwards it
    // would advise a step already taken.
    const WriteOutcome outcome =
        WriteImage(link_, image, events_, advice_.timeoutHow,
                   verdict_.restarted.has_value() ? std::string() : advice_.enterHow);
    // Stored whatever the result, so a failed or stopped write still shows how many pages were
    // accepted.
    verdict_.write = outcome;
    switch (outcome.result.outcome) {
    case TransferOutcome::Completed:
        return Decide(BoardVerdict::Kind::Done, {});
    case TransferOutcome::Interrupted:
        return Decide(BoardVerdict::Kind::TransferStopped, outcome.explanation);
    case TransferOutcome::PageFailed:
    case TransferOutcome::EndOfTransferFailed:
        break;
    }
    // A refused page and a failed end command share this kind; `write` tells them apart.
    return Decide(BoardVerdict::Kind::TransferFailed, outcome.explanation);
}

const BoardVerdict& BoardSession::Enter() {
    if (Ended()) {
        return verdict_;
    }
    const EnterOutcome entered = EnterBootloader(link_);
    // Done means only that the command went out: the device does not answer it.
    return entered.sent ? Decide(BoardVerdict::Kind::Done, {})
                        : Decide(BoardVerdict::Kind::EnterNotSent, entered.explanation);
}

// Without records, or when no board was found, there is nothing to keep and that counts as
// success. The serial is copied under the lock and the record written after its release, so a slow
// disk does not hold up the steps' thread.
Expected<void, std::string> BoardSession::KeepEnd(const nlohmann::json& end) const {
    std::string serial;
    {
        const std::lock_guard lock(placeMutex_);
        if (records_ == nullptr || path_.empty()) {
            return {};
        }
        serial = serial_.value_or(std::string());
    }
    return records_->Ended(end, serial);
}

} // namespace corvale
