// One dynamic-link library, loaded by name. Loading never raises: a library that
// does not load leaves the object without a handle (isLoaded false). Looking up a
// function raises WinError unless the caller asks for null instead.
#pragma once

#include <windows.h>

#include <cstddef>

#include "kiv/String.h"
#include "kiv/osdep/UniqueHandle.h"

namespace vh::kiv::osdep {

// `name` with ".dll" added when its file-name part has no dot.
WString NormalizeLibraryName(const WString& name);

// Where a load looks for the library (when it is not named by a fully qualified path)
// and for the libraries it imports.
enum class LibrarySearch {
  // LoadLibraryW: the program's folder, the system folders, the current directory, PATH.
  Ordinary,
  // LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH: as Ordinary, but the library's
  // own folder in place of the program's.
  AlteredSearchPath,
  // LoadLibraryExW with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS:
  // the library's own folder, the program's folder, System32; never the current
  // directory or PATH. The name must be fully qualified, or the load fails with
  // ERROR_INVALID_PARAMETER.
  BesideLibrary,
  // LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32: System32 alone.
  System32,
};

// The flags LoadLibraryExW is given for `search`; 0 for Ordinary, which loads with
// LoadLibraryW instead.
DWORD LoadLibraryFlags(LibrarySearch search) noexcept;
// Those flags by their names, "A | B"; "" for Ordinary.
const char* LoadLibraryFlagNames(LibrarySearch search) noexcept;

// A folder the loader looks in for a library named without a path and for the
// libraries a loaded one imports.
enum class SearchPlace {
  LibraryFolder,     // the folder of the library being loaded (for its imports)
  ProgramFolder,     // the folder of the process's program
  AddedFolders,      // those AddDllDirectory added
  System32,          // GetSystemDirectoryW
  System16,          // the 16-bit system folder: the Windows folder's "System"
  WindowsFolder,     // GetWindowsDirectoryW
  CurrentDirectory,  // the process's working directory
  PathFolders,       // the folders of the PATH environment variable
};

// Where a load with one search looks, in the order it looks there (Microsoft's
// "Dynamic-link library search order", with SafeDllSearchMode on, as by default).
// Before any folder the loader takes a library already loaded, a known DLL and an API
// set, which it resolves by itself: `forSystemNames` is the search to ask the loader
// about such a name with, since a search that needs a full path cannot take one.
struct LibrarySearchOrder {
  const SearchPlace* places;
  std::size_t count;
  LibrarySearch forSystemNames;
};
LibrarySearchOrder SearchOrder(LibrarySearch search) noexcept;

class SharedLibrary {
 public:
  // No name, no handle; unloads on destruction (once it holds something).
  SharedLibrary();
  // Loads NormalizeLibraryName(path) unless the path is empty. With
  // alteredSearchPath the load searches from the library's own directory.
  SharedLibrary(const WString& path, bool unloadOnDestroy, bool alteredSearchPath);
  // The path in the system's ANSI code page; then as the wide form.
  SharedLibrary(const String& path, bool unloadOnDestroy, bool alteredSearchPath);
  // As above, loading with the given search; alteredSearchPath is true exactly for
  // LibrarySearch::AlteredSearchPath.
  SharedLibrary(const WString& path, bool unloadOnDestroy, LibrarySearch search);
  SharedLibrary(const String& path, bool unloadOnDestroy, LibrarySearch search);
  // Releases the handle only when built with unloadOnDestroy.
  virtual ~SharedLibrary();

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads from the stored name; meant for an object without a handle.
  virtual void load();
  // Releases the handle, whatever unloadOnDestroy says.
  virtual void unload();
  bool isLoaded() const noexcept { return static_cast<bool>(handle); }

  // The exported function's address; null only with noThrow. The wide form converts
  // the name first, so a failed conversion raises even with noThrow.
  FARPROC getSymbol(const String& functionName, bool noThrow) const;
  FARPROC getSymbol(const WString& functionName, bool noThrow) const;

  void swap(SharedLibrary& other) noexcept;

  const WString& getName() const noexcept { return name; }
  HMODULE getHandle() const noexcept { return handle.get(); }
  bool getUnloadOnDestroy() const noexcept { return unloadOnDestroy; }
  bool getAlteredSearchPath() const noexcept { return alteredSearchPath; }
  LibrarySearch getSearch() const noexcept { return search; }
  // The thread's last error read right after the latest load call failed; 0 once a
  // load succeeded, and before any load call was made.
  DWORD getLoadError() const noexcept { return loadError; }

 private:
  void loadFromName();

  WString name;
  UniqueModule handle;
  bool unloadOnDestroy;
  bool alteredSearchPath;
  LibrarySearch search;
  DWORD loadError;
};

}  // namespace vh::kiv::osdep
