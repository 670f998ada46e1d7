#include "kiv/osdep/GetVHSharedDir.h"

#include <shlobj.h>
#include <windows.h>

#include "kiv/Exception.h"
#include "kiv/Path.h"
#include "kiv/osdep/RegKey.h"

namespace vh::kiv::osdep {

namespace {

const char16_t* const kInstallerKey = u"Common\\Installer";

// A fresh key for each source: each is closed before the next source is tried.
WString ReadInstallerValue(RegRoot root, const char16_t* valueName) {
  const RegKey key(root, WString(kInstallerKey), true, false);
  return key.getStringValue(WString(valueName));
}

}  // namespace

VHSharedDir LocateVHSharedDir(bool use32BitView) {
  const RegRoot root = use32BitView ? LocalMachine32 : LocalMachine;

  // Only the foundation's own exceptions move on to the next source; running out of
  // memory ends the search.
  try {
    return {ReadInstallerValue(root, u"VHSHAREDDIR"), VHSharedDirSource::SharedDirValue};
  } catch (exception::Exception&) {
  }

  try {
    return {CombinePath(ReadInstallerValue(root, u"VHDIR"), WString(u"Shared")),
            VHSharedDirSource::VhDirValue};
  } catch (exception::Exception&) {
  }

  char programFiles[MAX_PATH] = {};
  const HRESULT status =
      ::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
  if (status < 0) {
    throw WithLocation(exception::NotFound2("Varnholt Shared Directory"), __FILE__, __LINE__);
  }
  programFiles[MAX_PATH - 1] = 0;  // never read past the buffer, whatever the shell left
  return {
      CombinePath(WString(static_cast<const char*>(programFiles)), WString(u"Varnholt\\Shared")),
      VHSharedDirSource::ProgramFiles};
}

WString GetVHSharedDir(bool use32BitView) { return LocateVHSharedDir(use32BitView).path; }

WString GetVHSharedDir() { return GetVHSharedDir(true); }

}  // namespace vh::kiv::osdep
