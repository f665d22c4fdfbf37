#include "ui/win32/MainWindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <stdexcept>
#include <vector>

namespace corvale {

namespace {

constexpr const char* WINDOW_CLASS = "TForm1";
constexpr int BUTTON1_ID = 1;
constexpr int MEMO1_ID = 2;
constexpr int BUTTON3_ID = 3;
constexpr int PROGRESSBAR1_ID = 4;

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
    windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = WINDOW_CLASS;
    RegisterClassExA(&windowClass); // a second window reuses the class

    font_ = CreateFontA(MulDiv(FORM_FONT_HEIGHT, dpi_, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, FORM_FONT);

    Form1 = CreateWindowExA(WS_EX_CONTROLPARENT, WINDOW_CLASS, FORM_CAPTION,
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, Scale(FORM_RECT.left),
                            Scale(FORM_RECT.top), Scale(FORM_RECT.width), Scale(FORM_RECT.height),
                            nullptr, nullptr, instance, this);
    if (Form1 == nullptr) {
        throw std::runtime_error("Cannot create the main window");
    }
    // Created in tab order.
    Button1 = CreateControl("BUTTON", BUTTON1_CAPTION, BS_PUSHBUTTON | WS_TABSTOP, 0, BUTTON1_RECT,
                            BUTTON1_ID);
    // No ES_AUTOHSCROLL: long lines wrap. No scroll bars, like the form's memo.
    Memo1 = CreateControl("EDIT", "", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP,
                          WS_EX_CLIENTEDGE, MEMO1_RECT, MEMO1_ID);
    // 1536 page lines outgrow the edit control's default limit of 30000.
    SendMessageA(Memo1, EM_SETLIMITTEXT, 0, 0);
    Button3 = CreateControl("BUTTON", BUTTON3_CAPTION, BS_PUSHBUTTON | WS_TABSTOP, 0, BUTTON3_RECT,
                            BUTTON3_ID);
    ProgressBar1 = CreateControl(PROGRESS_CLASSA, "", 0, 0, PROGRESSBAR1_RECT, PROGRESSBAR1_ID);
    SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, 100);
    SendMessageA(ProgressBar1, PBM_SETPOS, 0, 0);

    // Keep the bar along the bottom edge from the start.
    RECT client;
    GetClientRect(Form1, &client);
    SendMessageA(Form1, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));

    openDialog = [this](std::string& fileName) {
        std::vector<char> buffer(32768, '\0');
        OPENFILENAMEA dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = Form1;
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
        if (!GetOpenFileNameA(&dialog)) {
            return false;
        }
        fileName = buffer.data();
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
    if (Form1 != nullptr) {
        SetWindowLongPtrA(Form1, GWLP_USERDATA, 0);
        DestroyWindow(Form1);
    }
    if (font_ != nullptr) {
        DeleteObject(font_);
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
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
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
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == BUTTON1_ID) {
            form_.Button1Click();
            return 0;
        }
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == BUTTON3_ID) {
            form_.Button3Click();
            return 0;
        }
        break;
    case WM_SIZE:
        if (ProgressBar1 != nullptr) {
            const int height = Scale(PROGRESSBAR1_RECT.height);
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

void Win32MainWindow::Run() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Tab and Shift+Tab move between the controls in their tab order.
        if (!IsDialogMessageA(Form1, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

} // namespace corvale
