#include "tools/vhsslcheck/audit/SecurityInfo.h"

#include "kiv/osdep/UniqueHandle.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

namespace vh::vhsslcheck {

namespace {

// The allowed ACE types (plain, object, callback, callback object) and the plain
// denied one. A conditional (callback) deny may or may not apply, so it is not relied
// on.
bool IsAllowType(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}
bool IsDenyType(BYTE type) { return type == ACCESS_DENIED_ACE_TYPE; }

// The judgement's rights are the SDK's.
static_assert(kWriteData == FILE_WRITE_DATA);
static_assert(kWriteData == FILE_ADD_FILE);
static_assert(kWriteData == KEY_SET_VALUE);
static_assert(kAppend == FILE_APPEND_DATA);
static_assert(kAppend == FILE_ADD_SUBDIRECTORY);
static_assert(kAppend == KEY_CREATE_SUB_KEY);
static_assert(kDeleteChild == FILE_DELETE_CHILD);
static_assert(kDelete == DELETE);
static_assert(kReadControl == READ_CONTROL);
static_assert(kWriteDac == WRITE_DAC);
static_assert(kWriteOwner == WRITE_OWNER);
static_assert(kGenericAll == GENERIC_ALL);
static_assert(kGenericWrite == GENERIC_WRITE);
static_assert(kFileAllAccess == FILE_ALL_ACCESS);
static_assert(kFileGenericWrite == FILE_GENERIC_WRITE);
static_assert(kKeyAllAccess == KEY_ALL_ACCESS);
static_assert(kKeyWrite == KEY_WRITE);
static_assert(kAceInheritOnly == INHERIT_ONLY_ACE);
static_assert(kAceInherited == INHERITED_ACE);

}  // namespace

std::string SidText(const void* sid) {
  PSID s = const_cast<PSID>(sid);
  if (s == nullptr || !::IsValidSid(s)) return "";
  const PSID_IDENTIFIER_AUTHORITY authority = ::GetSidIdentifierAuthority(s);
  std::uint64_t value = 0;
  for (const BYTE byte : authority->Value) value = (value << 8) | byte;
  std::string text = "S-1-" + std::to_string(value);
  const BYTE count = *::GetSidSubAuthorityCount(s);
  for (BYTE i = 0; i < count; ++i) text += "-" + std::to_string(*::GetSidSubAuthority(s, i));
  return text;
}

SecurityFacts DescribeSecurity(const void* owner, const void* dacl) {
  SecurityFacts facts;
  facts.owner = SidText(owner);
  const PACL acl = static_cast<PACL>(const_cast<void*>(dacl));
  facts.hasDacl = acl != nullptr;
  if (acl == nullptr) return facts;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    LPVOID entry = nullptr;
    if (!::GetAce(acl, i, &entry)) break;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (!IsAllowType(header->AceType) && !IsDenyType(header->AceType)) continue;
    // Every allowed and denied form starts with the mask; the plain ones and the
    // callback ones have the SID right after it, the object ones after their GUIDs.
    const ACCESS_ALLOWED_ACE* plain = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const BYTE* sid = reinterpret_cast<const BYTE*>(&plain->SidStart);
    if (header->AceType == 5 || header->AceType == 11) {
      const DWORD objectFlags = plain->SidStart;  // the object ACE's Flags field
      sid += sizeof(DWORD) + ((objectFlags & 1) ? 16 : 0) + ((objectFlags & 2) ? 16 : 0);
    }
    Ace ace;
    ace.allow = IsAllowType(header->AceType);
    ace.flags = header->AceFlags;
    ace.mask = plain->Mask;
    ace.sid = SidText(sid);
    facts.aces.push_back(ace);
  }
  return facts;
}

SecurityRead ReadFileSecurity(const std::u16string& path) {
  SecurityRead read;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    read.error = status;
    return read;
  }
  const kiv::osdep::UniqueLocal owned(descriptor);
  read.facts = DescribeSecurity(owner, dacl);
  return read;
}

}  // namespace vh::vhsslcheck
