// SPDX-License-Identifier: MIT
#include "session/Restart.h"

#include "protocol/Bootloader.h"

#include <algorithm>

namespace corvale {

namespace {

using Clock = std::chrono::steady_clock;

using Listing = Expected<std::vector<HidInterface>, EnumerationFailure>;

// How soon a board that would not open is looked at again.
constexpr std::chrono::milliseconds kRetryAfter{100};

// The board as `listed` gives it, if it does.
std::optional<HidInterface> Among(const Listing& listed, const HidInterface& board) {
    if (!listed) {
        return std::nullopt; // a bus mid-change lists nothing for certain
    }
    const auto same = std::find_if(listed->begin(), listed->end(), [&](const HidInterface& d) {
        return board.serial.empty() ? d.path == board.path : d.serial == board.serial;
    });
    return same == listed->end() ? std::nullopt : std::optional<HidInterface>(*same);
}

// How long a look at the link may take to tell whether its device is gone:
// a removed device says so at once (hidraw's hang-up, Windows' failed read,
// the virtual device), one still there just does not answer.
constexpr std::chrono::milliseconds kGoneLook{1};

// At most how many reports a look reads to get past what was queued.
constexpr int kQueuedAtMost = 64;

// Whether the device `link` was opened on has left, as the link tells it.
// hidraw hands over what it queued before it tells of the removal, so the
// look reads until a read fails. What it reads is no answer to anything
// (the board was only sent the enter command); the write drops whatever a
// board queues before its first page anyway.
bool LinkSaysGone(HidLink& link) {
    const std::chrono::milliseconds timeout = link.Timeout();
    link.SetTimeout(kGoneLook);
    Report unasked{};
    LinkResult read{};
    for (int reads = 0; reads < kQueuedAtMost && read; ++reads) {
        read = link.ReadReport(unasked);
    }
    link.SetTimeout(timeout);
    return !read && read.error() == LinkFailure::Gone;
}

// What a listing says of the step awaited.
enum class Step {
    Done,
    Awaited, // look again when the bus changes
    Retry,   // look again soon: the board is there, but would not open yet
};

// Lists the bus whenever `view` says it may have changed (or soon, for a
// Retry), until `step` says Done of a listing or `deadline` passes; false
// when it did not come to that.
bool WatchUntil(BusWatch::View& view, Clock::time_point deadline,
                const std::function<bool()>& keepGoing,
                const std::function<Step(const Listing&)>& step) {
    for (;;) {
        const Step now = step(view.List());
        if (now == Step::Done) {
            return true;
        }
        const auto until =
            now == Step::Retry ? std::min(deadline, Clock::now() + kRetryAfter) : deadline;
        if (!view.WaitForChangeUntil(until, keepGoing) &&
            (Clock::now() >= deadline || !keepGoing())) {
            return false;
        }
    }
}

} // namespace

Restart RestartInBootloader(BusWatch& bus, HidLink& link, const HidInterface& board,
                            std::chrono::milliseconds comeBackWithin,
                            const std::function<bool()>& keepGoing) {
    BusWatch::View view{bus};
    Restart restart;
    if (const LinkResult sent = SendEnterBootloader(link); !sent) {
        restart.way = Restart::Way::NotSent;
        restart.explanation = ExplainEnterBootloader(sent.error());
        return restart;
    }
    const bool left = WatchUntil(view, Clock::now() + kLeaveWithin, keepGoing, [&](const Listing& listed) {
        if (!listed) {
            // A bus in the middle of a change says nothing for certain.
            return LinkSaysGone(link) ? Step::Done : Step::Retry;
        }
        const auto now = Among(listed, board);
        if (!now || now->path != board.path) {
            return Step::Done;
        }
        // Listed where it was: still there, or already back from a restart
        // quicker than this look, at a path the system gave out again. The
        // link, open on the board as it was, tells them apart.
        return LinkSaysGone(link) ? Step::Done : Step::Awaited;
    });
    if (!keepGoing()) {
        restart.way = Restart::Way::Stopped;
        return restart;
    }
    if (!left) {
        restart.way = Restart::Way::AlreadyThere;
        restart.path = board.path;
        return restart;
    }
    link.Close();
    std::optional<HidInterface> back;
    const bool cameBack =
        WatchUntil(view, Clock::now() + comeBackWithin, keepGoing, [&](const Listing& listed) {
            back = Among(listed, board);
            if (!back) {
                return Step::Awaited;
            }
            return link.Open(back->path) ? Step::Done : Step::Retry;
        });
    if (!cameBack) {
        restart.way = keepGoing() ? Restart::Way::DidNotComeBack : Restart::Way::Stopped;
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(comeBackWithin).count();
        // How to allow longer is the front end's to say.
        restart.explanation = {"the device left for its bootloader and was not back within " +
                                   std::to_string(seconds) + " s",
                               {}};
        return restart;
    }
    restart.way = Restart::Way::Restarted;
    restart.path = back->path;
    return restart;
}

} // namespace corvale
