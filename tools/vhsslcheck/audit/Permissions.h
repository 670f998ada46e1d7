// Who other than the administrators may change one object of the load chain: a file,
// a folder or a registry key, judged from its owner and its DACL alone. Plain data in,
// a verdict out; reading the descriptor from the system is SecurityInfo.h's.
//
// Trusted are SYSTEM, Administrators, TrustedInstaller and CREATOR OWNER (which stands
// for whoever makes a child, and matches nobody on the object itself), plus the
// accounts the caller knows to be administrators. Anyone else counts when the ACEs,
// taken in the DACL's order as the system's access check takes them, grant a right
// that lets them change what the server runs through this object (which rights those
// are depends on its kind and its use: docs/behaviour.md has the table), or when they
// own it and it has such a right to give (an owner may always rewrite the DACL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

enum class ObjectKind { Folder, File, Key };

// The ACE's flags and the access rights, as the system numbers them.
inline constexpr std::uint8_t kAceInheritOnly = 0x08;  // INHERIT_ONLY_ACE
inline constexpr std::uint8_t kAceInherited = 0x10;    // INHERITED_ACE

// The rights this judgement counts, with the SDK's names; this plain code does not see
// the SDK, so SecurityInfo.cpp, which does, holds each to its name.
inline constexpr std::uint32_t kWriteData = 0x2;  // FILE_WRITE_DATA, FILE_ADD_FILE, KEY_SET_VALUE
inline constexpr std::uint32_t kAppend =
    0x4;  // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY, KEY_CREATE_SUB_KEY
inline constexpr std::uint32_t kDeleteChild = 0x40;           // FILE_DELETE_CHILD
inline constexpr std::uint32_t kDelete = 0x10000;             // DELETE
inline constexpr std::uint32_t kReadControl = 0x20000;        // READ_CONTROL
inline constexpr std::uint32_t kWriteDac = 0x40000;           // WRITE_DAC
inline constexpr std::uint32_t kWriteOwner = 0x80000;         // WRITE_OWNER
inline constexpr std::uint32_t kGenericAll = 0x10000000;      // GENERIC_ALL
inline constexpr std::uint32_t kGenericWrite = 0x40000000;    // GENERIC_WRITE
inline constexpr std::uint32_t kFileAllAccess = 0x1F01FF;     // FILE_ALL_ACCESS
inline constexpr std::uint32_t kFileGenericWrite = 0x120116;  // FILE_GENERIC_WRITE
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;       // KEY_ALL_ACCESS
inline constexpr std::uint32_t kKeyWrite = 0x20006;           // KEY_WRITE
// The standard and specific rights: what is left of a mask once the generic ones are
// mapped (STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL, with SYNCHRONIZE).
inline constexpr std::uint32_t kMappedRights = 0x00FFFFFF;

struct Ace {
  bool allow = true;  // access-allowed; false: access-denied
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid;  // "S-1-1-0"
};

struct SecurityFacts {
  std::string owner;    // the owner's SID; empty when the descriptor has none
  bool hasDacl = true;  // false: a NULL DACL, which grants everyone everything
  std::vector<Ace> aces;
};

// What an object is to the server's start, which decides the rights that count on it,
// as flags. OnTheWay: a folder or key whose next link down exists (a new child beside
// that link is read by nothing). Searched: a folder a new file in which would be read or
// loaded (the vhssl folder, the server's folder, a folder an Include pattern lists, one
// the module's or a dependency's search tries before the place where the file lies);
// for a key, the installer's key, whose values are read. NextMissing: the next link
// down is missing, so a new folder (subkey) made here would be on the way.
enum class FolderUse : std::uint8_t { OnTheWay = 0, Searched = 1, NextMissing = 2 };
constexpr FolderUse operator|(FolderUse a, FolderUse b) {
  return static_cast<FolderUse>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool Has(FolderUse use, FolderUse part) {
  return (static_cast<std::uint8_t>(use) & static_cast<std::uint8_t>(part)) != 0;
}

// One principal that may change the object, and how.
struct Writer {
  std::string sid;
  bool owner = false;               // it owns the object
  bool noDacl = false;              // the object has no DACL at all
  bool inherited = false;           // every ACE that grants it a right came from a parent
  std::string generic;              // "generic all" or "generic write" when an ACE granted that
  std::vector<std::string> rights;  // the counted rights it holds, by name
};

// The principals, in the order their first granting ACE comes (the owner first), that
// hold a counted right. `alsoTrusted`: further SIDs of administrators.
std::vector<Writer> WhoMayChange(const SecurityFacts& facts, ObjectKind kind, FolderUse use,
                                 const std::vector<std::string>& alsoTrusted);

// SYSTEM, Administrators, TrustedInstaller, CREATOR OWNER.
bool IsTrustedPrincipal(const std::string& sid);
// "Everyone", "Authenticated Users", ... for the SIDs the system names the same on
// every machine; empty for any other.
std::string WellKnownName(const std::string& sid);

// The fix, as one command line to run elevated: icacls for a file or folder (`path`
// as the system names it), the steps in regedit for a key (`path` as regedit shows it).
std::string PermissionFix(const std::string& path, ObjectKind kind, const Writer& writer,
                          const std::string& name);

}  // namespace vh::vhsslcheck
