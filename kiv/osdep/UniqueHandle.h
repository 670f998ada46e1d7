// One owner for a handle of the system: it closes the handle once, on every way out,
// a raise included, unless the handle was handed on with release(). Movable, never
// copied. The traits say what the handle is, which value holds nothing, and how it is
// given back; one traits class per kind of handle, all of them here.
#pragma once

#include <windows.h>

#include <utility>

namespace vh::kiv::osdep {

template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle(handle) {}
  ~UniqueHandle() { reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const noexcept { return handle; }
  explicit operator bool() const noexcept { return handle != Traits::Empty(); }

  // Closes what is held, then holds `replacement`.
  void reset(Handle replacement = Traits::Empty()) noexcept {
    const Handle old = std::exchange(handle, replacement);
    if (old != Traits::Empty()) Traits::Close(old);
  }
  // Hands the handle on without closing it; the owner then holds nothing.
  Handle release() noexcept { return std::exchange(handle, Traits::Empty()); }
  // For a call that gives its handle through a pointer: what was held is closed first.
  Handle* put() noexcept {
    reset();
    return &handle;
  }
  void swap(UniqueHandle& other) noexcept { std::swap(handle, other.handle); }

 private:
  Handle handle = Traits::Empty();
};

// A registry key (RegOpenKeyExW, RegCreateKeyExW, RegConnectRegistryW).
struct KeyTraits {
  using Handle = HKEY;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle key) noexcept { ::RegCloseKey(key); }
};
// A loaded library's reference (LoadLibraryW, LoadLibraryExW).
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle module) noexcept { ::FreeLibrary(module); }
};
// Memory the system allocated for the caller (FormatMessage's buffer, a security
// descriptor, a SID's text), given back with LocalFree.
struct LocalTraits {
  using Handle = HLOCAL;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle memory) noexcept { ::LocalFree(memory); }
};

using UniqueKey = UniqueHandle<KeyTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
using UniqueLocal = UniqueHandle<LocalTraits>;

#if defined(_WIN32)
// A kernel object (a process, a thread, a job, a pipe end), null when none.
struct KernelTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle object) noexcept { ::CloseHandle(object); }
};
// An open file (CreateFileW), INVALID_HANDLE_VALUE when none.
struct FileTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle file) noexcept { ::CloseHandle(file); }
};
// A directory search (FindFirstFileW), INVALID_HANDLE_VALUE when none.
struct FindTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle search) noexcept { ::FindClose(search); }
};

using UniqueKernelHandle = UniqueHandle<KernelTraits>;
using UniqueFile = UniqueHandle<FileTraits>;
using UniqueFind = UniqueHandle<FindTraits>;
#endif

}  // namespace vh::kiv::osdep
