// One dynamic-link library, loaded by name. Loading never raises: a library that
// does not load leaves the object without a handle (isLoaded false). Looking up a
// function raises WinError unless the caller asks for null instead.
#pragma once

#include <windows.h>

#include "kiv/String.h"

namespace vh::kiv::osdep {

// `name` with ".dll" added when its file-name part has no dot.
WString NormalizeLibraryName(const WString& name);

class SharedLibrary {
 public:
  // No name, no handle; unloads on destruction (once it holds something).
  SharedLibrary();
  // Loads NormalizeLibraryName(path) unless the path is empty. With
  // alteredSearchPath the load searches from the library's own directory.
  SharedLibrary(const WString& path, bool unloadOnDestroy, bool alteredSearchPath);
  // The path in the system's ANSI code page; then as the wide form.
  SharedLibrary(const String& path, bool unloadOnDestroy, bool alteredSearchPath);
  // Releases the handle only when built with unloadOnDestroy.
  virtual ~SharedLibrary();

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads from the stored name; meant for an object without a handle.
  virtual void load();
  // Releases the handle, whatever unloadOnDestroy says.
  virtual void unload();
  bool isLoaded() const noexcept { return handle != nullptr; }

  // The exported function's address; null only with noThrow. The wide form converts
  // the name first, so a failed conversion raises even with noThrow.
  FARPROC getSymbol(const String& functionName, bool noThrow) const;
  FARPROC getSymbol(const WString& functionName, bool noThrow) const;

  void swap(SharedLibrary& other) noexcept;

  const WString& getName() const noexcept { return name; }
  HMODULE getHandle() const noexcept { return handle; }
  bool getUnloadOnDestroy() const noexcept { return unloadOnDestroy; }
  bool getAlteredSearchPath() const noexcept { return alteredSearchPath; }

 private:
  void loadFromName();

  WString name;
  HMODULE handle;
  bool unloadOnDestroy;
  bool alteredSearchPath;
};

}  // namespace vh::kiv::osdep
