// SPDX-License-Identifier: MIT
// One board's use case, whole: open the board a choice names, keep its
// start record, restart it in its bootloader when asked, write the image
// (or send the enter command), and come to one verdict with its
// explanation. Every front end runs its board through a BoardSession and
// renders what its BoardEvents are told and the verdict it ends with; none
// orders the steps or words an outcome itself.
//
// The steps are separate calls because the window's order is fixed: it
// finds its device before it asks for the file. A step that fails gives the
// verdict, and the steps after it are not taken.
#pragma once

#include "device/HidDevice.h"
#include "image/FirmwareImage.h"
#include "protocol/FirmwareTransfer.h"
#include "session/BusWatch.h"
#include "session/Devices.h"
#include "session/Explain.h"
#include "session/Write.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvale {

// How a front end lets its user do what an explanation advises, in its own
// options or buttons. Empty where the user cannot.
struct BoardAdvice {
    DeviceAdvice device;       // when no board is opened
    std::string timeoutHow;    // "with --timeout MS (now 5000 ms)"
    std::string enterHow;      // "write it with --enter-bootloader"
    std::string waitLongerHow; // "with --wait SECONDS": a restart not back in time
};

// What a board's use case tells as it happens, besides its pages.
class BoardEvents : public TransferObserver {
public:
    // The board's opening: its discovery (found, not found, open error)
    // and, when none was named and several were there, how many.
    virtual void Opened(const DeviceOpening& opening) = 0;
    // The restart is over (after `seconds`) and the board is in its
    // bootloader at `path`: `restarted` when it left and came back, false
    // when it stayed (taken as in its bootloader already).
    virtual void InBootloader(bool restarted, const std::string& path, double seconds) {
        (void)restarted;
        (void)path;
        (void)seconds;
    }
};

// Where a board's records go when its run keeps them (a production log).
class BoardRecords {
public:
    virtual ~BoardRecords() = default;
    // Before the board is touched; a board whose start is not kept is not
    // written, since the line could not account for it.
    virtual Expected<void, std::string> Started(const std::string& path,
                                                const std::string& serial) = 0;
    // `end`: the board's end as its front end tells it (result, exit code,
    // error, page, pages, seconds, path).
    virtual Expected<void, std::string> Ended(const nlohmann::json& end,
                                              const std::string& serial) = 0;
};

struct BoardVerdict {
    enum class Kind {
        Pending,          // no step has ended it yet
        Done,             // written, or the enter command sent
        NotOpened,        // see `notOpened`
        NotRecorded,      // its start record could not be kept: not touched
        EnterNotSent,     // the enter command (or the restart's) did not go out
        DidNotComeBack,   // it left for its bootloader and was not back in time
        StoppedRestart,   // a stop came while it restarted: nothing written
        TransferFailed,   // a page or the end command failed
        TransferStopped,  // a stop came during the write
    };
    Kind kind = Kind::Pending;
    Explanation explanation; // empty when Done
    std::optional<DiscoveryFailure::Kind> notOpened;
    std::optional<WriteOutcome> write; // once the write was tried
    std::optional<bool> restarted;     // with a restart that ended in the bootloader
    std::optional<double> restartSeconds;

    bool Done() const { return kind == Kind::Done; }
};

class BoardSession {
public:
    BoardSession(HidEnumerator& enumerator, HidLink& link, BoardEvents& events, BoardAdvice advice,
                 BoardRecords* records = nullptr)
        : enumerator_(enumerator), link_(link), events_(events), advice_(std::move(advice)),
          records_(records) {}

    // Opens the board `choice` names, or the first Corvale present
    // (counted when `countPresent`); with records, its start is kept before
    // anything else reaches it. False: the verdict says why not. Each Open
    // begins the use case anew. Once a step has failed, the steps after it
    // do nothing: the board hears nothing more.
    bool Open(const DeviceChoice& choice, bool countPresent = false);

    // The enter command, then the board followed through its reset on
    // `bus` until its bootloader is back (within `comeBackWithin`); asks
    // `keepGoing` every 100 ms or so. False: the verdict says why not.
    bool RestartInBootloader(BusWatch& bus, std::chrono::milliseconds comeBackWithin,
                             const std::function<bool()>& keepGoing);

    // The image, page by page, then the end command: the verdict.
    const BoardVerdict& Write(const FirmwareImage& image);
    // Only the enter command: the verdict.
    const BoardVerdict& Enter();

    const BoardVerdict& Verdict() const { return verdict_; }
    // Where the board is now (a restart may have moved it); empty before it
    // was found.
    const std::string& Path() const { return path_; }

    // The board's end record, with records (nothing to keep otherwise),
    // kept before its end is told: a board never told done without it.
    // Safe from another thread than the steps' (a hard stop's).
    Expected<void, std::string> KeepEnd(const nlohmann::json& end) const;

private:
    // A step failed already: no later one reaches the board.
    bool Ended() const {
        return verdict_.kind != BoardVerdict::Kind::Pending &&
               verdict_.kind != BoardVerdict::Kind::Done;
    }
    const BoardVerdict& Decide(BoardVerdict::Kind kind, Explanation explanation);

    HidEnumerator& enumerator_;
    HidLink& link_;
    BoardEvents& events_;
    const BoardAdvice advice_;
    BoardRecords* records_;
    // Looked up when opened, where it is needed: a board that goes during
    // its write has none later.
    void LookUpSerial();
    void SetPath(std::string path);

    // Written by the steps' thread under the lock, read by KeepEnd from
    // any thread.
    mutable std::mutex placeMutex_;
    std::string path_;
    std::optional<std::string> serial_;
    BoardVerdict verdict_;
};

} // namespace corvale
