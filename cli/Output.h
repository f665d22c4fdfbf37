// SPDX-License-Identifier: MIT
// Where corvale-flash writes. stdout carries the log (text lines or JSON
// objects) that scripts follow; stderr carries diagnostics and, on a
// terminal, a live progress bar or a waiting notice. Safe to use from the
// threads of `--all`: every line goes out whole.
//
// A write that fails (a closed pipe, a full disk, a closed descriptor) never
// stops the command: the failure is remembered, the command finishes what it
// does with the device, and the program then says so and fails.
#pragma once

#include "cli/Console.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvale::cli {

// "[#####.....] 12/34": a bar of `width` cells for a position in min..max.
std::string RenderProgress(int position, int minimum, int maximum, int width);

// The cells of a bar that, with its counts up to `maximum`, fits a terminal
// of `columns` (at most 40): a line that wraps could not be redrawn in place
// and would scroll a new one for every update.
int ProgressCells(int columns, int maximum);

class Output {
public:
    using Clock = std::chrono::steady_clock;
    // `now` tells the time for the bar's redraw interval (tests set it).
    explicit Output(const Console& console, std::function<Clock::time_point()> now = Clock::now)
        : console_(console), now_(std::move(now)) {}

    void Line(const std::string& line);              // stdout
    void Text(const std::string& text);              // stdout, as it stands
    void Bytes(std::span<const std::uint8_t> bytes); // stdout, binary
    void Diagnostic(const std::string& line);        // stderr

    // The bar is drawn only on a terminal, at most once per kRedrawInterval
    // (and always for its last position); it is cleared around every line so
    // that lines never end up inside it.
    static constexpr std::chrono::milliseconds kRedrawInterval{50};
    void Progress(int position, int minimum, int maximum);
    void EndProgress();

    // A notice that stands on the terminal's last line until replaced or
    // cleared ("Waiting for a Corvale device... 12 s"); nothing elsewhere.
    // It is made to fit the terminal as it is when drawn: of `parts`, the
    // first and as many of the next as fit whole (each brings its own
    // separator), the first cut only where it alone is too wide.
    void Status(const std::string& text);
    void Status(const std::vector<std::string>& parts);
    void ClearStatus();

    // Columns of the terminal stderr is, for diagnostics wrapped to fit it.
    int ErrorWidth() const { return console_.errWidth; }
    // Its columns as they are now, for what stands on its last line.
    int StatusWidth() const;

    // When the program started: every JSON event's "elapsed" counts from it.
    Clock::time_point Start() const { return start_; }
    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // Whether a JSON "end" event has gone out.
    void NoteEnd() { endSeen_ = true; }
    bool EndSeen() const { return endSeen_; }

    // What went wrong with stdout or stderr, if anything did.
    std::optional<std::string> WriteFailure() const;
    // Flushes both streams and notes any failure.
    void Flush();

private:
    void Write(std::ostream& stream, const std::string& line);
    void Check(std::ostream& stream, const char* name);
    void DrawBar(); // with mutex_ held
    // Erases what stands on the last line, every row of it where the
    // terminal was made narrower since it was drawn (with mutex_ held).
    void EraseBar();

    const Console& console_;
    std::function<Clock::time_point()> now_;
    Clock::time_point start_ = Clock::now();
    mutable std::mutex mutex_;
    std::string bar_;       // empty when no bar is shown
    std::size_t barColumns_ = 0; // the characters of the bar as drawn
    std::string latestBar_; // what the bar would show now
    Clock::time_point lastDraw_{};
    std::optional<std::string> failure_;
    std::atomic<bool> endSeen_{false};
};

} // namespace corvale::cli
