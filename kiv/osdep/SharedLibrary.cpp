#include "kiv/osdep/SharedLibrary.h"

#include <utility>

#include "kiv/Exception.h"
#include "kiv/Path.h"
#include "kiv/osdep/OSException.h"

namespace vh::kiv::osdep {

WString NormalizeLibraryName(const WString& name) {
  if (name.empty()) return WString(name);
  const WString fileName = GetFileName(name);
  if (fileName.empty()) return WString(name);
  if (fileName.rfind(WString(u"."), npos) != npos) return WString(name);
  return name + u".dll";
}

SharedLibrary::SharedLibrary() : handle(nullptr), unloadOnDestroy(true), alteredSearchPath(false) {}

SharedLibrary::SharedLibrary(const WString& path, bool unloadOnDestroy, bool alteredSearchPath)
    : name(NormalizeLibraryName(path)),
      handle(nullptr),
      unloadOnDestroy(unloadOnDestroy),
      alteredSearchPath(alteredSearchPath) {
  loadFromName();
}

SharedLibrary::SharedLibrary(const String& path, bool unloadOnDestroy, bool alteredSearchPath)
    : SharedLibrary(WString(path), unloadOnDestroy, alteredSearchPath) {}

SharedLibrary::~SharedLibrary() {
  if (unloadOnDestroy && handle != nullptr) {
    ::FreeLibrary(handle);
    handle = nullptr;
  }
}

void SharedLibrary::load() { loadFromName(); }

void SharedLibrary::unload() {
  if (handle != nullptr) {
    ::FreeLibrary(handle);
    handle = nullptr;
  }
}

void SharedLibrary::loadFromName() {
  if (name.empty()) return;
  const WCHAR* fileName = reinterpret_cast<const WCHAR*>(name.data());
  // A failed load is not an error here: the object stays without a handle.
  handle = alteredSearchPath ? ::LoadLibraryExW(fileName, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                             : ::LoadLibraryW(fileName);
}

FARPROC SharedLibrary::getSymbol(const String& functionName, bool noThrow) const {
  if (handle == nullptr) {
    if (noThrow) return nullptr;
    throw WithLocation(WinError("library not loaded", 9999), __FILE__, __LINE__);
  }
  FARPROC address = ::GetProcAddress(handle, functionName.data());
  if (address != nullptr || noThrow) return address;
  throw WithLocation(WinError(), __FILE__, __LINE__);
}

FARPROC SharedLibrary::getSymbol(const WString& functionName, bool noThrow) const {
  return getSymbol(String(functionName), noThrow);
}

void SharedLibrary::swap(SharedLibrary& other) noexcept {
  name.swap(other.name);
  std::swap(handle, other.handle);
  std::swap(unloadOnDestroy, other.unloadOnDestroy);
  std::swap(alteredSearchPath, other.alteredSearchPath);
}

}  // namespace vh::kiv::osdep
