#include "cli/Output.h"

#include <algorithm>

namespace corvale::cli {

namespace {

constexpr int PROGRESS_WIDTH = 40;
constexpr const char* CLEAR_LINE = "\r\033[K";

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

void Output::Write(std::ostream& stream, const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (!bar_.empty()) {
        console_.err << CLEAR_LINE << std::flush;
    }
    stream << line << '\n' << std::flush;
    if (!bar_.empty()) {
        console_.err << '\r' << bar_ << std::flush;
    }
}

void Output::Line(const std::string& line) {
    Write(console_.out, line);
}

void Output::Diagnostic(const std::string& line) {
    Write(console_.err, line);
}

void Output::Progress(int position, int minimum, int maximum) {
    if (!console_.errIsTerminal) {
        return;
    }
    const std::lock_guard lock(mutex_);
    bar_ = RenderProgress(position, minimum, maximum, PROGRESS_WIDTH);
    console_.err << '\r' << bar_ << std::flush;
}

void Output::EndProgress() {
    const std::lock_guard lock(mutex_);
    if (!bar_.empty()) {
        console_.err << '\n' << std::flush;
        bar_.clear();
    }
}

} // namespace corvale::cli
