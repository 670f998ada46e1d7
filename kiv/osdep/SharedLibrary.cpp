#include "kiv/osdep/SharedLibrary.h"

#include <iterator>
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

DWORD LoadLibraryFlags(LibrarySearch search) noexcept {
  switch (search) {
    case LibrarySearch::AlteredSearchPath:
      return LOAD_WITH_ALTERED_SEARCH_PATH;
    case LibrarySearch::BesideLibrary:
      return LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    case LibrarySearch::System32:
      return LOAD_LIBRARY_SEARCH_SYSTEM32;
    case LibrarySearch::Ordinary:
      break;
  }
  return 0;
}

const char* LoadLibraryFlagNames(LibrarySearch search) noexcept {
  switch (search) {
    case LibrarySearch::AlteredSearchPath:
      return "LOAD_WITH_ALTERED_SEARCH_PATH";
    case LibrarySearch::BesideLibrary:
      return "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS";
    case LibrarySearch::System32:
      return "LOAD_LIBRARY_SEARCH_SYSTEM32";
    case LibrarySearch::Ordinary:
      break;
  }
  return "";
}

LibrarySearchOrder SearchOrder(LibrarySearch search) noexcept {
  using P = SearchPlace;
  // LoadLibraryW: the program's folder first.
  static constexpr P kOrdinary[] = {P::ProgramFolder, P::System32,         P::System16,
                                    P::WindowsFolder, P::CurrentDirectory, P::PathFolders};
  // The same, with the library's own folder in place of the program's.
  static constexpr P kAltered[] = {P::LibraryFolder, P::System32,         P::System16,
                                   P::WindowsFolder, P::CurrentDirectory, P::PathFolders};
  // DLL_LOAD_DIR, then DEFAULT_DIRS' application folder, added folders and System32.
  static constexpr P kBeside[] = {P::LibraryFolder, P::ProgramFolder, P::AddedFolders, P::System32};
  static constexpr P kSystem32[] = {P::System32};
  switch (search) {
    case LibrarySearch::AlteredSearchPath:
      return {kAltered, std::size(kAltered), LibrarySearch::Ordinary};
    case LibrarySearch::BesideLibrary:
      return {kBeside, std::size(kBeside), LibrarySearch::System32};
    case LibrarySearch::System32:
      return {kSystem32, std::size(kSystem32), LibrarySearch::System32};
    case LibrarySearch::Ordinary:
      break;
  }
  return {kOrdinary, std::size(kOrdinary), LibrarySearch::Ordinary};
}

SharedLibrary::SharedLibrary()
    : unloadOnDestroy(true),
      alteredSearchPath(false),
      search(LibrarySearch::Ordinary),
      loadError(0) {}

SharedLibrary::SharedLibrary(const WString& path, bool unloadOnDestroy, bool alteredSearchPath)
    : SharedLibrary(
          path, unloadOnDestroy,
          alteredSearchPath ? LibrarySearch::AlteredSearchPath : LibrarySearch::Ordinary) {}

SharedLibrary::SharedLibrary(const String& path, bool unloadOnDestroy, bool alteredSearchPath)
    : SharedLibrary(WString(path), unloadOnDestroy, alteredSearchPath) {}

SharedLibrary::SharedLibrary(const WString& path, bool unloadOnDestroy, LibrarySearch search)
    : name(NormalizeLibraryName(path)),
      unloadOnDestroy(unloadOnDestroy),
      alteredSearchPath(search == LibrarySearch::AlteredSearchPath),
      search(search),
      loadError(0) {
  loadFromName();
}

SharedLibrary::SharedLibrary(const String& path, bool unloadOnDestroy, LibrarySearch search)
    : SharedLibrary(WString(path), unloadOnDestroy, search) {}

SharedLibrary::~SharedLibrary() {
  // Without unloadOnDestroy the reference is the process's for good.
  if (!unloadOnDestroy) static_cast<void>(handle.release());
}

void SharedLibrary::load() { loadFromName(); }

void SharedLibrary::unload() { handle.reset(); }

namespace {

// For the length of one load, this thread shows no message box for a damaged image or
// a missing drive: such a box waits for a click that a server, and a service above
// all, never gets. The thread's own mode comes back afterwards; the process's is never
// touched, since the server's other threads are not ours.
class NoErrorBoxes {
 public:
  NoErrorBoxes() noexcept
      : set(::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &before) != 0) {}
  ~NoErrorBoxes() {
    if (set) ::SetThreadErrorMode(before, nullptr);
  }
  NoErrorBoxes(const NoErrorBoxes&) = delete;
  NoErrorBoxes& operator=(const NoErrorBoxes&) = delete;

 private:
  DWORD before = 0;
  bool set;
};

}  // namespace

void SharedLibrary::loadFromName() {
  if (name.empty()) return;
  const WCHAR* fileName = reinterpret_cast<const WCHAR*>(name.data());
  // A failed load is not an error here: the object stays without a handle, and
  // keeps the reason for a caller that wants to say why. The reason is read before
  // the error mode goes back, which may set the last error.
  NoErrorBoxes quiet;
  // A reference held already is not given back: load() is for an object without one,
  // and a caller that loads again keeps both references, as the system counts them.
  static_cast<void>(handle.release());
  handle.reset(search == LibrarySearch::Ordinary
                   ? ::LoadLibraryW(fileName)
                   : ::LoadLibraryExW(fileName, nullptr, LoadLibraryFlags(search)));
  loadError = handle ? 0 : ::GetLastError();
}

FARPROC SharedLibrary::getSymbol(const String& functionName, bool noThrow) const {
  if (!handle) {
    if (noThrow) return nullptr;
    throw WithLocation(WinError("library not loaded", 9999), __FILE__, __LINE__);
  }
  FARPROC address = ::GetProcAddress(handle.get(), functionName.data());
  if (address != nullptr || noThrow) return address;
  throw WithLocation(WinError(), __FILE__, __LINE__);
}

FARPROC SharedLibrary::getSymbol(const WString& functionName, bool noThrow) const {
  return getSymbol(String(functionName), noThrow);
}

void SharedLibrary::swap(SharedLibrary& other) noexcept {
  name.swap(other.name);
  handle.swap(other.handle);
  std::swap(unloadOnDestroy, other.unloadOnDestroy);
  std::swap(alteredSearchPath, other.alteredSearchPath);
  std::swap(search, other.search);
  std::swap(loadError, other.loadError);
}

}  // namespace vh::kiv::osdep
