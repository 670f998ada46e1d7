// SIDs, ACLs and the security of files, as the check tool reads them. The layouts are
// the system's own: a SID is its revision, its count of sub-authorities, a six-byte
// authority and the sub-authorities; an ACL its header followed by its ACEs, each
// starting with its own header; a descriptor handed out is self-relative.
#include <aclapi.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <vector>

#include "internal.h"

namespace winapi {
namespace {

using detail::Lock;
using detail::StateMutex;

constexpr BYTE kSidRevision = 1;
constexpr BYTE kMaxSubAuthorities = 15;
constexpr DWORD kSidHeader = 8;
constexpr WORD kSelfRelative = 0x8000;
constexpr WORD kDaclPresent = 0x0004;
constexpr DWORD kAceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE |
                            INHERIT_ONLY_ACE | INHERITED_ACE;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

const BYTE* Bytes(const void* p) { return static_cast<const BYTE*>(p); }

bool ValidSid(const void* sid) {
  return sid != nullptr && Bytes(sid)[0] == kSidRevision && Bytes(sid)[1] <= kMaxSubAuthorities;
}

DWORD SidLength(const void* sid) { return kSidHeader + 4u * Bytes(sid)[1]; }

// Where the next ACE goes: after the last one; null when the ACL is damaged.
BYTE* AceEnd(PACL acl) {
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  BYTE* const end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (at + sizeof(ACE_HEADER) > end) return nullptr;
    const WORD size = reinterpret_cast<ACE_HEADER*>(at)->AceSize;
    if (size < sizeof(ACE_HEADER) || at + size > end) return nullptr;
    at += size;
  }
  return at;
}

bool ValidAcl(PACL acl) {
  return acl != nullptr &&
         (acl->AclRevision == ACL_REVISION || acl->AclRevision == ACL_REVISION_DS) &&
         acl->AclSize >= sizeof(ACL) && AceEnd(acl) != nullptr;
}

BOOL AddAce(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
  if (!ValidAcl(acl)) return Fail(ERROR_INVALID_ACL);
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS) return Fail(ERROR_INVALID_PARAMETER);
  if (!ValidSid(sid)) return Fail(ERROR_INVALID_SID);
  if ((flags & ~kAceFlags) != 0) return Fail(ERROR_INVALID_FLAGS);
  BYTE* at = AceEnd(acl);
  const DWORD size = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + SidLength(sid);
  if (at + size > reinterpret_cast<BYTE*>(acl) + acl->AclSize) {
    return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  }
  ACE_HEADER header = {type, static_cast<BYTE>(flags), static_cast<WORD>(size)};
  std::memcpy(at, &header, sizeof header);
  std::memcpy(at + sizeof header, &mask, sizeof mask);
  std::memcpy(at + sizeof header + sizeof mask, sid, SidLength(sid));
  ++acl->AceCount;
  return TRUE;
}

// An object's owner and DACL, as bytes; `hasDacl` false for a NULL DACL.
struct ObjectSecurity {
  std::vector<BYTE> owner;
  bool hasDacl = true;
  std::vector<BYTE> dacl;
};

std::map<std::u16string, ObjectSecurity>& Objects() {
  static auto* objects = new std::map<std::u16string, ObjectSecurity>;
  return *objects;
}

std::u16string Key(const std::u16string& path) {
  std::u16string key = detail::FoldAscii(path);
  for (char16_t& unit : key) {
    if (unit == u'/') unit = u'\\';
  }
  while (key.size() > 3 && key.back() == u'\\') key.pop_back();
  return key;
}

std::vector<BYTE> SidBytes(std::initializer_list<DWORD> subAuthorities) {
  std::vector<BYTE> sid(kSidHeader + 4 * subAuthorities.size(), 0);
  sid[0] = kSidRevision;
  sid[1] = static_cast<BYTE>(subAuthorities.size());
  sid[7] = 5;  // the NT authority
  std::size_t at = kSidHeader;
  for (DWORD sub : subAuthorities) {
    std::memcpy(&sid[at], &sub, 4);
    at += 4;
  }
  return sid;
}

// What a file has that no test gave a security of its own: owned by Administrators,
// full control for SYSTEM and Administrators, read and execute for Users.
ObjectSecurity DefaultSecurity() {
  ObjectSecurity security;
  security.owner = SidBytes({32, 544});
  const std::vector<BYTE> system = SidBytes({18});
  const std::vector<BYTE> users = SidBytes({32, 545});
  std::vector<BYTE> acl(sizeof(ACL) + std::size_t{3} * (8 + 16), 0);
  PACL p = reinterpret_cast<PACL>(acl.data());
  InitializeAcl(p, static_cast<DWORD>(acl.size()), ACL_REVISION);
  AddAccessAllowedAceEx(p, ACL_REVISION, 0, FILE_ALL_ACCESS, const_cast<BYTE*>(system.data()));
  AddAccessAllowedAceEx(p, ACL_REVISION, 0, FILE_ALL_ACCESS, security.owner.data());
  AddAccessAllowedAceEx(p, ACL_REVISION, 0, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                        const_cast<BYTE*>(users.data()));
  acl.resize(reinterpret_cast<ACL*>(acl.data())->AclSize);
  security.dacl = acl;
  return security;
}

void PutOffset(BYTE* descriptor, std::size_t field, DWORD offset) {
  std::memcpy(descriptor + field, &offset, 4);
}

}  // namespace

namespace detail {
void ResetObjectSecurity() { Objects().clear(); }
}  // namespace detail

void testing::SetObjectSecurity(const std::u16string& path, PSID owner, PACL dacl) {
  Lock lock(StateMutex());
  ObjectSecurity security;
  if (ValidSid(owner)) security.owner.assign(Bytes(owner), Bytes(owner) + SidLength(owner));
  security.hasDacl = dacl != nullptr;
  if (dacl != nullptr) security.dacl.assign(Bytes(dacl), Bytes(dacl) + dacl->AclSize);
  Objects()[Key(path)] = security;
}

}  // namespace winapi

using namespace winapi;

extern "C" {

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                                     DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                                     DWORD sub6, DWORD sub7, PSID* sid) {
  if (authority == nullptr || sid == nullptr || count == 0 || count > 8) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD subs[] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  BYTE* made = new BYTE[kSidHeader + 4u * count];
  made[0] = kSidRevision;
  made[1] = count;
  std::memcpy(made + 2, authority->Value, 6);
  std::memcpy(made + kSidHeader, subs, std::size_t{4} * count);
  *sid = made;
  return TRUE;
}

PVOID WINAPI FreeSid(PSID sid) {
  delete[] static_cast<BYTE*>(sid);
  return nullptr;
}

BOOL WINAPI IsValidSid(PSID sid) { return ValidSid(sid) ? TRUE : FALSE; }

DWORD WINAPI GetLengthSid(PSID sid) { return SidLength(sid); }

PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID sid) {
  return reinterpret_cast<PSID_IDENTIFIER_AUTHORITY>(static_cast<BYTE*>(sid) + 2);
}

BYTE* WINAPI GetSidSubAuthorityCount(PSID sid) { return static_cast<BYTE*>(sid) + 1; }

DWORD* WINAPI GetSidSubAuthority(PSID sid, DWORD index) {
  return reinterpret_cast<DWORD*>(static_cast<BYTE*>(sid) + kSidHeader + std::size_t{4} * index);
}

BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (acl == nullptr || length > 0xFFFF) return Fail(ERROR_INVALID_PARAMETER);
  if (length < sizeof(ACL)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS) return Fail(ERROR_INVALID_PARAMETER);
  *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(length & ~3u), 0, 0};
  return TRUE;
}

BOOL WINAPI AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}

BOOL WINAPI AddAccessDeniedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_DENIED_ACE_TYPE, flags, mask, sid);
}

BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (!ValidAcl(acl) || ace == nullptr || index >= acl->AceCount) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) at += reinterpret_cast<ACE_HEADER*>(at)->AceSize;
  *ace = at;
  return TRUE;
}

DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                                   SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                                   PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  // Only files and folders are modelled, and only their owner and DACL.
  if (objectName == nullptr || objectType != SE_FILE_OBJECT ||
      (securityInfo &
       ~static_cast<DWORD>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((owner != nullptr || dacl != nullptr) && descriptor == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  DWORD error = 0;
  if (detail::ShouldFail(testing::Call::NamedSecurity, &error)) return error;
  const std::u16string name(objectName);
  ObjectSecurity security;
  {
    Lock lock(StateMutex());
    const auto found = Objects().find(Key(name));
    if (found != Objects().end()) {
      security = found->second;
    } else {
      struct stat info;
      if (::stat(testing::MapWindowsPath(name).c_str(), &info) != 0) return ERROR_FILE_NOT_FOUND;
      security = DefaultSecurity();
    }
  }
  const bool wantOwner = (securityInfo & OWNER_SECURITY_INFORMATION) != 0;
  const bool wantDacl = (securityInfo & DACL_SECURITY_INFORMATION) != 0;
  if (!wantOwner) security.owner.clear();
  if (!wantDacl) security.dacl.clear();
  // The self-relative header: revision, a zero byte, the control word, then the
  // offsets of owner, group, SACL and DACL (0: none).
  constexpr std::size_t kHeader = 20;
  const std::size_t size = kHeader + security.owner.size() + security.dacl.size();
  BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  block[0] = 1;
  const WORD control = kSelfRelative | (wantDacl ? kDaclPresent : 0);
  std::memcpy(block + 2, &control, 2);
  std::size_t at = kHeader;
  if (!security.owner.empty()) {
    PutOffset(block, 4, static_cast<DWORD>(at));
    std::memcpy(block + at, security.owner.data(), security.owner.size());
    at += security.owner.size();
  }
  if (!security.dacl.empty()) {
    PutOffset(block, 16, static_cast<DWORD>(at));
    std::memcpy(block + at, security.dacl.data(), security.dacl.size());
  }
  if (owner != nullptr) *owner = security.owner.empty() ? nullptr : block + kHeader;
  if (dacl != nullptr) {
    *dacl = security.dacl.empty() ? nullptr
                                  : reinterpret_cast<PACL>(block + kHeader + security.owner.size());
  }
  if (group != nullptr) *group = nullptr;
  if (sacl != nullptr) *sacl = nullptr;
  if (descriptor != nullptr) {
    *descriptor = block;
  } else {
    LocalFree(block);
  }
  return ERROR_SUCCESS;
}

}  // extern "C"
