// SPDX-License-Identifier: MIT
#include "cli/CommandPresenter.h"

#include "cli/CommandLine.h"
#include "cli/Interrupt.h"
#include "messages/Messages.h"
#include "session/Devices.h"
#include "session/Explain.h"
#include "session/Json.h"

#include <algorithm>
#include <vector>

namespace corvale::cli {

namespace {

// The presenters a hard stop must end (EndsOnHardStop), until they go.
std::mutex awaitingMutex;
// Raw pointers, not owned: the destructor of a listed presenter takes it out again, and each
// access to the list holds awaitingMutex.
std::vector<CommandPresenter*> awaitingEnd;

void NoLongerAwaited(CommandPresenter* presenter) {
    const std::lock_guard lock(awaitingMutex);
    std::erase(awaitingEnd, presenter);
}

// How long a hard stop waits for an end being told by the command itself
// (its record synced, its line out) before it gives up on that one.
constexpr std::chrono::seconds kEndBeingTold{2};

} // namespace

// These names go out as "cause" in the page error event, so programs may compare them; a value
// outside the enumerators gives "unknown".
const char* CauseName(PageResult result) {
    switch (result) {
    case PageResult::Accepted:
        return "accepted";
    case PageResult::Refused:
        return "refused";
    case PageResult::WriteFailed:
        return "write failed";
    case PageResult::NoAnswer:
        return "no answer";
    case PageResult::ShortAnswer:
        return "short answer";
    case PageResult::DeviceGone:
        return "device gone";
    case PageResult::ReadFailed:
        return "read failed";
    case PageResult::AnsweredTwice:
        return "answered twice";
    }
    return "unknown";
}

nlohmann::json EndEvent(const std::string& command, ExitCode code) {
    nlohmann::json end{{"event", "end"}};
    if (!command.empty()) {
        end["command"] = command;
    }
    // The order of the tests matters: success first, then codes above 128, then the rest. So 143
    // gives "interrupted" and 64 gives "failed".
    end["result"] = code == EXIT_DONE ? "done" : code > 128 ? "interrupted" : "failed";
    end["exit_code"] = static_cast<int>(code);
    return end;
}

// Output and options are kept by reference and must outlive the presenter. JSON mode turns the bar
// off whatever the caller asks.
CommandPresenter::CommandPresenter(Output& output, const Options& options, bool drawProgress)
    : output_(output), options_(options), drawProgress_(drawProgress && !options.json) {}

CommandPresenter::~CommandPresenter() {
    // Comes first, while all members are still alive: it blocks on awaitingMutex until a running
    // InterruptAll has finished with this presenter.
    if (endsOnHardStop_) {
        NoLongerAwaited(this);
    }
    FinishProgress();
}

void CommandPresenter::SetDevicePath(std::string path) {
    const std::lock_guard lock(fieldsMutex_);
    path_ = std::move(path);
}

std::string CommandPresenter::DevicePath() const {
    const std::lock_guard lock(fieldsMutex_);
    return path_;
}

void CommandPresenter::AddToEnd(const std::string& key, nlohmann::json value) {
    const std::lock_guard lock(fieldsMutex_);
    endFields_[key] = std::move(value);
}

// Gives a copy, null until EndHeld has stored an end. It takes only fieldsMutex_, so it also
// answers while another thread holds endMutex_.
nlohmann::json CommandPresenter::Ended() const {
    const std::lock_guard lock(fieldsMutex_);
    return ended_;
}

void CommandPresenter::EndsOnHardStop() {
    const std::lock_guard lock(awaitingMutex);
    // The flag keeps a second call from listing the presenter twice, and tells the destructor
    // whether there is anything to remove.
    if (!endsOnHardStop_) {
        endsOnHardStop_ = true;
        awaitingEnd.push_back(this);
    }
}

void CommandPresenter::InterruptAll() {
    // Held throughout: a presenter cannot go away while it is told.
    const std::lock_guard lock(awaitingMutex);
    // Presenters are told one after another, and each may use up the full kEndBeingTold: three
    // stuck ones take about six seconds. Those that have ended stay listed until destroyed, and
    // Interrupt just gives back their end.
    for (CommandPresenter* presenter : awaitingEnd) {
        presenter->Interrupt();
    }
}

nlohmann::json CommandPresenter::Interrupt() {
    std::unique_lock lock(endMutex_, std::defer_lock);
    if (!lock.try_lock_for(kEndBeingTold)) {
        return Ended(); // its own end is stuck telling (a stalled terminal)
    }
    // Asked only once the lock is held, since the command may have told its own end while this
    // thread waited for it.
    if (nlohmann::json told = Ended(); !told.is_null()) {
        return told;
    }
    const ExitCode code = InterruptWatch::InterruptedCode();
    nlohmann::json end = nlohmann::json::object();
    // Once set, transferring_ stays set, so a stop between the last page and the end is also told
    // with its page numbers.
    if (transferring_) {
        // Where the transfer stood: the page in flight is the first not
        // accepted, its answer not waited for.
        TransferResult stood;
        stood.outcome = TransferOutcome::Interrupted;
        // With 34 pages announced and 12 accepted, this gives 12 and 34, and the log line reads
        // "12/34".
        stood.pagesAccepted = static_cast<std::uint32_t>(position_.load());
        stood.pageCount = static_cast<std::uint32_t>(pageCount_.load());
        const Explanation explained = ExplainTransfer(stood, {});
        FinishProgress();
        Log("Transfer interrupted at page " + std::to_string(stood.pagesAccepted) + "/" +
            std::to_string(stood.pageCount) + ".");
        // Has to come before EndHeld, which copies the stored hint into the end event.
        Hint(explained.hint);
        end = {{"error", explained.error},
               {"page", stood.pagesAccepted},
               {"pages", stood.pageCount},
               {"seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                         transferStarted_)
                               .count()}};
    } else {
        const std::string error = "interrupted before its first page";
        Diagnose("corvale-flash: " + error);
        Hint("nothing was written: the device holds what it held");
        end = {{"error", error}};
    }
    // Not End: that would lock endMutex_ a second time on this thread, and the mutex is not
    // recursive.
    EndHeld(code, std::move(end));
    return Ended();
}

void CommandPresenter::Opened(const DeviceOpening& opening) {
    const Discovery& discovery = opening.discovery;
    // Set before anything is told, so that the log lines and events below carry the path, on a
    // failed discovery too.
    SetDevicePath(discovery ? *discovery : discovery.error().path);
    for (const std::string& line : DiscoveryLogLines(discovery)) {
        Log(line);
    }
    if (discovery) {
        Emit({{"event", "found"}});
        if (opening.present > 0) {
            Diagnose("corvale-flash: " + FirstOfSeveralNotice(*discovery, opening.present) +
                     " (--serial or --device picks another, --all takes each)");
            AddToEnd("present", opening.present);
        }
        return;
    }
    using Kind = DiscoveryFailure::Kind;
    switch (discovery.error().kind) {
    case Kind::NotFound:
        Emit({{"event", "not found"}});
        break;
    case Kind::OpenFailed:
        Emit({{"event", "open error"}, {"reason", discovery.error().openError.systemReason}});
        break;
    // No event of their own; DeviceRunner's Conclude adds the explanation to the end event as
    // "error".
    case Kind::EnumerationFailed:
    case Kind::AllocationFailed:
        break;
    }
}

void CommandPresenter::InBootloader(bool restarted, const std::string& path, double seconds) {
    // Replaces the path known so far, so the line and event below, and the later end, name the one
    // given here.
    SetDevicePath(path);
    Log(restarted ? kTextRestartedInBootloader : kTextStayedInBootloader);
    Emit({{"event", "bootloader"}, {"restarted", restarted}});
    // Now: an end a hard stop tells has them too.
    AddToEnd("restarted", restarted);
    AddToEnd("restart_seconds", seconds); // apart from the write's own seconds
}

void CommandPresenter::TransferStarted(std::uint32_t pageCount) {
    position_ = 0;
    pageCount_ = static_cast<int>(pageCount);
    transferStarted_ = std::chrono::steady_clock::now();
    // Must stay last of the four: Interrupt reads the counts and the start time only after it sees
    // this flag set.
    transferring_ = true;
    if (drawProgress_) {
        barShown_ = true;
        output_.Progress(position_, 0, pageCount_);
    }
}

void CommandPresenter::PageWritten(std::uint32_t page, std::uint32_t pageCount) {
    // Counted in quiet mode too, because the bar and Interrupt take the number of accepted pages
    // from here. PageFailed leaves it alone.
    ++position_;
    // Quiet mode drops the progress lines only; failures are always told.
    if (!options_.quiet) {
        Log(PageWrittenLine(page, pageCount));
        Emit({{"event", "page written"}, {"page", page}, {"pages", pageCount}});
    }
    if (barShown_) {
        output_.Progress(position_, 0, pageCount_);
    }
}

void CommandPresenter::PageFailed(std::uint32_t page, std::uint32_t pageCount, PageResult cause) {
    Log(PageWriteErrorLine(page, pageCount));
    Emit({{"event", "page error"},
          {"page", page},
          {"pages", pageCount},
          {"cause", CauseName(cause)}});
}

void CommandPresenter::EndOfTransferSent() {}

void CommandPresenter::EndOfTransferFailed(LinkFailure /*cause*/) {
    // In JSON the command's "end" event tells it, with its cause.
    Log(kTextEndOfTransferError);
}

bool CommandPresenter::KeepGoing() {
    return !InterruptWatch::StopTransfers();
}

void CommandPresenter::Log(const std::string& line) {
    if (!Json()) {
        output_.Line(Prefixed(line));
    }
}

void CommandPresenter::Diagnose(const std::string& line) {
    output_.Diagnostic(Prefixed(line));
}

void CommandPresenter::Hint(const std::string& text) {
    {
        // Locked for the assignment only: Prefixed below reaches DevicePath, which takes the same
        // non-recursive mutex.
        const std::lock_guard lock(fieldsMutex_);
        hint_ = text;
    }
    // Its lines stay lines, a command (indented) as it stands so that it can
    // be copied whole; the rest is wrapped, under the first word after
    // "hint: " whatever the --all prefix before it.
    constexpr std::size_t kIndent = 6;
    std::string said;
    std::string lead = Prefixed("hint: ");
    // One pass per line, the last one included. For "ab\ncd" the ends are 2 and 5; start then
    // becomes 6, past the size of 5, and the loop stops. An empty text still gets one pass.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        // A line starting with two blanks is a command: they are swapped for the lead, so "
        // corvale-flash list" on a second line comes out behind six blanks, never wrapped.
        said += line.rfind("  ", 0) == 0 ? lead + line.substr(2) + "\n"
                                         : Wrapped(lead, kIndent, line, output_.ErrorWidth());
        lead.assign(kIndent, ' ');
        start = end + 1;
    }
    said.pop_back();
    output_.Diagnostic(said);
}

ExitCode CommandPresenter::End(ExitCode code, nlohmann::json fields) {
    const std::lock_guard lock(endMutex_);
    // Covers a repeated End as well: the first end stands, and the new code and fields are
    // dropped.
    if (const nlohmann::json told = Ended(); !told.is_null()) {
        // A hard stop told it first: its code is the run's.
        return static_cast<ExitCode>(told.value("exit_code", static_cast<int>(code)));
    }
    return EndHeld(code, std::move(fields));
}

ExitCode CommandPresenter::EndHeld(ExitCode code, nlohmann::json fields) {
    nlohmann::json end = EndEvent(options_.command, code);
    std::string hint;
    {
        const std::lock_guard lock(fieldsMutex_);
        // Later updates win: `fields` over the facts from AddToEnd, both over EndEvent's own keys,
        // and a known path over them all.
        end.update(endFields_);
        end.update(fields);
        if (!path_.empty()) {
            end["path"] = path_;
        }
        hint = hint_;
    }
    if (recorder_) {
        // Called with fieldsMutex_ released, since Diagnose needs it for the prefix. The record
        // has neither the hint nor "log_error", which are added afterwards.
        if (const auto kept = recorder_(end); !kept) {
            const std::string error = "the production log could not be written: " + kept.error();
            Diagnose("corvale-flash: " + error);
            end["log_error"] = error;
            // Only a success changes its code. An interrupted run that ends with 130 keeps 130 and
            // just gains "log_error".
            if (code == EXIT_DONE) {
                code = EXIT_IO;
                // Rewrites "result" and "exit_code" together, so that the event agrees with the
                // code returned.
                end.update(EndEvent(options_.command, code));
                end["error"] = error;
            }
        }
    }
    if (!hint.empty()) {
        end["hint"] = hint;
    }
    {
        const std::lock_guard lock(fieldsMutex_);
        // Stored before Emit, so that a hard stop which gives up waiting on a stalled output still
        // finds this end.
        ended_ = end;
    }
    Emit(std::move(end));
    return code;
}

// `event` must hold an "event" key, as at() throws without one. A known path replaces any "path"
// already in it.
void CommandPresenter::Emit(nlohmann::json event) {
    if (!Json()) {
        return;
    }
    if (std::string path = DevicePath(); !path.empty()) {
        event["path"] = std::move(path);
    }
    event["elapsed"] = output_.Elapsed();
    if (event.at("event") == "end") {
        // RunCorvaleFlash asks output for this mark, and without --all adds no end of its own once
        // one was told.
        output_.NoteEnd();
    }
    // File names need not be UTF-8; a stray byte must not cost the line.
    output_.Line(JsonText(event));
}

// With --all and path "/dev/hidraw3", "Corvale found." becomes "[/dev/hidraw3] Corvale found.";
// before a path is known the line stays bare. Callers must not hold fieldsMutex_, which DevicePath
// locks.
std::string CommandPresenter::Prefixed(const std::string& line) const {
    if (!options_.all) {
        return line;
    }
    const std::string path = DevicePath();
    return path.empty() ? line : "[" + path + "] " + line;
}

void CommandPresenter::FinishProgress() {
    if (barShown_) {
        output_.EndProgress();
        // Makes a repeated call harmless: after Interrupt has ended the bar, the destructor does
        // not end it again.
        barShown_ = false;
    }
}

} // namespace corvale::cli
