/*
 * Shows log lines, diagnostics and a live bar together without letting them run into one another.
 * Printing a line takes three steps: ClearProgress wipes the bar, the text goes out with its
 * newline, and DrawProgress paints the bar again below. The progress setters store their value and
 * redraw at once. Setting the maximum also makes the bar visible, and FinishProgress hides it
 * until a maximum is set again.
 */
#include "cli/ConsoleWindow.h"

#include <algorithm>
#include <string_view>

namespace corvale::cli {

namespace {

constexpr int PROGRESS_WIDTH = 40;
constexpr std::string_view PAGE_WRITTEN_PREFIX = "Page written: ";

} // namespace

std::string RenderProgress(int position, int minimum, int maximum, int width) {
    const int span = maximum - minimum;
    const int done = std::clamp(position - minimum, 0, std::max(span, 0));
    // Integer division rounds down: 12 of 34 in 40 cells gives 480 / 34, so 14 cells filled and 26
    // dots. An empty or reversed range skips the division and shows a full bar with "0/0".
    const int filled = span > 0 ? done * width / span : width;
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    bar += "] " + std::to_string(done) + "/" + std::to_string(std::max(span, 0));
    return bar;
}

ConsoleWindow::ConsoleWindow(const Console& console, bool quiet, std::string chosenFile)
    : console_(console), quiet_(quiet), chosenFile_(std::move(chosenFile)) {}

ConsoleWindow::~ConsoleWindow() {
    FinishProgress();
}

bool ConsoleWindow::ChooseFile(std::string& fileName) {
    fileName = chosenFile_;
    return true;
}

void ConsoleWindow::ShowMessageBox(const std::string& text, const std::string& /*caption*/) {
    Diagnose(text);
}

void ConsoleWindow::ShowMessage(const std::string& text) {
    Diagnose(text);
}

void ConsoleWindow::AppendLog(const std::string& line) {
    // Quiet mode drops the progress lines only; failures are always told.
    if (quiet_ && std::string_view(line).starts_with(PAGE_WRITTEN_PREFIX)) {
        return;
    }
    ClearProgress();
    console_.out << line << '\n' << std::flush;
    DrawProgress();
}

void ConsoleWindow::Diagnose(const std::string& line) {
    ClearProgress();
    console_.err << line << '\n' << std::flush;
    DrawProgress();
}

void ConsoleWindow::SetProgressPosition(int position) {
    position_ = position;
    DrawProgress();
}

void ConsoleWindow::SetProgressMin(int minimum) {
    minimum_ = minimum;
    DrawProgress();
}

void ConsoleWindow::SetProgressMax(int maximum) {
    maximum_ = maximum;
    progressVisible_ = true;
    DrawProgress();
}

void ConsoleWindow::ClearProgress() {
    if (console_.errIsTerminal && progressVisible_) {
        // The carriage return goes back to the first column and the escape sequence erases to the
        // end of the line, so a shorter text leaves no bar behind it.
        console_.err << "\r\033[K" << std::flush;
    }
}

void ConsoleWindow::DrawProgress() {
    // The bar appears once a transfer has set its range, never before.
    if (console_.errIsTerminal && progressVisible_) {
        console_.err << '\r' << RenderProgress(position_, minimum_, maximum_, PROGRESS_WIDTH)
                     << std::flush;
    }
}

void ConsoleWindow::FinishProgress() {
    if (console_.errIsTerminal && progressVisible_) {
        console_.err << '\n' << std::flush;
    }
    progressVisible_ = false;
}

} // namespace corvale::cli
