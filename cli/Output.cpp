// SPDX-License-Identifier: MIT
#include "cli/Output.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvale::cli {

namespace {

constexpr int kProgressWidth = 40;
constexpr const char* kClearLine = "\r\033[K";

} // namespace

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

int ProgressCells(int columns, int maximum) {
    const int counts = 2 * static_cast<int>(std::to_string(std::max(maximum, 0)).size()) + 1;
    // "[", "] ", the counts, and the last column left free: a character
    // there moves the cursor on some terminals.
    return std::clamp(columns - 3 - counts - 1, 0, kProgressWidth);
}

void Output::Check(std::ostream& stream, const char* name) {
    if (stream.good() || failure_) {
        return;
    }
    const int error = errno;
    failure_ = std::string("cannot write to ") + name + ": " +
               (error != 0 ? std::generic_category().message(error) : "write failed");
}

void Output::Write(std::ostream& stream, const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (!bar_.empty()) {
        console_.err << kClearLine << std::flush;
    }
    errno = 0;
    stream << line << '\n' << std::flush;
    Check(stream, &stream == &console_.out ? "standard output" : "standard error");
    if (!bar_.empty()) {
        console_.err << '\r' << bar_ << std::flush;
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

void Output::DrawBar() {
    bar_ = latestBar_;
    lastDraw_ = now_();
    console_.err << kClearLine << bar_ << std::flush;
}

void Output::Progress(int position, int minimum, int maximum) {
    if (!console_.errIsTerminal) {
        return;
    }
    const std::lock_guard lock(mutex_);
    latestBar_ = RenderProgress(position, minimum, maximum,
                                ProgressCells(console_.errWidth, maximum - minimum));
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
        console_.err << '\n' << std::flush;
        bar_.clear();
    }
}

void Output::Status(const std::string& text) {
    if (!console_.errIsTerminal) {
        return;
    }
    const std::lock_guard lock(mutex_);
    // Kept on one row, like the bar, so that lines printed meanwhile clear
    // it whole and draw it again under them.
    const std::size_t columns = static_cast<std::size_t>(std::max(console_.errWidth - 1, 1));
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        const bool starts = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (starts && characters++ == columns) {
            break;
        }
    }
    latestBar_ = text.substr(0, end);
    DrawBar();
}

void Output::ClearStatus() {
    if (!console_.errIsTerminal) {
        return;
    }
    const std::lock_guard lock(mutex_);
    console_.err << kClearLine << std::flush;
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
    errno = 0;
    console_.err.flush();
    Check(console_.err, "standard error");
}

} // namespace corvale::cli
