// SPDX-License-Identifier: MIT
// The Windows program: the application, its one window, its message loop.
// `corvale-bootloader --simulate[=FAULTS]` is a try-out without hardware:
// the window talks to virtual devices paced like full-speed USB.
#include "base/windows/Win32.h"
#include "device/HidDevice.h"
#include "sim/Simulation.h"
#include "ui/WindowCommandLine.h"
#include "ui/win32/MainWindow.h"
#include "version/Version.h"

#include <commctrl.h>
#include <exception>
#include <shellapi.h>
#include <string>
#include <vector>

namespace {

using corvale::win32::Utf16;

// Exit codes as corvale-flash gives them.
constexpr int kExitUsage = 64;
constexpr int kExitIo = 74;

// The toolkit's standard display of an exception that escaped.
void ShowException(const char* message) {
    MessageBoxA(nullptr, message, corvale::Win32ApplicationTitle().c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void ShowBox(const std::string& text, UINT icon) {
    MessageBoxW(nullptr, Utf16(text).c_str(), Utf16(corvale::Win32ApplicationTitle()).c_str(),
                MB_OK | icon | MB_TASKMODAL);
}

enum class Delivery { Written, Failed, Nowhere };

Delivery WriteTo(HANDLE handle, const std::string& text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return Delivery::Nowhere;
    }
    std::string lines;
    for (const char c : text) {
        lines += c == '\n' ? "\r\n" : std::string(1, c);
    }
    DWORD written = 0;
    const auto size = static_cast<DWORD>(lines.size());
    return WriteFile(handle, lines.data(), size, &written, nullptr) && written == size
               ? Delivery::Written
               : Delivery::Failed;
}

// A program of the Windows subsystem gets no console of its own: `text`
// goes to the standard stream it was handed (a pipe or a file), else to the
// console it was started from, else nowhere (the caller shows a box).
Delivery Deliver(DWORD stream, const std::string& text) {
    const Delivery handed = WriteTo(GetStdHandle(stream), text);
    if (handed != Delivery::Nowhere || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return handed;
    }
    const corvale::win32::UniqueHandle console{CreateFileW(L"CONOUT$", GENERIC_WRITE,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                           nullptr, OPEN_EXISTING, 0, nullptr)};
    return WriteTo(console.get(), text);
}

// The help or the version: printed, else in a box (started from Explorer).
int Answer(const std::string& text) {
    switch (Deliver(STD_OUTPUT_HANDLE, text)) {
    case Delivery::Written:
        return 0;
    case Delivery::Failed:
        return kExitIo;
    case Delivery::Nowhere:
        break;
    }
    ShowBox(text, MB_ICONINFORMATION);
    return 0;
}

// A bad command line: on standard error, else in a box.
int Refuse(const std::string& text) {
    if (Deliver(STD_ERROR_HANDLE, text) == Delivery::Nowhere) {
        ShowBox(text, MB_ICONERROR);
    }
    return kExitUsage;
}

std::vector<std::string> Arguments() {
    int argc = 0;
    const corvale::win32::UniqueLocal<wchar_t*> argv{CommandLineToArgvW(GetCommandLineW(), &argc)};
    std::vector<std::string> args;
    for (int i = 1; argv && i < argc; ++i) {
        args.push_back(corvale::win32::Utf8(argv.get()[i]));
    }
    return args;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    try {
        const corvale::WindowCommandLine line = corvale::ParseWindowCommandLine(Arguments());
        switch (line.action) {
        case corvale::WindowCommandLine::Action::Version:
            return Answer(std::string("corvale-bootloader ") + corvale::VersionText() + "\n" +
                          corvale::kLicenceLine + "\n");
        case corvale::WindowCommandLine::Action::Help:
            return Answer(corvale::WindowUsage());
        case corvale::WindowCommandLine::Action::Usage:
            return Refuse("corvale-bootloader: " + line.problem + "\n\n" + corvale::WindowUsage());
        case corvale::WindowCommandLine::Action::OpenWindow:
            break;
        }

        // Laid out in 96-dpi units and scaled here, so Windows must not
        // stretch the window's bitmap on top.
        SetProcessDPIAware();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);

        std::unique_ptr<corvale::HidBackend> backend;
        if (line.simulation) {
            const auto plan = corvale::ParseTryOut(*line.simulation);
            if (!plan) {
                ShowBox("--simulate: " + plan.error(), MB_ICONERROR);
                return kExitUsage;
            }
            backend = corvale::MakeSimulatedBus(*plan);
        } else {
            backend = corvale::MakeSystemBackend();
        }

        corvale::Win32MainWindow window(instance, *backend);
        ShowWindow(window.Form1, show);
        UpdateWindow(window.Form1);
        window.Run();
    } catch (const std::exception& error) {
        ShowException(error.what());
    } catch (...) {
        ShowException("");
    }
    return 0;
}
