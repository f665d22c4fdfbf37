// SPDX-License-Identifier: MIT
#include "ui/win32/MainWindow.h"

#include <algorithm>
#include <commctrl.h>
#include <commdlg.h>
#include <stdexcept>
#include <vector>

namespace corvale {

namespace {

constexpr const char* kWindowClass = "TForm1";
// Clear of IDOK (1) and IDCANCEL (2): the dialog manager turns Enter and
// Escape into WM_COMMAND with those IDs, which must never read as a click.
constexpr int kButton1Id = 101;
constexpr int kMemo1Id = 102;
constexpr int kButton3Id = 103;
constexpr int kProgressbar1Id = 104;

constexpr UINT_PTR kMemoSubclassId = 1;

// A multi-line edit asks for every key, Tab included, which would keep the
// focus in it for good. Tab moves on here, as in the form designer's memo;
// Escape is not the edit's to take (in a dialog it would close the window).
// Nor does tabbing in select the whole log, where the next key typed would
// replace it.
LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                          DWORD_PTR) {
    if (message == WM_GETDLGCODE) {
        LRESULT code = DefSubclassProc(memo, message, wParam, lParam);
        const auto* keyMessage = reinterpret_cast<const MSG*>(lParam);
        if (keyMessage != nullptr && keyMessage->message == WM_KEYDOWN &&
            (keyMessage->wParam == VK_TAB || keyMessage->wParam == VK_ESCAPE)) {
            code &= ~(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTTAB);
        }
        return code & ~(DLGC_WANTTAB | DLGC_HASSETSEL);
    }
    return DefSubclassProc(memo, message, wParam, lParam);
}

} // namespace

std::string Win32ApplicationTitle() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            return ApplicationTitle(std::string(path.data(), length));
        }
        path.resize(path.size() * 2);
    }
}

Win32MainWindow::Win32MainWindow(HINSTANCE instance, HidBackend& backend)
    : form_(*this, backend), instance_(instance) {
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The program's own icon (resource 1); a host without it, such as a test
    // program, keeps the system's.
    HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    windowClass.hIcon = icon != nullptr ? icon : LoadIcon(nullptr, IDI_APPLICATION);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExA(&windowClass); // a second window reuses the class

    font_.reset(CreateFontA(MulDiv(kFormFontHeight, dpi_, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                            FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFormFont));

    Form1 = CreateWindowExA(WS_EX_CONTROLPARENT, kWindowClass, kFormCaption,
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, Scale(kFormRect.left),
                            Scale(kFormRect.top), Scale(kFormRect.width), Scale(kFormRect.height),
                            nullptr, nullptr, instance, this);
    if (Form1 == nullptr) {
        throw std::runtime_error("Cannot create the main window");
    }
    // Created in tab order.
    Button1 = CreateControl("BUTTON", kButton1Caption, BS_PUSHBUTTON | WS_TABSTOP, 0, kButton1Rect,
                            kButton1Id);
    // No ES_AUTOHSCROLL: long lines wrap. No scroll bars, like the form's memo.
    Memo1 = CreateControl("EDIT", "", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP,
                          WS_EX_CLIENTEDGE, kMemo1Rect, kMemo1Id);
    // 1536 page lines outgrow the edit control's default limit of 30000.
    SendMessageA(Memo1, EM_SETLIMITTEXT, 0, 0);
    SetWindowSubclass(Memo1, MemoProc, kMemoSubclassId, 0);
    Button3 = CreateControl("BUTTON", kButton3Caption, BS_PUSHBUTTON | WS_TABSTOP, 0, kButton3Rect,
                            kButton3Id);
    ProgressBar1 = CreateControl(PROGRESS_CLASSA, "", 0, 0, kProgressbar1Rect, kProgressbar1Id);
    SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, 100);
    SendMessageA(ProgressBar1, PBM_SETPOS, 0, 0);

    // Button1 has the focus from the start, as the first control in tab order.
    focused_ = Button1;
    SetFocus(Button1);

    // Keep the bar along the bottom edge from the start.
    RECT client;
    GetClientRect(Form1, &client);
    SendMessageA(Form1, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));

    // Wide, so that any file name can be chosen, whatever the ANSI code
    // page; the name travels on as UTF-8.
    openDialog = [this](std::string& fileName) {
        std::vector<wchar_t> buffer(32768, L'\0');
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = Form1;
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        // The form designer's dialog hides the read-only check box.
        dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY;
        if (!GetOpenFileNameW(&dialog)) {
            return false;
        }
        fileName = win32::Utf8(buffer.data());
        return true;
    };
    messageBox = [this](const std::string& text, const std::string& caption) {
        ::MessageBoxA(Form1, text.c_str(), caption.c_str(), MB_ICONINFORMATION);
    };
    messageDialog = [](const std::string& text) {
        // No owner: centred on the screen, like the toolkit's ShowMessage.
        ::MessageBoxA(nullptr, text.c_str(), Win32ApplicationTitle().c_str(), MB_OK | MB_TASKMODAL);
    };
}

Win32MainWindow::~Win32MainWindow() {
    if (Memo1 != nullptr) {
        RemoveWindowSubclass(Memo1, MemoProc, kMemoSubclassId);
    }
    if (Form1 != nullptr) {
        SetWindowLongPtrA(Form1, GWLP_USERDATA, 0);
        DestroyWindow(Form1);
    }
}

int Win32MainWindow::Scale(int pixelsAt96Dpi) const {
    return MulDiv(pixelsAt96Dpi, dpi_, 96);
}

HWND Win32MainWindow::CreateControl(const char* windowClass, const char* text, DWORD style,
                                    DWORD extendedStyle, const ControlRect& rect, int id) {
    HWND control = CreateWindowExA(
        extendedStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, Scale(rect.left),
        Scale(rect.top), Scale(rect.width), Scale(rect.height), Form1,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    return control;
}

LRESULT CALLBACK Win32MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr || self->Form1 == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return self->Handle(message, wParam, lParam);
}

LRESULT Win32MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kButton1Id) {
            form_.Button1Click();
            return 0;
        }
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kButton3Id) {
            form_.Button3Click();
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // The focus comes back to the control that had it, Button1 at first.
        if (LOWORD(wParam) == WA_INACTIVE) {
            focused_ = GetFocus();
        } else if (focused_ != nullptr && IsChild(Form1, focused_)) {
            SetFocus(focused_);
            return 0;
        }
        break;
    case WM_SIZE:
        if (ProgressBar1 != nullptr) {
            const int height = Scale(kProgressbar1Rect.height);
            MoveWindow(ProgressBar1, 0, HIWORD(lParam) - height, LOWORD(lParam), height, TRUE);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(Form1, message, wParam, lParam);
}

bool Win32MainWindow::ExecuteOpenDialog(std::string& fileName) {
    return openDialog(fileName);
}

void Win32MainWindow::ShowMessageBox(const std::string& text, const std::string& caption) {
    messageBox(text, caption);
}

void Win32MainWindow::ShowMessage(const std::string& text) {
    messageDialog(text);
}

void Win32MainWindow::MemoAdd(const std::vector<std::string>& lines) {
    // The memo starts as one empty line; each added line starts a new one.
    std::string added;
    for (const std::string& line : lines) {
        added += "\r\n" + line;
    }
    const int end = GetWindowTextLengthA(Memo1);
    SendMessageA(Memo1, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageA(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

void Win32MainWindow::SetProgress(int position, int minimum, int maximum) {
    SendMessageA(ProgressBar1, PBM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
    SendMessageA(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Win32MainWindow::Repaint() {
    // Paint messages and messages the system sends (a "are you alive?"
    // WM_NULL among them) are handled; posted messages and keyboard and
    // mouse input wait in the queue until the command is over.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchMessageA(&message);
    }
}

bool Win32MainWindow::Translate(MSG& message) {
    if (message.message == WM_KEYDOWN || message.message == WM_KEYUP ||
        message.message == WM_CHAR) {
        // Escape does nothing in this window.
        if (message.wParam == VK_ESCAPE) {
            return true;
        }
        // Enter on a focused button clicks that button, as Space does; with
        // no default button the dialog manager would send IDOK instead.
        const HWND focus = GetFocus();
        if (message.wParam == VK_RETURN && (focus == Button1 || focus == Button3)) {
            if (message.message == WM_KEYDOWN) {
                SendMessageA(focus, BM_CLICK, 0, 0);
            }
            return true;
        }
    }
    // Tab and Shift+Tab move between the controls in their tab order.
    return IsDialogMessageA(Form1, &message) != FALSE;
}

void Win32MainWindow::Dispatch(MSG& message) {
    if (!Translate(message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void Win32MainWindow::Run() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        Dispatch(message);
    }
}

bool Win32MainWindow::RunPending() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            return false;
        }
        Dispatch(message);
    }
    return true;
}

} // namespace corvale
