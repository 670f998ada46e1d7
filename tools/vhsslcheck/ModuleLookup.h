// The module's path to vhsslinit.dll, composed of the very pieces the module uses:
// the conversion to the system's ANSI code page and back, the server's way of
// joining paths, the loader's ".dll", the guard against paths Windows would search
// for, and the load with the module's search.
#pragma once

#include <windows.h>

#include "kiv/String.h"
#include "kiv/osdep/SharedLibrary.h"

namespace vh::vhsslcheck {

struct LibraryPath {
  kiv::WString loaded;  // what the module hands to the loader
  bool fullyQualified = false;
  // The shared directory did not survive the trip through the ANSI code page
  // unchanged (characters it cannot hold were replaced).
  bool directoryChanged = false;
};

// Raises what the module's conversions raise.
LibraryPath ModuleLibraryPath(const kiv::WString& sharedDir);

// The library at `path`, loaded as the module loads it (but released again when this
// object goes).
class ModuleLoad {
 public:
  explicit ModuleLoad(const kiv::WString& path);
  const kiv::osdep::SharedLibrary& library() const { return loaded; }
  DWORD error() const { return loaded.getLoadError(); }

 private:
  kiv::osdep::SharedLibrary loaded;
};

}  // namespace vh::vhsslcheck
