// The Windows program: the application, its one window, its message loop.
// `corvale-bootloader --simulate[=FAULTS]` is a try-out without hardware:
// the window talks to virtual devices paced like full-speed USB.
#include "device/HidDevice.h"
#include "sim/Simulation.h"
#include "ui/win32/MainWindow.h"
#include "version/Version.h"

#include <commctrl.h>
#include <exception>
#include <shellapi.h>
#include <string>
#include <variant>

namespace {

// The toolkit's standard display of an exception that escaped.
void ShowException(const char* message) {
    MessageBoxA(nullptr, message, corvale::Win32ApplicationTitle().c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::wstring Widened(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return wide;
}

// The try-out's fault list when the command line asks for one: nullptr
// without --simulate, the list (maybe empty) with it.
const wchar_t* SimulationArgument(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--simulate") {
            return L"";
        }
        if (arg.rfind(L"--simulate=", 0) == 0) {
            return argv[i] + 11;
        }
    }
    return nullptr;
}

std::string Utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

bool AskedForVersion(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--version") {
            return true;
        }
    }
    return false;
}

// A program of the Windows subsystem gets no console of its own: the answer
// goes to the standard output it was handed (a pipe or a file), else to the
// console it was started from, else into a box (started from Explorer).
int ShowVersion() {
    const std::string line = std::string("corvale-bootloader ") + corvale::VersionText() + "\r\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    }
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        MessageBoxW(nullptr, Widened(line.substr(0, line.size() - 2)).c_str(),
                    Widened(corvale::Win32ApplicationTitle()).c_str(), MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    DWORD written = 0;
    const auto size = static_cast<DWORD>(line.size());
    return WriteFile(out, line.data(), size, &written, nullptr) && written == size ? 0 : 74;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    try {
        // Laid out in 96-dpi units and scaled here, so Windows must not
        // stretch the window's bitmap on top.
        SetProcessDPIAware();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);

        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argv != nullptr && AskedForVersion(argc, argv)) {
            LocalFree(argv);
            return ShowVersion();
        }
        const wchar_t* simulation = argv != nullptr ? SimulationArgument(argc, argv) : nullptr;
        std::unique_ptr<corvale::HidBackend> backend;
        if (simulation != nullptr) {
            const auto plan = corvale::ParseTryOut(Utf8(simulation));
            if (const std::string* problem = std::get_if<std::string>(&plan)) {
                MessageBoxW(nullptr, Widened("--simulate: " + *problem).c_str(),
                            Widened(corvale::Win32ApplicationTitle()).c_str(),
                            MB_OK | MB_ICONERROR | MB_TASKMODAL);
                LocalFree(argv);
                return 64;
            }
            backend = corvale::MakeSimulatedBus(std::get<corvale::SimulationPlan>(plan));
        } else {
            backend = corvale::MakeSystemBackend();
        }
        LocalFree(argv);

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
