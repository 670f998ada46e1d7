// One owner for each kind of handle the tool opens: it closes the handle once, on
// every way out, a raise included.
#pragma once

#include <windows.h>

namespace vh::vhsslcheck {

// Traits: the handle's type, the value that holds nothing, and how to close it.
template <class Traits>
class Owned {
 public:
  using Handle = typename Traits::Handle;

  Owned() = default;
  explicit Owned(Handle handle) : handle(handle) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Handle get() const { return handle; }
  // For a call that gives a handle through a pointer.
  Handle* put() {
    reset();
    return &handle;
  }
  explicit operator bool() const { return handle != Traits::Empty(); }
  void reset() {
    if (*this) Traits::Close(handle);
    handle = Traits::Empty();
  }

 private:
  Handle handle = Traits::Empty();
};

template <class H, H (*EmptyValue)(), auto CloseFunction>
struct HandleTraits {
  using Handle = H;
  static Handle Empty() { return EmptyValue(); }
  static void Close(Handle handle) { CloseFunction(handle); }
};

template <class H>
H Null() {
  return nullptr;
}
#if defined(_WIN32)
inline HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
#endif

using OwnedKey = Owned<HandleTraits<HKEY, Null<HKEY>, &::RegCloseKey>>;
using OwnedLocal = Owned<HandleTraits<HLOCAL, Null<HLOCAL>, &::LocalFree>>;
#if defined(_WIN32)
using OwnedHandle = Owned<HandleTraits<HANDLE, Null<HANDLE>, &::CloseHandle>>;
using OwnedFile = Owned<HandleTraits<HANDLE, Invalid, &::CloseHandle>>;
using OwnedFind = Owned<HandleTraits<HANDLE, Invalid, &::FindClose>>;
#endif

}  // namespace vh::vhsslcheck
