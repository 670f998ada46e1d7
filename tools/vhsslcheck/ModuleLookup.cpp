#include "tools/vhsslcheck/ModuleLookup.h"

#include <string>

#include "kiv/Path.h"
#include "server/JoinPath.h"

namespace vh::vhsslcheck {

LibraryPath ModuleLibraryPath(const kiv::WString& sharedDir) {
  LibraryPath result;
  // The module hands the server the directory in the ANSI code page, and the server
  // joins "vhssl" and "vhsslinit" onto it.
  const kiv::String sharedDirAnsi(sharedDir);
  result.directoryChanged = !(kiv::WString(sharedDirAnsi) == sharedDir);
  const std::string joined =
      server::JoinPath(server::JoinPath(sharedDirAnsi.data(), "vhssl"), "vhsslinit");
  const kiv::WString path(kiv::String(joined.c_str()));
  result.fullyQualified = kiv::IsFullyQualifiedPath(path.data());
  result.loaded = kiv::osdep::NormalizeLibraryName(path);
  return result;
}

ModuleLoad::ModuleLoad(const kiv::WString& path)
    : loaded(path, true, kiv::osdep::LibrarySearch::BesideLibrary) {}

}  // namespace vh::vhsslcheck
