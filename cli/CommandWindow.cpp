#include "cli/CommandWindow.h"

#include "device/HidDevice.h"
#include "protocol/FirmwareTransfer.h"

namespace corvale::cli {

CommandWindow::CommandWindow(Output& output, const Options& options, bool drawProgress)
    : output_(output), options_(options), drawProgress_(drawProgress && !options.json) {}

CommandWindow::~CommandWindow() {
    FinishProgress();
}

bool CommandWindow::ChooseFile(std::string& fileName) {
    fileName = options_.file;
    return true;
}

void CommandWindow::ShowMessageBox(const std::string& text, const std::string& /*caption*/) {
    lastBox_ = text;
    // In JSON mode the command reports the box as part of its file error.
    if (!Json()) {
        Diagnose(text);
    }
}

void CommandWindow::ShowMessage(const std::string& text) {
    Diagnose(text);
}

void CommandWindow::AppendLog(const std::string& line) {
    const std::optional<PageLine> page = ParsePageLine(line);
    // Quiet mode drops the progress lines only; failures are always told.
    if (options_.quiet && page && page->written) {
        return;
    }
    if (!Json()) {
        output_.Line(Prefixed(line));
        return;
    }
    if (page) {
        Emit({{"event", page->written ? "page written" : "page error"},
              {"page", page->page},
              {"pages", page->pageCount}});
    } else if (line == TEXT_DEVICE_FOUND || line == TEXT_DEVICE_NOT_FOUND ||
               line == TEXT_DEVICE_OPEN_ERROR || line == TEXT_END_OF_TRANSFER_ERROR) {
        // Told with their path and reasons by the discovery's own events and
        // by the command's "end".
    } else {
        Emit({{"event", "log"}, {"text", line}});
    }
}

void CommandWindow::Say(const std::string& line) {
    if (!Json()) {
        output_.Line(Prefixed(line));
    }
}

void CommandWindow::Diagnose(const std::string& line) {
    output_.Diagnostic(Prefixed(line));
}

void CommandWindow::Emit(nlohmann::json event) {
    if (!Json()) {
        return;
    }
    if (!path_.empty()) {
        event["path"] = path_;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    event["elapsed"] = elapsed.count();
    // File names need not be UTF-8; a stray byte must not cost the line.
    output_.Line(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string CommandWindow::Prefixed(const std::string& line) const {
    return options_.all && !path_.empty() ? "[" + path_ + "] " + line : line;
}

void CommandWindow::SetProgressPosition(int position) {
    position_ = position;
    DrawProgress();
}

void CommandWindow::SetProgressMin(int minimum) {
    minimum_ = minimum;
    DrawProgress();
}

void CommandWindow::SetProgressMax(int maximum) {
    maximum_ = maximum;
    rangeSet_ = true;
    DrawProgress();
}

void CommandWindow::DrawProgress() {
    // The bar appears once a transfer has set its range, never before.
    if (drawProgress_ && rangeSet_) {
        output_.Progress(position_, minimum_, maximum_);
    }
}

void CommandWindow::FinishProgress() {
    if (drawProgress_ && rangeSet_) {
        output_.EndProgress();
        rangeSet_ = false;
    }
}

} // namespace corvale::cli
