// SPDX-License-Identifier: MIT
// Sole ownership of one operating-system resource (a descriptor, a HANDLE, a
// device-information set, LocalAlloc'd memory): closed exactly once, when
// the owner is reset or goes away, on every path. `Traits` names the handle
// type, its invalid value and how to close it:
//
//   struct Traits {
//       using Handle = int;
//       static Handle Invalid() noexcept;
//       static bool IsValid(Handle) noexcept;
//       static void Close(Handle) noexcept;
//   };
#pragma once

#include <utility>

namespace corvale {

template <class Traits> class UniqueResource {
public:
    using Handle = typename Traits::Handle;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Handle handle) noexcept : handle_(handle) {}
    UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Handle get() const noexcept { return handle_; }
    bool valid() const noexcept { return Traits::IsValid(handle_); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the handle up without closing it.
    Handle release() noexcept { return std::exchange(handle_, Traits::Invalid()); }
    // Closes what was held, then holds `handle`.
    void reset(Handle handle = Traits::Invalid()) noexcept {
        const Handle old = std::exchange(handle_, handle);
        if (Traits::IsValid(old)) {
            Traits::Close(old);
        }
    }

private:
    Handle handle_ = Traits::Invalid();
};

} // namespace corvale
