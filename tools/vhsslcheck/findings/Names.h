// The names the report gives the facts: of places, views, sources, types, states,
// accounts, machines and files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kiv/osdep/GetVHSharedDir.h"
#include "kiv/osdep/SharedLibrary.h"
#include "tools/vhsslcheck/findings/AuditFacts.h"
#include "tools/vhsslcheck/findings/LibraryFacts.h"
#include "tools/vhsslcheck/findings/RegistryFacts.h"

namespace vh::vhsslcheck {

// "PE32, i386"; "32" or "64".
std::string Kind(const Machine& machine);
std::string Bits(bool pe32Plus);

// A place of the loader's search by its names: where a dependency was found (the
// report's foundIn), where one was not ("beside the library"), and in a list of the
// places searched ("the library's folder").
struct PlaceNames {
  const char* foundIn;
  const char* where;
  const char* listed;
};
const PlaceNames& NamesOf(kiv::osdep::SearchPlace place);

// A view by its names: as the report names it ("32-bit"), and as the size of the module
// that reads it and reg's /reg: switch take it ("32").
struct ViewNames {
  const char* view;
  const char* bits;
};
const ViewNames& NamesOf(ViewSize view);

// The installer's key as the module opens it below HKEY_LOCAL_MACHINE
// ("Software\Varnholt\Common\Installer"), and a value's name, in ASCII.
std::string InstallerKeyPath();
std::string Ascii(const char16_t* name);

// "REG_SZ", "REG_DWORD", ... or "type 1234".
std::string RegistryTypeName(std::uint32_t type);
// "VHSHAREDDIR", "VHDIR", "the Program Files folder", or "no source".
const char* SourceName(const std::optional<kiv::osdep::VHSharedDirSource>& source);
const char* FileStateName(FileState state);
// "mod_vhssl.dll", "vhsslinit.dll".
const char* FileNameOf(SignedFile file);
// The name an account has in the findings: the one looked up, a well-known one, or
// the SID itself.
std::string AccountName(const PermissionFindings& permissions, const std::string& sid);

}  // namespace vh::vhsslcheck
