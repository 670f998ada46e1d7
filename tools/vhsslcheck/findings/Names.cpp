#include "tools/vhsslcheck/findings/Names.h"

#include <iterator>

namespace vh::vhsslcheck {

std::string AccountName(const PermissionFindings& permissions, const std::string& sid) {
  for (const auto& [known, name] : permissions.names) {
    if (known == sid && !name.empty()) return name;
  }
  const std::string name = WellKnownName(sid);
  return name.empty() ? sid : name;
}

std::string Kind(const Machine& m) {
  return std::string(FormatName(m.pe32Plus)) + ", " + MachineName(m.machine);
}

std::string Bits(bool pe32Plus) { return pe32Plus ? "64" : "32"; }

std::string RegistryTypeName(std::uint32_t type) {
  static const char* const names[] = {"REG_NONE",
                                      "REG_SZ",
                                      "REG_EXPAND_SZ",
                                      "REG_BINARY",
                                      "REG_DWORD",
                                      "REG_DWORD_BIG_ENDIAN",
                                      "REG_LINK",
                                      "REG_MULTI_SZ",
                                      "REG_RESOURCE_LIST",
                                      "REG_FULL_RESOURCE_DESCRIPTOR",
                                      "REG_RESOURCE_REQUIREMENTS_LIST",
                                      "REG_QWORD"};
  if (type < std::size(names)) return names[type];
  return "type " + std::to_string(type);
}

const char* SourceName(const std::optional<kiv::osdep::VHSharedDirSource>& source) {
  using kiv::osdep::VHSharedDirSource;
  static const std::string names[] = {Ascii(kiv::osdep::kSharedDirValueName),
                                      Ascii(kiv::osdep::kInstallDirValueName)};
  if (!source) return "no source";
  if (*source == VHSharedDirSource::SharedDirValue) return names[0].c_str();
  if (*source == VHSharedDirSource::VhDirValue) return names[1].c_str();
  return "the Program Files folder";
}

std::string Ascii(const char16_t* name) {
  std::string text;
  for (; *name != 0; ++name) text += static_cast<char>(*name);
  return text;
}

std::string InstallerKeyPath() {
  return Ascii(kiv::osdep::kDefaultKeyPrefix) + Ascii(kiv::osdep::kInstallerSubKey);
}

const PlaceNames& NamesOf(kiv::osdep::SearchPlace place) {
  static const PlaceNames names[] = {
      {"library directory", "beside the library", "the library's folder"},
      {"server directory", "in the server directory", "the server's"},
      {"added directory", "in a folder added to the search", "the folders added to it"},
      {"System32", "in System32", "System32"},
      {"16-bit system directory", "in the 16-bit system folder", "the 16-bit system folder"},
      {"Windows directory", "in the Windows folder", "the Windows folder"},
      {"current directory", "in the server's working directory", "the current directory"},
      {"PATH", "in the folders of PATH", "PATH"},
  };
  return names[static_cast<int>(place)];
}

const ViewNames& NamesOf(ViewSize view) {
  static const ViewNames names[] = {{"32-bit", "32"}, {"64-bit", "64"}};
  return names[static_cast<int>(view)];
}

const char* FileNameOf(SignedFile file) {
  return file == SignedFile::Module ? "mod_vhssl.dll" : "vhsslinit.dll";
}

const char* FileStateName(FileState state) {
  static const char* const names[] = {"not checked", "missing", "directory", "unreadable",
                                      "present"};
  return names[static_cast<int>(state)];
}

}  // namespace vh::vhsslcheck
