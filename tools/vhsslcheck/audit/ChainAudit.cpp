// Who may change what the server runs: the owner and DACL of every link of the load
// chain, read from the system, judged later by Permissions.
// clang-format off
#include "tools/vhsslcheck/audit/ChainAudit.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <set>
#include <string>
#include <vector>

#include "kiv/osdep/RegKey.h"
#include "kiv/osdep/UniqueHandle.h"
#include "tools/vhsslcheck/audit/SecurityInfo.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"
#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

namespace {

std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

class ChainAudit {
 public:
  explicit ChainAudit(Findings& f) : f(f), p(f.permissions) {}

  // In the order the server uses them: its folder, its working directory, the
  // configuration it looks for and each file and Include folder it reads, the module's
  // search, then the module's own chain (the installer's key, the shared directory, the
  // library and what it needs). Each folder comes after the folders above it.
  void run(const std::wstring& serverDir) {
    p.checked = true;
    administrators();
    folder(serverDir, FolderUse::Searched, {ChainRole::ServerFolder});
    if (f.server) server(*f.server);
    keys();
    if (f.libraryPath && f.pathFullyQualified) {
      const std::wstring library = FromUtf8(*f.libraryPath);
      const std::wstring vhssl = Parent(library);
      if (f.file == FileState::Present) {
        folder(Parent(vhssl), FolderUse::OnTheWay, {ChainRole::FolderOnTheWay});
        folder(vhssl, FolderUse::Searched, {ChainRole::VhsslFolder});
        file(library, {ChainRole::Library});
      } else {
        // A library made where the module looks would be loaded.
        searched(library, {ChainRole::LibraryMissing});
      }
    }
    if (f.libraryPath && f.pathFullyQualified && f.file == FileState::Present) {
      dependencies();
    }
    names();
  }

 private:
  // The server's side: where it looks for its configuration, each file it reads and
  // each folder an Include pattern lists, then every path its module search tries up
  // to the one where it finds the module.
  void server(const ServerFindings& s) {
    folder(FromUtf8(s.cwd), FolderUse::OnTheWay, {ChainRole::ServerWorkingDirectory});
    for (const std::string& looked : s.confLooked) {
      if (s.conf && looked == *s.conf) break;
      searched(FromUtf8(looked), {ChainRole::ConfigurationSearchedFirst});
    }
    std::size_t listed = 0;
    const auto listedBefore = [&](std::size_t read) {
      for (; listed < s.scan.foldersListed.size() && s.scan.foldersListed[listed].second <= read;
           ++listed) {
        searched(Join(FromUtf8(s.scan.foldersListed[listed].first), L"*"),
                 {ChainRole::IncludeFolder});
      }
    };
    for (std::size_t i = 0; i < s.scan.filesRead.size(); ++i) {
      listedBefore(i);
      file(FromUtf8(s.scan.filesRead[i]),
           {i == 0 ? ChainRole::ConfigurationRead : ChainRole::IncludedFile});
    }
    listedBefore(s.scan.filesRead.size());
    if (s.conf && s.scan.filesRead.empty()) file(FromUtf8(*s.conf), {ChainRole::ConfigurationRead});
    const std::optional<std::string>& found = s.moduleFound ? s.moduleFound : s.module;
    for (const std::string& probe : s.moduleLooked) {
      if (found && probe == *found) break;
      searched(FromUtf8(probe), {ChainRole::ModuleSearched});
    }
    // The relative path found is what the loader then looks for, in its own order.
    if (s.moduleFound) {
      searched(FromUtf8(*s.moduleFound), {ChainRole::ModuleFoundBySearch});
      for (const std::string& looked : s.loaderLooked) {
        if (s.module && looked == *s.module) break;
        searched(FromUtf8(looked), {ChainRole::ModuleSearchedByLoader});
      }
    }
    if (s.module) {
      const std::wstring module = FromUtf8(*s.module);
      folder(Parent(module), FolderUse::OnTheWay, {ChainRole::ModuleFolder});
      file(module, {ChainRole::Module});
    }
  }

  // A path with backslashes and no separator at its end, but for a drive's root.
  static std::wstring Clean(std::wstring path) {
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.size() == 2 && path[1] == L':') path += L'\\';
    return path;
  }
  static std::wstring Parent(const std::wstring& path) {
    const std::wstring clean = Clean(path);
    if (clean.size() <= 3 && clean.size() >= 2 && clean[1] == L':') return L"";
    return Clean(DirectoryOf(clean));
  }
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

  // A folder, after each folder above it from the drive's root down.
  void folder(const std::wstring& path, FolderUse use, const ObjectRole& role) {
    const std::wstring clean = Clean(path);
    if (clean.empty()) return;
    const std::vector<std::wstring> parts = Parts(clean);
    std::wstring above;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      above = above.empty() ? parts[i] : Join(above, parts[i]);
      audit(above, ObjectKind::Folder, FolderUse::OnTheWay,
            {above.size() == parts[i].size() ? ChainRole::DriveRoot : ChainRole::FolderOnTheWay});
    }
    audit(clean, ObjectKind::Folder, use, role);
  }

  // A file, after the folders on the way to it.
  void file(const std::wstring& path, const ObjectRole& role) {
    folder(Parent(path), FolderUse::OnTheWay, {ChainRole::FolderOnTheWay});
    audit(Clean(path), ObjectKind::File, FolderUse::OnTheWay, role);
  }

  // A path the server tries and does not find there: a file made at it would be read.
  // Its folder is searched; when that folder is missing too, the nearest folder above
  // that is there is where someone would make the missing one.
  void searched(const std::wstring& path, const ObjectRole& role) {
    std::wstring missing = Parent(path);
    if (missing.empty()) return;
    if (IsFolder(missing)) {
      folder(missing, FolderUse::Searched, role);
      return;
    }
    for (std::wstring above = Parent(missing); !above.empty(); above = Parent(above)) {
      if (IsFolder(above)) {
        ObjectRole onTheWay = role;
        onTheWay.missing = Utf8(missing);
        folder(above, FolderUse::NextMissing, onTheWay);
        return;
      }
      missing = above;
    }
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
    kiv::osdep::UniqueKernelHandle token;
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
  // there. Its values are read; a key above counts only when the key below it on the
  // way is missing: whoever may create a subkey there could make the installer's key.
  // An existing key cannot be deleted, renamed or replaced through rights on the keys
  // above it.
  void keys() {
    BOOL wow64 = FALSE;
    const bool windows64 =
        sizeof(void*) == 8 || (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64);
    // The view the module of this size reads, as its key class asks for it.
    const REGSAM view = kiv::osdep::RegKey::ViewFlag(vhSslInitModule::kModuleRegistryRoot);
    const std::string installer = InstallerKeyPath();
    ChainObject* above = nullptr;  // the key before, in p.objects (no file is added meanwhile)
    for (std::size_t end = installer.find('\\');; end = installer.find('\\', end + 1)) {
      const std::string path = installer.substr(0, end);
      const bool last = end == std::string::npos;
      // As regedit shows it: the 32-bit view is WOW6432Node on a 64-bit Windows.
      const std::wstring wide = FromUtf8(path);
      const kiv::WString named = kiv::osdep::RegKey::DisplayPath(
          vhSslInitModule::kModuleRegistryRoot,
          kiv::WString(reinterpret_cast<const char16_t*>(wide.c_str())), windows64);
      const std::string shown =
          Utf8(std::wstring(reinterpret_cast<const wchar_t*>(named.data()), named.length()));
      kiv::osdep::UniqueKey key;
      const LONG status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, FromUtf8(path).c_str(), 0,
                                          READ_CONTROL | view, key.put());
      if (status == ERROR_FILE_NOT_FOUND) {
        if (above != nullptr) {
          above->use = FolderUse::NextMissing;
          above->roles.push_back({ChainRole::KeyBelowMissing});
        }
        return;
      }
      above =
          &add(FromUtf8(shown), ObjectKind::Key, last ? FolderUse::Searched : FolderUse::OnTheWay,
               {last ? ChainRole::InstallerKey : ChainRole::KeyAboveInstaller});
      ChainObject& object = *above;
      if (status == ERROR_SUCCESS) {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error = ::GetSecurityInfo(
            key.get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &owner, nullptr, &dacl, nullptr, &descriptor);
        const kiv::osdep::UniqueLocal owned(descriptor);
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
      for (const std::string& before : d.searchedBefore) {
        searched(Join(FromUtf8(before), std::wstring(d.name.begin(), d.name.end())),
                 {ChainRole::SearchedBeforeDependency, d.name});
      }
      if (!d.folder) continue;
      const std::wstring where = FromUtf8(*d.folder);
      folder(where, FolderUse::OnTheWay, {ChainRole::DependencyFolder, d.name});
      file(Join(where, std::wstring(d.name.begin(), d.name.end())), {ChainRole::Dependency});
    }
  }

  ChainObject& add(const std::wstring& path, ObjectKind kind, FolderUse use,
                   const ObjectRole& role) {
    ChainObject& object = p.objects.emplace_back();
    object.path = Utf8(path);
    object.kind = kind;
    object.use = use;
    object.roles = {role};
    return object;
  }

  // A file or folder, once. Met again with a use that lets more rights count, it is
  // judged with both, and its roles say both (AddRole).
  void audit(const std::wstring& path, ObjectKind kind, FolderUse use, const ObjectRole& role) {
    const std::wstring key = Lower(path);
    for (ChainObject& object : p.objects) {
      if (object.kind == ObjectKind::Key || Lower(FromUtf8(object.path)) != key) continue;
      const FolderUse both = object.use | use;
      AddRole(object.roles, role, both != object.use);
      object.use = both;
      return;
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
      kiv::osdep::UniqueLocal binary;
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
