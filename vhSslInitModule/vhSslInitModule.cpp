#include "vhSslInitModule/vhSslInitModule.h"

#include <windows.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "kiv/Path.h"
#include "kiv/String.h"
#include "kiv/osdep/GetVHSharedDir.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/SharedLibrary.h"

namespace {

using vh::kiv::String;
using vh::kiv::WString;
using vh::kiv::osdep::LibrarySearch;
using vh::kiv::osdep::SharedLibrary;

constexpr int kStarted = 0;
constexpr int kStageNotCreated = -16;   // the server's code for a failure to create
constexpr int kCannotInitialise = -19;  // the server's code for a failure to initialise

constexpr const char* kStageName = "vhSslInitModule";
constexpr int kStageFlags = 0x8000;
constexpr const char* kLogFormat = "Could not load VhSslInit shared library: %s";

const char* LogText(const std::exception& e) noexcept {
  // The standard class itself carries no message of its own.
  if (typeid(e) == typeid(std::exception)) return "Unknown exception";
  return e.what();
}

const char* OrEmpty(const char* hostText) noexcept { return hostText != nullptr ? hostText : ""; }

// Why the library was not loaded, for administrators reading the debug output: the
// server's log keeps its one fixed line. Best effort, so that it cannot change what
// the entry reports: nothing raised while the line is made gets out.
void SayWhy(const std::string& why) noexcept {
  try {
    ::OutputDebugStringA(("mod_vhssl: " + why + "\n").c_str());
  } catch (...) {
  }
}

void SayRefused(const String& path) noexcept {
  try {
    SayWhy("not loading \"" + std::string(path.data()) + "\": not a fully qualified path");
  } catch (...) {
  }
}

void SayLoadFailed(const SharedLibrary& library) noexcept {
  try {
    const DWORD error = library.getLoadError();
    SayWhy("could not load \"" + std::string(String(library.getName()).data()) + "\": error " +
           std::to_string(error) + ": " +
           vh::kiv::osdep::WinError(static_cast<std::int32_t>(error)).what());
  } catch (...) {
  }
}

// Finds the library below the shared directory, loads it into `library` and starts it.
void LoadAndStart(SharedLibrary& library) {
  const char* sharedDirClone = nullptr;
  {
    const WString sharedDir = vh::kiv::osdep::GetVHSharedDir(true);
    const String sharedDirAnsi(sharedDir);
    sharedDirClone = sclone(sharedDirAnsi.data());
  }
  const char* subDir = mprJoinPath(OrEmpty(sharedDirClone), "vhssl");
  const String path(OrEmpty(mprJoinPath(OrEmpty(subDir), "vhsslinit")));

  // Only a fully qualified path is loaded: any other would let the loader search the
  // current directory and PATH for a library of that name.
  if (!vh::kiv::IsFullyQualifiedPath(WString(path).data())) {
    SayRefused(path);
    throw std::runtime_error("load() failed");
  }

  {
    // Its own imports are looked for beside it, never in the current directory or PATH.
    SharedLibrary loaded(path, false, LibrarySearch::BesideLibrary);
    library.swap(loaded);
  }
  if (!library.isLoaded()) {
    SayLoadFailed(library);
    throw std::runtime_error("load() failed");
  }

  using StartFunction = int (*)();
  const auto start = reinterpret_cast<StartFunction>(
      reinterpret_cast<void*>(library.getSymbol(String("VHSSLINIT_Init"), false)));
  if (start() == 0) throw std::runtime_error("VHSSLINIT failed");
}

int Start(Http* http, MprModule* module) {
  SharedLibrary library;
  if (httpCreateStage(http, kStageName, kStageFlags, module) == nullptr) return kStageNotCreated;
  try {
    LoadAndStart(library);
    // The library object was built not to unload: the library stays for good.
    return kStarted;
  } catch (const std::exception& e) {
    mprError(kLogFormat, LogText(e));
  } catch (...) {
    mprError(kLogFormat, "Unknown exception");
  }
  if (library.isLoaded()) library.unload();
  return kCannotInitialise;
}

}  // namespace

extern "C" int VH_HOST_CDECL maVhSslInitModuleInit(Http* http, MprModule* module) {
  try {
    return Start(http, module);
  } catch (const std::exception& e) {
    // Only the empty library object's own creation, before the stage, lands here.
    mprError(kLogFormat, LogText(e));
  } catch (...) {
    mprError(kLogFormat, "Unknown exception");
  }
  return kCannotInitialise;
}
