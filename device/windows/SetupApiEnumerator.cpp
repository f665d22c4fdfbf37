// SPDX-License-Identifier: MIT
#include "device/windows/SetupApiEnumerator.h"

#include "base/UniqueResource.h"
#include "base/windows/Win32.h"
#include "device/HardwareIds.h"

#include <memory>
#include <new>

// clang-format off
#include <windows.h>
#include <setupapi.h>
extern "C" {
// MinGW's hidsdi.h declares the hid.dll functions without C linkage.
#include <hidsdi.h>
}
// clang-format on

namespace corvale::winhid {

namespace {

// A device-information set, destroyed once by its owner.
struct InfoSetTraits {
    using Handle = HDEVINFO;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle set) noexcept { return set != INVALID_HANDLE_VALUE; }
    static void Close(Handle set) noexcept { SetupDiDestroyDeviceInfoList(set); }
};
using InfoSet = UniqueResource<InfoSetTraits>;

std::unique_ptr<char[]> TryAllocate(DWORD size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

// The interface's serial number as the device gives it; empty when it has
// none. Opened without access rights: enough to ask, and it disturbs no
// program that has the device open.
std::string SerialNumberOf(const std::string& path) {
    const win32::UniqueHandle handle{CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (!handle) {
        return {};
    }
    // USB string descriptors hold at most 126 characters.
    wchar_t serial[128] = {};
    if (!HidD_GetSerialNumberString(handle.get(), serial, sizeof serial - sizeof(wchar_t))) {
        return {};
    }
    return win32::Utf8(serial);
}

enum class Step { Visit, Skip, NoMemoryForIds, NoMemoryForDetail };

// Fills `candidate` for interface `iface`. The hardware IDs are read from the
// device element that the interface's own detail call names: an index shared
// between the interface and device lists need not point at the same device.
Step Describe(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, HidInterface& candidate) {
    DWORD detailSize = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &detailSize, nullptr);
    if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return Step::Skip;
    }
    const std::unique_ptr<char[]> detailBuffer = TryAllocate(detailSize);
    if (!detailBuffer) {
        return Step::NoMemoryForDetail;
    }
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBuffer.get());
    // The size of the record type in this process: 5 in a 32-bit one, 8 in a
    // 64-bit one. A fixed number would fail in the other.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, detailSize, nullptr, &device)) {
        return Step::Skip;
    }
    // DevicePath ends inside the buffer; never trust it to be terminated.
    const char* path = detail->DevicePath;
    const std::size_t pathRoom =
        detailSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    candidate.path.assign(path, strnlen(path, pathRoom));

    DWORD idsSize = 0;
    SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0,
                                      &idsSize);
    if (idsSize == 0) {
        return Step::Visit; // no readable IDs: it cannot match, the search goes on
    }
    const std::unique_ptr<char[]> ids = TryAllocate(idsSize);
    if (!ids) {
        return Step::NoMemoryForIds;
    }
    DWORD idsRead = 0;
    if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr,
                                          reinterpret_cast<BYTE*>(ids.get()), idsSize, &idsRead)) {
        candidate.ids = UsbIdsOfHardwareIdList(ids.get(), std::min(idsRead, idsSize));
        // Asking means opening the interface: done for Corvales only, the
        // one kind whose serial number anything reads, rather than for
        // every keyboard and mouse at every look.
        if (IsCorvale(candidate)) {
            candidate.serial = SerialNumberOf(candidate.path);
        }
    }
    return Step::Visit;
}

} // namespace

Enumeration
SetupApiEnumerator::ForEachInterface(const std::function<bool(const HidInterface&)>& visit) {
    const InfoSet set{SetupDiGetClassDevsA(&kHidInterfaceClass, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (!set) {
        return Unexpected{EnumerationFailure::SystemFailed()};
    }

    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kHidInterfaceClass, index, &iface)) {
            if (GetLastError() != ERROR_NO_MORE_ITEMS) {
                return Unexpected{EnumerationFailure::SystemFailed()};
            }
            return {};
        }
        HidInterface candidate;
        switch (Describe(set.get(), iface, candidate)) {
        case Step::Visit:
            if (!visit(candidate)) {
                return {};
            }
            break;
        case Step::Skip:
            break;
        case Step::NoMemoryForIds:
            return Unexpected{EnumerationFailure::NoMemoryFor(Allocation::HardwareIdList)};
        case Step::NoMemoryForDetail:
            return Unexpected{EnumerationFailure::NoMemoryFor(Allocation::InterfaceDetail)};
        }
    }
}

} // namespace corvale::winhid
