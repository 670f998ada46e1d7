#include "kiv/osdep/GetVHSharedDir.h"

#include <shlobj.h>
#include <windows.h>

#include <initializer_list>
#include <iterator>

#include "kiv/Exception.h"
#include "kiv/Path.h"
#include "kiv/osdep/OSException.h"

namespace vh::kiv::osdep {

namespace {

// Each source's reading is recorded only for a trace (`r` not null): the module's own
// search makes no copy it does not need.

// A fresh key for each source: each is closed before the next source is tried.
WString ReadInstallerValue(RegRoot root, const char16_t* valueName, VHSharedDirReading* r) {
  if (r == nullptr) {
    const RegKey key(root, WString(kInstallerSubKey), true, false);
    return key.getStringValue(WString(valueName));
  }
  try {
    const RegKey key(root, WString(kInstallerSubKey), true, false);
    r->keyOpened = true;
    r->key = RegPresence::Present;
    r->read = key.getStringValue(WString(valueName), r->value);
    return *r->read;
  } catch (const OSException& e) {
    if (!r->keyOpened) r->key = PresenceAfter(static_cast<LONG>(e.getOSError()));
    throw;
  }
}

WString ProgramFilesFolder(VHSharedDirReading* r) {
  char programFiles[MAX_PATH] = {};
  const HRESULT status =
      ::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
  if (status < 0) {
    throw WithLocation(exception::NotFound2("Varnholt Shared Directory"), __FILE__, __LINE__);
  }
  programFiles[MAX_PATH - 1] = 0;  // never read past the buffer, whatever the shell left
  WString folder(static_cast<const char*>(programFiles));
  if (r != nullptr) r->read = folder;
  return folder;
}

// The directory one source gives; raises what reading it raises.
WString ReadSource(RegRoot root, VHSharedDirSource source, VHSharedDirReading* r) {
  switch (source) {
    case VHSharedDirSource::SharedDirValue:
      return ReadInstallerValue(root, kSharedDirValueName, r);
    case VHSharedDirSource::VhDirValue:
      return CombinePath(ReadInstallerValue(root, kInstallDirValueName, r),
                         WString(kSharedBelowInstallDir));
    case VHSharedDirSource::ProgramFiles:
      break;
  }
  return CombinePath(ProgramFilesFolder(r), WString(kSharedBelowProgramFiles));
}

}  // namespace

VHSharedDir LocateVHSharedDir(bool use32BitView) {
  return LocateVHSharedDir(use32BitView ? LocalMachine32 : LocalMachine);
}

VHSharedDir LocateVHSharedDir(RegRoot root) {
  // Only the foundation's own exceptions move on to the next source; running out of
  // memory ends the search. The last source's failure is the caller's.
  for (const VHSharedDirSource source :
       {VHSharedDirSource::SharedDirValue, VHSharedDirSource::VhDirValue}) {
    try {
      return {ReadSource(root, source, nullptr), source};
    } catch (exception::Exception&) {
    }
  }
  return {ReadSource(root, VHSharedDirSource::ProgramFiles, nullptr),
          VHSharedDirSource::ProgramFiles};
}

WString GetVHSharedDir(bool use32BitView) { return LocateVHSharedDir(use32BitView).path; }

WString GetVHSharedDir() { return GetVHSharedDir(true); }

VHSharedDirTrace TraceVHSharedDir(RegRoot root) {
  VHSharedDirTrace trace;
  for (std::size_t i = 0; i < std::size(kVHSharedDirSources); ++i) {
    VHSharedDirReading& r = trace.readings[i];
    r.source = kVHSharedDirSources[i];
    r.reached = !trace.found && !trace.error;
    try {
      r.path = ReadSource(root, r.source, &r);
      if (r.reached) {
        r.gave = true;
        trace.found = VHSharedDir{*r.path, r.source};
      }
    } catch (exception::Exception& e) {
      r.passedOver = String(e.what());
      if (const auto* os = dynamic_cast<const OSException*>(&e)) r.osError = os->getOSError();
      if (r.reached && r.source == VHSharedDirSource::ProgramFiles) trace.error = *r.passedOver;
    }
  }
  return trace;
}

}  // namespace vh::kiv::osdep
