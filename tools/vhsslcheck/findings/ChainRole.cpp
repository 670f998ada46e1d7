#include "tools/vhsslcheck/findings/ChainRole.h"

#include <cstddef>

namespace vh::vhsslcheck {

namespace {

bool Generic(const ObjectRole& role) {
  return !role.missing &&
         (role.role == ChainRole::FolderOnTheWay || role.role == ChainRole::DriveRoot);
}

std::string Words(const ObjectRole& r) {
  switch (r.role) {
    case ChainRole::ServerFolder:
      return "the server's folder";
    case ChainRole::ServerWorkingDirectory:
      return "the server's working directory";
    case ChainRole::ConfigurationSearchedFirst:
      return "searched for the configuration first";
    case ChainRole::IncludeFolder:
      return "a folder an Include pattern lists";
    case ChainRole::ConfigurationRead:
      return "the configuration read";
    case ChainRole::IncludedFile:
      return "a file the configuration includes";
    case ChainRole::ModuleSearched:
      return "searched for the module";
    case ChainRole::ModuleFoundBySearch:
      return "found by the server's search";
    case ChainRole::ModuleSearchedByLoader:
      return "searched by the loader for the module";
    case ChainRole::ModuleFolder:
      return "where the module lies";
    case ChainRole::Module:
      return "the module";
    case ChainRole::InstallerKey:
      return "the installer's key";
    case ChainRole::KeyAboveInstaller:
      return "a key above the installer's";
    case ChainRole::KeyBelowMissing:
      return "the key below it on the way is missing";
    case ChainRole::DriveRoot:
      return "drive root";
    case ChainRole::FolderOnTheWay:
      return "folder on the way";
    case ChainRole::VhsslFolder:
      return "the vhssl folder, searched first";
    case ChainRole::Library:
      return "the library";
    case ChainRole::LibraryMissing:
      return "the library, which is not there";
    case ChainRole::SearchedBeforeDependency:
      return "searched before " + r.dependency;
    case ChainRole::DependencyFolder:
      return "where " + r.dependency + " lies";
    case ChainRole::Dependency:
      return "a DLL the library needs";
  }
  return "";
}

}  // namespace

std::string RoleText(const ObjectRole& role) {
  if (role.missing) return "on the way to " + *role.missing + ", not there (" + Words(role) + ")";
  return Words(role);
}

std::string RoleText(const std::vector<ObjectRole>& roles) {
  std::string text;
  for (std::size_t i = 0; i < roles.size(); ++i) text += (i == 0 ? "" : "; ") + RoleText(roles[i]);
  return text;
}

void AddRole(std::vector<ObjectRole>& roles, const ObjectRole& role, bool widened) {
  if (Generic(role)) return;
  if (roles.size() == 1 && Generic(roles[0])) {
    roles[0] = role;
  } else if (widened) {
    roles.push_back(role);
  }
}

}  // namespace vh::vhsslcheck
