// SPDX-License-Identifier: MIT
// The Windows view of TForm1: plain Win32 controls laid out in 96-dpi units
// and scaled to the screen's dpi. It only draws and forwards the two clicks;
// the open dialog and the message boxes can be replaced, so that tests can
// drive the real window without a person at it.
#pragma once

#include "base/windows/Win32.h"
#include "ui/Unit1.h"

#include <functional>
#include <string>
#include <vector>
#include <windows.h>

namespace corvale {

class Win32MainWindow final : public TForm1View {
public:
    Win32MainWindow(HINSTANCE instance, HidBackend& backend);
    ~Win32MainWindow() override;
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    HWND Form1 = nullptr;
    HWND Button1 = nullptr;
    HWND Memo1 = nullptr;
    HWND Button3 = nullptr;
    HWND ProgressBar1 = nullptr;

    TForm1& Form() { return form_; }

    // Replaceable dialogs (defaults: the common open dialog, MessageBoxA).
    std::function<bool(std::string& fileName)> openDialog;
    std::function<void(const std::string& text, const std::string& caption)> messageBox;
    std::function<void(const std::string& text)> messageDialog;

    bool ExecuteOpenDialog(std::string& fileName) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    void MemoAdd(const std::vector<std::string>& lines) override;
    void SetProgress(int position, int minimum, int maximum) override;
    void Repaint() override;

    // Runs the message loop until the window is closed.
    void Run();
    // Handles what is queued now, as Run would; false once the loop would
    // end. For tests that drive the window with queued input.
    bool RunPending();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // The window's own keyboard rules; true when `message` was handled.
    bool Translate(MSG& message);
    void Dispatch(MSG& message);
    HWND CreateControl(const char* windowClass, const char* text, DWORD style, DWORD extendedStyle,
                       const ControlRect& rect, int id);
    int Scale(int pixelsAt96Dpi) const;

    TForm1 form_;
    HINSTANCE instance_;
    win32::UniqueGdi<HFONT> font_;
    HWND focused_ = nullptr;
    int dpi_ = 96;
};

// The plain message dialog's caption: the application title made from the
// running executable's name.
std::string Win32ApplicationTitle();

} // namespace corvale
