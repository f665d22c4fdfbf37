// SPDX-License-Identifier: MIT
#include "device/windows/DeviceNotifications.h"

#include "base/windows/Win32.h"
#include "device/windows/SetupApiEnumerator.h"

#include <algorithm>
#include <thread>

// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

namespace corvale::winhid {

namespace {

// Turns HID arrivals and removals into an event that a watcher can wait on. Open starts a thread
// that makes its own window, registers it and signals one event once the outcome is known. From
// then on the window procedure signals a second event on each change, and WaitForChange consumes
// it on the watcher's thread. Destruction posts WM_QUIT and joins the thread before the state both
// sides share is freed.
constexpr const wchar_t* kWindowClass = L"CorvaleDeviceNotifications";

} // namespace

struct DeviceNotifications::Listener {
    // Auto-reset: a successful wait clears it and signals do not add up, so three arrivals before
    // one wait give a single true.
    win32::UniqueHandle changed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    win32::UniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HWND window = nullptr;
    DWORD threadId = 0; // where WM_QUIT goes
    bool listening = false;
    std::thread thread;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DEVICECHANGE &&
            (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            auto* listener = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (listener != nullptr) {
                SetEvent(listener->changed.get());
            }
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // The thread's life: its window, the registration, the messages until
    // WM_QUIT.
    void Run() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        RegisterClassExW(&windowClass); // fails harmlessly when registered before
        window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
        HDEVNOTIFY registration = nullptr;
        if (window != nullptr) {
            // Until this is set the procedure finds a null pointer and signals nothing, so it
            // comes before the registration.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kHidInterfaceClass;
            registration =
                RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        listening = registration != nullptr;
        threadId = GetCurrentThreadId();
        // The opener reads listening and threadId once this is signalled, so both are written
        // first. Creating the window has already given this thread the message queue that WM_QUIT
        // needs.
        SetEvent(ready.get());
        if (listening) {
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                DispatchMessageW(&message);
            }
            UnregisterDeviceNotification(registration);
        }
        if (window != nullptr) {
            DestroyWindow(window);
        }
    }
};

DeviceNotifications::DeviceNotifications(std::unique_ptr<Listener> listener)
    : listener_(std::move(listener)) {}

std::unique_ptr<HidChangeMonitor> DeviceNotifications::Open() {
    auto listener = std::make_unique<Listener>();
    if (!listener->changed || !listener->ready) {
        return nullptr;
    }
    // Moving the owning pointer later leaves the Listener where it is, so the thread's pointer
    // stays good.
    Listener* running = listener.get();
    listener->thread = std::thread([running] { running->Run(); });
    WaitForSingleObject(listener->ready.get(), INFINITE);
    if (!listener->listening) {
        // Without a registration Run skips its loop and ends by itself; a std::thread destroyed
        // unjoined would terminate the process.
        listener->thread.join();
        return nullptr;
    }
    return std::unique_ptr<HidChangeMonitor>(new DeviceNotifications(std::move(listener)));
}

DeviceNotifications::~DeviceNotifications() {
    // WM_QUIT ends the thread's message loop; its window goes with it.
    PostThreadMessageW(listener_->threadId, WM_QUIT, 0, 0);
    listener_->thread.join();
}

bool DeviceNotifications::WaitForChange(std::chrono::milliseconds timeout) {
    // A negative timeout becomes 0, which only polls: -5 ms returns at once.
    const DWORD wait = static_cast<DWORD>(std::max<long long>(timeout.count(), 0));
    return WaitForSingleObject(listener_->changed.get(), wait) == WAIT_OBJECT_0;
}

} // namespace corvale::winhid
