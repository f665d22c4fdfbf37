// SPDX-License-Identifier: MIT
#include "cli/Output.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace corvale::cli {

namespace {

constexpr int kProgressWidth = 40;
constexpr const char* kClearLine = "\r\033[K";

} // namespace

// Position 30 in 10..50 with width 10 gives done 20 of span 40, so 5 cells are filled:
// "[#####.....] 20/40". A position outside the range is clamped, and an empty range draws a full
// bar with 0/0, which also avoids dividing by zero.
std::string RenderProgress(int position, int minimum, int maximum, int width) {
    const int span = std::max(maximum - minimum, 0);
    const int done = std::clamp(position - minimum, 0, span);
    const int filled = span > 0 ? done * width / span : width;
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    bar += "] " + std::to_string(done) + "/" + std::to_string(span);
    return bar;
}

// Both counts are given the digits of `maximum`, the most they can need. For 40 columns and a
// maximum of 200 the counts take 7, leaving 40 - 3 - 7 - 1 = 29 cells; a very narrow terminal gets
// 0, never a negative width.
int ProgressCells(int columns, int maximum) {
    const int counts = 2 * static_cast<int>(std::to_string(std::max(maximum, 0)).size()) + 1;
    // "[", "] ", the counts, and the last column left free: a character
    // there moves the cursor on some terminals.
    return std::clamp(columns - 3 - counts - 1, 0, kProgressWidth);
}

// Keeps the first failure only. Callers hold mutex_ and set errno to 0 before writing, so that a
// value found here is not left over from an earlier call.
void Output::Check(std::ostream& stream, const char* name) {
    if (stream.good() || failure_) {
        return;
    }
    const int error = errno;
    failure_ = std::string("cannot write to ") + name + ": " +
               (error != 0 ? std::generic_category().message(error) : "write failed");
}

namespace {

// Characters (not bytes) of UTF-8 text.
std::size_t Characters(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
    // counts as one.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first `columns` characters of UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t columns) {
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        const bool starts = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        // Stops at the first byte of the character after the last one kept, so no character is
        // split.
        if (starts && characters++ == columns) {
            break;
        }
    }
    return text.substr(0, end);
}

// As many whole words of `text` as `columns` hold (a comma left hanging
// dropped too); the first characters only where not even one word fits.
std::string FirstWords(const std::string& text, std::size_t columns) {
    const std::string first = FirstCharacters(text, columns);
    if (first.size() == text.size()) {
        return first;
    }
    std::size_t end = text[first.size()] == ' ' ? first.size() : first.rfind(' ');
    if (end == std::string::npos) {
        return first;
    }
    while (end > 0 && (first[end - 1] == ',' || first[end - 1] == ' ')) {
        --end;
    }
    return end == 0 ? first : first.substr(0, end);
}

} // namespace

int Output::StatusWidth() const {
    const int width = console_.errWidthNow != nullptr ? console_.errWidthNow() : console_.errWidth;
    return width > 0 ? width : console_.errWidth;
}

// Leaves the cursor at the start of the topmost row, where the next text goes. The row count
// rounds up: 70 characters at width 30 stand on 3 rows, so the loop climbs twice; with nothing
// drawn it does not climb.
void Output::EraseBar() {
    console_.err << kClearLine;
    // A terminal made narrower wraps the line drawn before: its rows above.
    const std::size_t width = static_cast<std::size_t>(std::max(StatusWidth(), 1));
    for (std::size_t row = 1; row < (barColumns_ + width - 1) / width; ++row) {
        console_.err << "\033[A" << kClearLine;
    }
    barColumns_ = 0;
}

void Output::Write(std::ostream& stream, const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (!bar_.empty()) {
        EraseBar();
        console_.err << std::flush;
    }
    errno = 0;
    stream << line << '\n' << std::flush;
    Check(stream, &stream == &console_.out ? "standard output" : "standard error");
    if (!bar_.empty()) {
        // Where it stands now: the line may have come with a newer position.
        bar_ = latestBar_;
        console_.err << '\r' << bar_ << std::flush;
        barColumns_ = Characters(bar_);
    }
}

void Output::Line(const std::string& line) {
    Write(console_.out, line);
}

void Output::Text(const std::string& text) {
    const std::lock_guard lock(mutex_);
    errno = 0;
    console_.out << text << std::flush;
    Check(console_.out, "standard output");
}

void Output::Bytes(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    errno = 0;
    console_.out.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
    console_.out.flush();
    Check(console_.out, "standard output");
}

void Output::Diagnostic(const std::string& line) {
    Write(console_.err, line);
}

// EraseBar must run before barColumns_ is updated, as it needs the size of the old text to find
// its rows.
void Output::DrawBar() {
    bar_ = latestBar_;
    lastDraw_ = now_();
    EraseBar();
    console_.err << bar_ << std::flush;
    barColumns_ = Characters(bar_);
}

void Output::Progress(int position, int minimum, int maximum) {
    if (!console_.errIsTerminal) {
        return;
    }
    const std::lock_guard lock(mutex_);
    latestBar_ = RenderProgress(position, minimum, maximum,
                                ProgressCells(console_.errWidth, maximum - minimum));
    // Drawn at once when no bar is shown or the end is reached, otherwise after the interval. A
    // skipped position stays in latestBar_ for EndProgress.
    if (bar_.empty() || position >= maximum || now_() - lastDraw_ >= kRedrawInterval) {
        DrawBar();
    }
}

void Output::EndProgress() {
    const std::lock_guard lock(mutex_);
    if (!bar_.empty()) {
        // The last position is shown even when it came too soon to be drawn.
        if (bar_ != latestBar_) {
            DrawBar();
        }
        // The finished bar stays on screen; emptying bar_ keeps later lines from erasing or
        // redrawing it.
        console_.err << '\n' << std::flush;
        bar_.clear();
        barColumns_ = 0;
    }
}

void Output::Status(const std::string& text) {
    Status(std::vector<std::string>{text});
}

void Output::Status(const std::vector<std::string>& parts) {
    if (!console_.errIsTerminal || parts.empty()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    // Kept on one row, like the bar, so that lines printed meanwhile clear
    // it whole and draw it again under them; the last column left free.
    const std::size_t columns = static_cast<std::size_t>(std::max(StatusWidth() - 1, 1));
    std::string text = FirstWords(parts.front(), columns);
    std::size_t used = Characters(text);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t more = Characters(parts[i]);
        if (used + more > columns) {
            break;
        }
        text += parts[i];
        used += more;
    }
    latestBar_ = text;
    DrawBar();
}

void Output::ClearStatus() {
    if (!console_.errIsTerminal) {
        return;
    }
    const std::lock_guard lock(mutex_);
    EraseBar();
    console_.err << std::flush;
    // Without this the next Write would bring the notice back.
    bar_.clear();
}

std::optional<std::string> Output::WriteFailure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

void Output::Flush() {
    const std::lock_guard lock(mutex_);
    errno = 0;
    console_.out.flush();
    Check(console_.out, "standard output");
    // Cleared again so that an error from stdout is not reported as the cause for stderr.
    errno = 0;
    console_.err.flush();
    Check(console_.err, "standard error");
}

} // namespace corvale::cli
