// Finds the Varnholt shared directory: the installer's "VHSHAREDDIR", else its
// "VHDIR" joined with "Shared", else the Program Files folder joined with
// "Varnholt\Shared". Reads the registry afresh on every call.
#pragma once

#include <cstdint>
#include <optional>

#include "kiv/String.h"
#include "kiv/osdep/RegKey.h"

namespace vh::kiv::osdep {

// The installer's key, below RegKey's default prefix (kDefaultKeyPrefix), its two
// values, and what is joined onto the installation root and the Program Files folder.
inline constexpr const char16_t kInstallerSubKey[] = u"Common\\Installer";
inline constexpr const char16_t kSharedDirValueName[] = u"VHSHAREDDIR";
inline constexpr const char16_t kInstallDirValueName[] = u"VHDIR";
inline constexpr const char16_t kSharedBelowInstallDir[] = u"Shared";
inline constexpr const char16_t kSharedBelowProgramFiles[] = u"Varnholt\\Shared";

// Which of the three sources gave the directory, in the order they are tried.
enum class VHSharedDirSource {
  SharedDirValue,  // the installer's VHSHAREDDIR
  VhDirValue,      // the installer's VHDIR, with "Shared" joined on
  ProgramFiles,    // the Program Files folder, with "Varnholt\Shared" joined on
};
inline constexpr VHSharedDirSource kVHSharedDirSources[] = {VHSharedDirSource::SharedDirValue,
                                                            VHSharedDirSource::VhDirValue,
                                                            VHSharedDirSource::ProgramFiles};

struct VHSharedDir {
  WString path;
  VHSharedDirSource source = VHSharedDirSource::SharedDirValue;
};

// The directory and its source, the installer's key read under `root` (any registry
// root). Raises NotFound2 ("Not found: Varnholt Shared Directory") when no source
// yields a directory.
VHSharedDir LocateVHSharedDir(RegRoot root);
// The same under LocalMachine32 with use32BitView, else under LocalMachine (the
// process's own view).
VHSharedDir LocateVHSharedDir(bool use32BitView);

// LocateVHSharedDir's directory alone.
WString GetVHSharedDir(bool use32BitView);
WString GetVHSharedDir();

// What the locator made of one source.
struct VHSharedDirReading {
  VHSharedDirSource source = VHSharedDirSource::SharedDirValue;
  // The locator comes to it: every source up to the one that gives the directory.
  bool reached = false;
  bool gave = false;
  // The registry sources: the installer's key opened, and how far the value's read got.
  bool keyOpened = false;
  RegValueFacts value;
  // Whether the key and the value are there, as the open and the read found: the
  // value's presence is NotFound when the key was not opened. Both NotFound for the
  // Program Files folder.
  RegPresence key = RegPresence::NotFound;
  // What the source held (the value's text, the Program Files folder's path) and the
  // directory it gives.
  std::optional<WString> read;
  std::optional<WString> path;
  // Why the locator passes over it (or, for the last source, fails): what the raised
  // exception says, and its system error number (0 when it has none).
  std::optional<String> passedOver;
  std::int32_t osError = 0;
};

struct VHSharedDirTrace {
  VHSharedDirReading readings[3];  // in kVHSharedDirSources' order
  // What the locator gives, or what it raises (the text of the exception).
  std::optional<VHSharedDir> found;
  std::optional<String> error;
};

// Every source read as the locator reads it under `root` (any registry root), also
// those after the one that gives the directory, for a caller that shows them all.
// `found` and `error` are what the locator gives or raises in that view. Raises only
// what the locator lets through (memory running out).
VHSharedDirTrace TraceVHSharedDir(RegRoot root);

}  // namespace vh::kiv::osdep
