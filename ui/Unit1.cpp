// SPDX-License-Identifier: MIT
#include "ui/Unit1.h"

#include "base/Text.h"
#include "messages/Messages.h"
#include "session/Devices.h"

namespace corvale {

namespace {

// Repainting after every one of 1536 log lines would cost more than the
// transfer itself; a screen does not show more than this anyway.
constexpr std::chrono::milliseconds kPaintInterval{50};

} // namespace

TForm1::TForm1(TForm1View& view, HidBackend& backend)
    // The window's advice is its log: it words no explanation.
    : view_(view), link_(backend.NewLink()),
      board_(backend.Enumerator(), *link_, *this, {}) {
    // While a report or its answer is awaited, the window shows what has
    // happened so far and keeps answering the system.
    link_->SetWaitHook([this] { KeepPainted(true); });
}

void TForm1::RunCommand(const std::function<void()>& command) {
    if (commandRunning_) {
        deferredClicks_.push_back(command);
        return;
    }
    commandRunning_ = true;
    command();
    KeepPainted(true);
    commandRunning_ = false;
    while (!deferredClicks_.empty()) {
        const std::function<void()> next = deferredClicks_.front();
        deferredClicks_.erase(deferredClicks_.begin());
        RunCommand(next);
    }
}

void TForm1::Button1Click() {
    RunCommand([this] {
        if (FindDevice() && !board_.Enter().Done()) {
            AppendLog(kTextEnterBootloaderError);
        }
    });
}

void TForm1::Button3Click() {
    RunCommand([this] {
        if (FindDevice()) {
            WriteFirmware();
        }
    });
}

bool TForm1::FindDevice() {
    // The first Corvale, as the window has always taken it; the log and the
    // one dialog tell the rest.
    return board_.Open({});
}

void TForm1::Opened(const DeviceOpening& opening) {
    for (const std::string& line : DiscoveryLogLines(opening.discovery)) {
        AppendLog(line);
    }
    if (TellsAllocationFailure(opening.discovery)) {
        ShowMessage(kTextAllocationFailed);
    }
}

void TForm1::WriteFirmware() {
    std::string fileName;
    if (!ExecuteOpenDialog(fileName)) {
        return;
    }
    // By content alone: a HEX, S-record or ELF file is sent as the image it
    // describes, laid out from its lowest address; any other file as it
    // stands, unless it is empty or text.
    if (const Expected<void, ImageError> loaded = Transfer.Load(fileName); !loaded) {
        const MessageBoxText box = FileErrorBox(loaded.error());
        ShowMessageBox(box.text, box.caption);
        return;
    }
    // The window's log and bar have told every page: the outcome adds nothing
    // to them.
    (void)board_.Write(Transfer);
}

void TForm1::TransferStarted(std::uint32_t pageCount) {
    SetProgressPosition(0);
    SetProgressMin(0);
    SetProgressMax(static_cast<int>(pageCount));
}

void TForm1::PageWritten(std::uint32_t page, std::uint32_t pageCount) {
    AppendLog(PageWrittenLine(page, pageCount));
    SetProgressPosition(ProgressPosition() + 1);
}

void TForm1::PageFailed(std::uint32_t page, std::uint32_t pageCount, PageResult /*cause*/) {
    AppendLog(PageWriteErrorLine(page, pageCount));
}

void TForm1::EndOfTransferSent() {}

void TForm1::EndOfTransferFailed(LinkFailure /*cause*/) {
    AppendLog(kTextEndOfTransferError);
}

bool TForm1::ExecuteOpenDialog(std::string& fileName) {
    KeepPainted(true);
    return view_.ExecuteOpenDialog(fileName);
}

void TForm1::ShowMessageBox(const std::string& text, const std::string& caption) {
    KeepPainted(true);
    view_.ShowMessageBox(text, caption);
}

void TForm1::ShowMessage(const std::string& text) {
    KeepPainted(true);
    view_.ShowMessage(text);
}

void TForm1::AppendLog(const std::string& line) {
    pendingLog_.push_back(line);
    KeepPainted(false);
}

void TForm1::FlushToView() {
    if (!pendingLog_.empty()) {
        view_.MemoAdd(pendingLog_);
        pendingLog_.clear();
    }
    if (progressChanged_) {
        view_.SetProgress(position_, minimum_, maximum_);
        progressChanged_ = false;
    }
}

void TForm1::SetProgressPosition(int position) {
    position_ = position;
    progressChanged_ = true;
    KeepPainted(false);
}

void TForm1::SetProgressMin(int minimum) {
    minimum_ = minimum;
    progressChanged_ = true;
}

void TForm1::SetProgressMax(int maximum) {
    maximum_ = maximum;
    progressChanged_ = true;
}

void TForm1::KeepPainted(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (force || now - lastPaint_ >= kPaintInterval) {
        FlushToView();
        view_.Repaint();
        lastPaint_ = now;
    }
}

std::string ApplicationTitle(const std::string& executablePath) {
    const std::size_t slash = executablePath.find_last_of("/\\");
    std::string name =
        slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    return name.empty() ? name : name.substr(0, 1) + AsciiLower(name.substr(1));
}

} // namespace corvale
