// SPDX-License-Identifier: MIT
// How corvale-flash shows one command on one device, from the engine's
// typed events: as the window's log lines (text mode) or as JSON objects,
// with a progress bar on a terminal.
//
// Text mode: log lines go to stdout as the desktop window would show them,
// diagnostics to stderr. With --all every line starts with "[PATH] ". JSON
// mode: one object per line on stdout for each event (found, not found,
// open error, page written, page error, file error, end), each with its
// device path and the seconds since the command started.
#pragma once

#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "device/HidDevice.h"
#include "protocol/FirmwareTransfer.h"
#include "session/BoardSession.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace corvale::cli {

class CommandPresenter final : public BoardEvents {
public:
    CommandPresenter(Output& output, const Options& options, bool drawProgress);
    ~CommandPresenter() override;
    CommandPresenter(const CommandPresenter&) = delete;
    CommandPresenter& operator=(const CommandPresenter&) = delete;

    // The device this presenter speaks for, once known.
    void SetDevicePath(std::string path);
    std::string DevicePath() const;
    bool Json() const { return options_.json; }

    // The discovery's log lines, or its event; the notice when the first
    // of several was taken.
    void Opened(const DeviceOpening& opening) override;
    // --enter-bootloader: its line, its event, and the fact in the end.
    void InBootloader(bool restarted, const std::string& path, double seconds) override;

    void TransferStarted(std::uint32_t pageCount) override;
    void PageWritten(std::uint32_t page, std::uint32_t pageCount) override;
    void PageFailed(std::uint32_t page, std::uint32_t pageCount, PageResult cause) override;
    void EndOfTransferSent() override;
    void EndOfTransferFailed(LinkFailure cause) override;
    // False once SIGINT or SIGTERM came during the transfer.
    bool KeepGoing() override;

    // A line on stdout in text mode (the window's log lines, a command's own
    // output); nothing in JSON mode, where events carry the same facts.
    void Log(const std::string& line);
    // A diagnostic on stderr (both modes: programs read JSON from stdout).
    void Diagnose(const std::string& line);
    // What the user can try next, after a failure: "hint: ..." on stderr,
    // and the "hint" of the JSON end event.
    void Hint(const std::string& text);
    // An event in JSON mode; `event` gets its path and elapsed time added.
    void Emit(nlohmann::json event);
    // A fact the JSON "end" event carries besides what End is given.
    void AddToEnd(const std::string& key, nlohmann::json value);
    // The command's JSON "end" event (see EndEvent), with `fields` added.
    // With a record to keep (--log), the record goes to the disk first, so
    // that no board is told done without it; a record that could not be
    // kept turns a success into EXIT_IO. Gives the code the run ends with.
    ExitCode End(ExitCode code, nlohmann::json fields = nlohmann::json::object());
    // What End keeps of a board before telling its end; the reason when it
    // could not be kept.
    using Recorder = std::function<Expected<void, std::string>(const nlohmann::json& end)>;
    void RecordWith(Recorder recorder) {
        const std::lock_guard lock(endMutex_); // a hard stop may be telling the end
        recorder_ = std::move(recorder);
    }
    // The end End told (null before), JSON or not: what a station sums up.
    nlohmann::json Ended() const;
    void FinishProgress();

    // A hard stop, from another thread than the one that runs the command:
    // the command is told as interrupted where it stands (its page, its
    // record) unless its end was told already. Gives the end told, either.
    nlohmann::json Interrupt();
    // Until it ends, this presenter's command is among those a hard stop
    // tells as interrupted (InterruptAll).
    void EndsOnHardStop();
    // Interrupt for every presenter of EndsOnHardStop not ended yet.
    static void InterruptAll();

private:
    std::string Prefixed(const std::string& line) const;
    // End's work, with endMutex_ held.
    ExitCode EndHeld(ExitCode code, nlohmann::json fields);

    Output& output_;
    const Options& options_;
    bool drawProgress_;
    // The command's thread writes these while a hard stop may read them.
    mutable std::mutex fieldsMutex_;
    std::string path_;
    std::string hint_;
    nlohmann::json endFields_ = nlohmann::json::object();
    nlohmann::json ended_;
    // Held while an end is told: the command's own or a hard stop's, never both.
    std::timed_mutex endMutex_;
    Recorder recorder_;
    std::atomic<int> position_{0};
    std::atomic<int> pageCount_{0};
    std::chrono::steady_clock::time_point transferStarted_{}; // set before transferring_
    std::atomic<bool> transferring_{false};
    bool barShown_ = false;
    bool endsOnHardStop_ = false;
};

// The JSON name of a page failure's cause ("refused", "no answer", ...).
const char* CauseName(PageResult result);

// Every command's JSON "end" event, the one place it is built: the command,
// "result" (done, failed, or interrupted for a signal's 130 or 143) and the
// exit code. The caller adds what it knows (elapsed, path, hint, details).
nlohmann::json EndEvent(const std::string& command, ExitCode code);

} // namespace corvale::cli
