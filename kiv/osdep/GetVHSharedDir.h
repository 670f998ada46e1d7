// Finds the Varnholt shared directory: the installer's "VHSHAREDDIR", else its
// "VHDIR" joined with "Shared", else the Program Files folder joined with
// "Varnholt\Shared". Reads the registry afresh on every call.
#pragma once

#include "kiv/String.h"

namespace vh::kiv::osdep {

// Which of the three sources gave the directory.
enum class VHSharedDirSource {
  SharedDirValue,  // the installer's VHSHAREDDIR
  VhDirValue,      // the installer's VHDIR, with "Shared" joined on
  ProgramFiles,    // the Program Files folder, with "Varnholt\Shared" joined on
};

struct VHSharedDir {
  WString path;
  VHSharedDirSource source = VHSharedDirSource::SharedDirValue;
};

// The directory and its source. With use32BitView the installer key is read in the
// 32-bit view of HKEY_LOCAL_MACHINE; otherwise in the process's own view. Raises
// NotFound2 ("Not found: Varnholt Shared Directory") when no source yields a directory.
VHSharedDir LocateVHSharedDir(bool use32BitView);

// LocateVHSharedDir's directory alone.
WString GetVHSharedDir(bool use32BitView);
WString GetVHSharedDir();

}  // namespace vh::kiv::osdep
