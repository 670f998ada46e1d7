// What a link of the load chain is to the load, and its words in the report: an
// object reached by several ways has each of its roles, in the order they were met.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vh::vhsslcheck {

enum class ChainRole {
  ServerFolder,
  ServerWorkingDirectory,
  ConfigurationSearchedFirst,
  IncludeFolder,  // a folder an Include pattern lists
  ConfigurationRead,
  IncludedFile,
  ModuleSearched,          // by the server
  ModuleFoundBySearch,     // the relative path the server's search found
  ModuleSearchedByLoader,  // for that relative path
  ModuleFolder,
  Module,
  InstallerKey,
  KeyAboveInstaller,
  KeyBelowMissing,  // added to the last key there when the next one is missing
  DriveRoot,
  FolderOnTheWay,
  VhsslFolder,
  Library,
  LibraryMissing,
  SearchedBeforeDependency,  // a folder searched before the one a DLL lies in
  DependencyFolder,
  Dependency,
};

struct ObjectRole {
  // A role alone, or one of a dependency's with the DLL's name.
  ObjectRole(ChainRole role = ChainRole::FolderOnTheWay, std::string dependency = "")
      : role(role), dependency(std::move(dependency)) {}

  ChainRole role;
  std::string dependency;  // the DLL's name, for the roles of a dependency
  // The nearest folder that is there above a missing one: the folder that is missing,
  // which a folder made here would lead to, searched for `role`.
  std::optional<std::string> missing;
};

// "the server's folder", "searched before dep.dll", "on the way to C:\x, not there
// (the library, which is not there)"; several joined with "; ".
std::string RoleText(const ObjectRole& role);
std::string RoleText(const std::vector<ObjectRole>& roles);

// A file or folder met again, as `role`, with a use that lets more rights count
// (`widened`) or not: a bare folder on the way (or drive root) gives way to what the
// folder is; a specific role met with a wider use is added; nothing else changes.
void AddRole(std::vector<ObjectRole>& roles, const ObjectRole& role, bool widened);

}  // namespace vh::vhsslcheck
