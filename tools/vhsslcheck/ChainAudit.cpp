// Who may change what the server runs: the owner and DACL of every link of the load
// chain, read from the system, judged later by Permissions.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <set>
#include <string>
#include <vector>

#include "kiv/osdep/RegKey.h"
#include "tools/vhsslcheck/Check.h"
#include "tools/vhsslcheck/Files.h"
#include "tools/vhsslcheck/Handles.h"
#include "tools/vhsslcheck/SecurityInfo.h"
#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

namespace {

std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

class ChainAudit {
 public:
  explicit ChainAudit(Findings& f) : f(f), p(f.permissions) {}

  void run(const std::wstring& serverDir) {
    p.checked = true;
    administrators();
    keys();
    if (f.libraryPath && f.pathFullyQualified && f.file == FileState::Present) {
      const std::wstring library = FromUtf8(*f.libraryPath);
      const std::wstring vhssl = DirectoryOf(library);
      const std::wstring shared = DirectoryOf(vhssl);
      std::wstring folder;
      for (const std::wstring& part : Parts(shared)) {
        folder = folder.empty() ? part : Join(folder, part);
        file(folder, ObjectKind::Folder, FolderUse::OnTheWay,
             folder.size() == part.size() ? "drive root" : "folder on the way");
      }
      file(vhssl, ObjectKind::Folder, FolderUse::Searched, "the vhssl folder, searched first");
      file(library, ObjectKind::File, FolderUse::OnTheWay, "the library");
    }
    file(serverDir, ObjectKind::Folder, FolderUse::Searched, "the server's folder");
    if (f.server && f.server->module) {
      file(FromUtf8(*f.server->module), ObjectKind::File, FolderUse::OnTheWay, "the module");
    }
    if (f.server && f.server->conf) {
      file(FromUtf8(*f.server->conf), ObjectKind::File, FolderUse::OnTheWay,
           "the configuration read");
    }
    if (f.libraryPath && f.pathFullyQualified && f.file == FileState::Present) {
      dependencies();
    }
    names();
  }

 private:
  // "C:\", then each folder's name below it.
  static std::vector<std::wstring> Parts(const std::wstring& path) {
    std::vector<std::wstring> parts;
    if (path.size() < 3 || path[1] != L':') return parts;
    parts.push_back(path.substr(0, 2) + L"\\");
    std::size_t at = 3;
    while (at < path.size()) {
      const std::size_t end = path.find(L'\\', at);
      const std::wstring part = path.substr(at, end == std::wstring::npos ? end : end - at);
      if (!part.empty()) parts.push_back(part);
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
    return parts;
  }

  // Trusted besides the built-in accounts: the account of the service whose start is
  // judged, which runs the server anyway, and the tool's own when its token holds the
  // Administrators group (elevated, as the README says to run it).
  void administrators() {
    if (f.server && f.server->serviceJudged) {
      serviceAccount(f.server->services[*f.server->serviceJudged].account);
    }
    BYTE adminSid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof adminSid;
    BOOL member = FALSE;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &size) ||
        !::CheckTokenMembership(nullptr, adminSid, &member) || !member) {
      return;
    }
    OwnedHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return;
    std::vector<BYTE> user(256);
    DWORD needed = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, user.data(), static_cast<DWORD>(user.size()),
                               &needed)) {
      user.assign(needed, 0);
      if (!::GetTokenInformation(token.get(), TokenUser, user.data(), needed, &needed)) {
        user.clear();
      }
    }
    if (!user.empty()) {
      p.administrators.push_back(SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    }
  }

  // The service's account by its SID. "LocalSystem", the manager's name for SYSTEM, is
  // trusted already; ".\name" is an account of this machine.
  void serviceAccount(const std::string& account) {
    std::wstring name = FromUtf8(account);
    if (Lower(name) == L"localsystem" || name.empty()) return;
    if (name.rfind(L".\\", 0) == 0) name.erase(0, 2);
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return;
    std::vector<BYTE> sid(sidSize);
    std::wstring domain(domainSize + 1, L'\0');
    if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, &domain[0], &domainSize,
                              &use)) {
      return;
    }
    p.administrators.push_back(SidText(sid.data()));
  }

  // The installer's key in the view the module reads, and each key above it that is
  // there: whoever may create a subkey in one could make the installer's key.
  void keys() {
    BOOL wow64 = FALSE;
    const bool windows64 =
        sizeof(void*) == 8 || (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64);
    // The view the module of this size reads, as its key class asks for it.
    const REGSAM view =
        kiv::osdep::RegKey::AccessRights(vhSslInitModule::kModuleRegistryRoot, true, false) &
        (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    const bool view32 = sizeof(void*) == 4;
    const std::string installer = InstallerKeyPath();
    for (std::size_t end = installer.find('\\');; end = installer.find('\\', end + 1)) {
      const std::string path = installer.substr(0, end);
      const bool last = end == std::string::npos;
      // As regedit shows it: the 32-bit view is WOW6432Node on a 64-bit Windows.
      std::string shown = "HKEY_LOCAL_MACHINE\\SOFTWARE";
      if (windows64 && view32) shown += "\\WOW6432Node";
      shown += path.substr(8);
      OwnedKey key;
      const LONG status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, FromUtf8(path).c_str(), 0,
                                          READ_CONTROL | view, key.put());
      if (status == ERROR_FILE_NOT_FOUND) return;
      ChainObject& object = add(FromUtf8(shown), ObjectKind::Key, FolderUse::OnTheWay,
                                last ? "the installer's key" : "a key above the installer's");
      if (status == ERROR_SUCCESS) {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error = ::GetSecurityInfo(
            key.get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &owner, nullptr, &dacl, nullptr, &descriptor);
        const OwnedLocal owned(descriptor);
        if (error == ERROR_SUCCESS) {
          object.security = DescribeSecurity(owner, dacl);
        } else {
          object.readError = SystemText(error);
        }
      } else {
        object.readError = SystemText(static_cast<DWORD>(status));
      }
      if (last) return;
    }
  }

  // Each DLL the library needs, where the load finds it, and every folder it searches
  // before: a file planted there would be loaded in its place.
  void dependencies() {
    if (!f.dependencies) return;
    for (const Dependency& d : *f.dependencies) {
      for (const std::string& folder : d.searchedBefore) {
        file(FromUtf8(folder), ObjectKind::Folder, FolderUse::Searched,
             "searched before " + d.name);
      }
      if (!d.folder) continue;
      const std::wstring folder = FromUtf8(*d.folder);
      file(folder, ObjectKind::Folder, FolderUse::OnTheWay, "where " + d.name + " lies");
      file(Join(folder, std::wstring(d.name.begin(), d.name.end())), ObjectKind::File,
           FolderUse::OnTheWay, "a DLL the library needs");
    }
  }

  ChainObject& add(const std::wstring& path, ObjectKind kind, FolderUse use,
                   const std::string& role) {
    ChainObject& object = p.objects.emplace_back();
    object.path = Utf8(path);
    object.kind = kind;
    object.use = use;
    object.role = role;
    return object;
  }

  // A file or folder, once: a folder met again as searched is judged as searched.
  void file(const std::wstring& path, ObjectKind kind, FolderUse use, const std::string& role) {
    const std::wstring key = Lower(path);
    for (ChainObject& object : p.objects) {
      if (object.kind != ObjectKind::Key && Lower(FromUtf8(object.path)) == key) {
        if (use == FolderUse::Searched && object.use != FolderUse::Searched) {
          object.use = use;
          object.role += "; " + role;
        }
        return;
      }
    }
    ChainObject& object = add(path, kind, use, role);
    const SecurityRead read = ReadFileSecurity(U16(path));
    if (read.facts) {
      object.security = read.facts;
    } else {
      object.readError = SystemText(read.error);
    }
  }

  // Each SID's account name as this system knows it.
  void names() {
    std::set<std::string> sids(p.administrators.begin(), p.administrators.end());
    for (const ChainObject& object : p.objects) {
      if (!object.security) continue;
      sids.insert(object.security->owner);
      for (const Ace& ace : object.security->aces) sids.insert(ace.sid);
    }
    for (const std::string& sid : sids) {
      if (sid.empty() || !WellKnownName(sid).empty()) continue;
      OwnedLocal binary;
      if (!::ConvertStringSidToSidW(FromUtf8(sid).c_str(), reinterpret_cast<PSID*>(binary.put()))) {
        continue;
      }
      wchar_t name[256];
      wchar_t domain[256];
      DWORD nameLength = 256;
      DWORD domainLength = 256;
      SID_NAME_USE use;
      if (::LookupAccountSidW(nullptr, static_cast<PSID>(binary.get()), name, &nameLength, domain,
                              &domainLength, &use)) {
        const std::wstring account =
            domainLength > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
        p.names.emplace_back(sid, Utf8(account));
      }
    }
  }

  Findings& f;
  PermissionFindings& p;
};

}  // namespace

void AuditChain(Findings& f, const std::wstring& serverDir) { ChainAudit(f).run(serverDir); }

}  // namespace vh::vhsslcheck
