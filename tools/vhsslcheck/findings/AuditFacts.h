// Who may change each link of the load chain, and the two DLLs' signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vhsslcheck/audit/Permissions.h"
#include "tools/vhsslcheck/audit/SignatureVerdict.h"
#include "tools/vhsslcheck/findings/ChainRole.h"

namespace vh::vhsslcheck {

// One link of the load chain whose owner and DACL were read: who may change it.
struct ChainObject {
  std::string path;  // a file or folder as the system names it; a key as regedit shows it
  std::vector<ObjectRole> roles;  // what it is to the load, each way it was met (RoleText)
  ObjectKind kind = ObjectKind::Folder;
  FolderUse use = FolderUse::OnTheWay;
  std::optional<SecurityFacts> security;
  std::optional<std::string> readError;  // the system would not give it

  // Verdict: every principal that may change it, each with its name and its fix.
  struct Finding {
    Writer writer;
    std::string name;  // the account's name, or its SID when it has none here
    std::string fix;
  };
  std::vector<Finding> writers;
};

struct PermissionFindings {
  bool checked = false;
  // The accounts trusted besides SYSTEM, Administrators and TrustedInstaller: the
  // account of the service whose start is judged, and this tool's own when it runs as
  // an administrator.
  std::vector<std::string> administrators;
  std::vector<ChainObject> objects;                        // in the order of the load
  std::vector<std::pair<std::string, std::string>> names;  // SID, account name
};

// The two DLLs whose signatures are read: the module and the start-up library.
enum class SignedFile { Module, Library };

// The Authenticode signature of one of the two DLLs.
struct SignatureFinding {
  std::string file;  // its path
  SignedFile role = SignedFile::Library;
  std::uint32_t trustResult = 0;      // WinVerifyTrust's
  std::optional<std::string> signer;  // the signer's certificate's subject
  SignatureReading reading;           // verdict
};

}  // namespace vh::vhsslcheck
