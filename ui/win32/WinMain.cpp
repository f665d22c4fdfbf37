// The Windows program: the application, its one window, its message loop.
#include "device/HidDevice.h"
#include "ui/win32/MainWindow.h"

#include <commctrl.h>
#include <exception>

namespace {

// The toolkit's standard display of an exception that escaped.
void ShowException(const char* message) {
    MessageBoxA(nullptr, message, corvale::Win32ApplicationTitle().c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    try {
        // Laid out in 96-dpi units and scaled here, so Windows must not
        // stretch the window's bitmap on top.
        SetProcessDPIAware();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);

        const std::unique_ptr<corvale::HidBackend> backend = corvale::MakeSystemBackend();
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
