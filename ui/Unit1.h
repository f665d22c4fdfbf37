// SPDX-License-Identifier: MIT
// Unit1: the main window, "Corvale bootloader", written once for every
// toolkit. TForm1 owns the transfer state and the device link, runs the two
// commands, and is the one place where the window's texts are made from the
// engine's events and the discovery's results. A toolkit only supplies a
// TForm1View: it draws the controls, runs the dialogs and forwards the two
// clicks.
//
// Controls, in tab order (pixels at 96 dpi; the window is 224 x 187 at 412,
// 207, button-face colour, "MS Sans Serif" height -11):
//   Button1       push button "Enter bootloader"  8, 8, 97 x 25
//   Memo1         multi-line edit, the message log 0, 40, 209 x 89; editable,
//                 no scroll bars, wrapping, starts holding one empty line
//   Button3       push button "Write firmware"     112, 8, 97 x 25
//   ProgressBar1  progress bar                     0, 136, 216 x 17, 0..100,
//                 kept along the window's bottom edge
//   OpenDialog1   open-file dialog: no filter, title or default extension
#pragma once

#include "device/HidDevice.h"
#include "image/FirmwareImage.h"
#include "protocol/FirmwareTransfer.h"
#include "session/BoardSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvale {

inline constexpr const char* kFormCaption = "Corvale bootloader";
inline constexpr const char* kButton1Caption = "Enter bootloader";
inline constexpr const char* kButton3Caption = "Write firmware";

struct ControlRect {
    int left, top, width, height;
};
inline constexpr ControlRect kFormRect{412, 207, 224, 187}; // outer size
inline constexpr ControlRect kButton1Rect{8, 8, 97, 25};
inline constexpr ControlRect kMemo1Rect{0, 40, 209, 89};
inline constexpr ControlRect kButton3Rect{112, 8, 97, 25};
inline constexpr ControlRect kProgressbar1Rect{0, 136, 216, 17};
inline constexpr const char* kFormFont = "MS Sans Serif";
inline constexpr int kFormFontHeight = -11; // 8 point at 96 dpi

// The toolkit's half of the window. Every call comes from the user-interface
// thread while a command runs.
class TForm1View {
public:
    virtual ~TForm1View() = default;

    // OpenDialog1->Execute(), then FileName.
    virtual bool ExecuteOpenDialog(std::string& fileName) = 0;
    // Application->MessageBox(text, caption, MB_ICONINFORMATION).
    virtual void ShowMessageBox(const std::string& text, const std::string& caption) = 0;
    // ShowMessage(text): no icon, OK, captioned with the application title.
    virtual void ShowMessage(const std::string& text) = 0;
    // Memo1->Lines->Add(line) for each line, in order.
    virtual void MemoAdd(const std::vector<std::string>& lines) = 0;
    // ProgressBar1's Position, Min and Max.
    virtual void SetProgress(int position, int minimum, int maximum) = 0;
    // Lets the window repaint what changed and answer the system, without
    // taking user input: called between pages and, while a page waits for
    // its answer, every DeviceLink::kWaitHookInterval.
    virtual void Repaint() = 0;
};

class TForm1 final : private BoardEvents {
public:
    TForm1(TForm1View& view, HidBackend& backend);

    // "Enter bootloader": FindDevice, then SendEnterBootloader.
    void Button1Click();
    // "Write firmware": FindDevice, then WriteFirmware.
    void Button3Click();

    bool FindDevice();
    void WriteFirmware();

    // The transfer state: ImageFile, FileSize, PageCount, Image.
    FirmwareImage Transfer;

    // The device link (WriteHandle and ReadHandle), for tests and try-outs
    // that shorten its timeout.
    DeviceLink& Link() { return *link_; }

    // The window facilities the commands use.
    bool ExecuteOpenDialog(std::string& fileName);
    void ShowMessageBox(const std::string& text, const std::string& caption);
    void ShowMessage(const std::string& text);
    void AppendLog(const std::string& line);
    void SetProgressPosition(int position);
    void SetProgressMin(int minimum);
    void SetProgressMax(int maximum);
    int ProgressPosition() const { return position_; }

private:
    // A click that arrives while a command runs (a message the system sent,
    // an event posted to a button) waits until that command has ended, as
    // input given during a command does.
    void RunCommand(const std::function<void()>& command);

    // The discovery's log lines, and the one dialog.
    void Opened(const DeviceOpening& opening) override;
    void TransferStarted(std::uint32_t pageCount) override;
    void PageWritten(std::uint32_t page, std::uint32_t pageCount) override;
    void PageFailed(std::uint32_t page, std::uint32_t pageCount, PageResult cause) override;
    void EndOfTransferSent() override;
    void EndOfTransferFailed(LinkFailure cause) override;

    // Log lines and progress reach the controls in batches, at most one per
    // kPaintInterval and always before a dialog or the end of a command: an
    // append and a bar update per page would cost more than a USB exchange.
    // While a page waits for its answer they are shown at once.
    void KeepPainted(bool force);
    void FlushToView();

    TForm1View& view_;
    // WriteHandle and ReadHandle: opened afresh by every discovery, closed
    // when replaced and with the window.
    std::unique_ptr<HidLink> link_;
    // The board's use case, run in the window's order: FindDevice, the
    // dialog, then the load and the write.
    BoardSession board_;
    int position_ = 0;
    int minimum_ = 0;
    int maximum_ = 100;
    std::chrono::steady_clock::time_point lastPaint_{};
    std::vector<std::string> pendingLog_;
    bool progressChanged_ = false;
    bool commandRunning_ = false;
    std::vector<std::function<void()>> deferredClicks_;
};

// The application title the toolkit would give: the executable's file name
// without folder and extension (cut at its first "."), every character after
// the first in lower case.
std::string ApplicationTitle(const std::string& executablePath);

} // namespace corvale
