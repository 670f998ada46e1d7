// Who other than the administrators may change one object of the load chain: a file,
// a folder or a registry key, judged from its owner and its DACL alone. Plain data in,
// a verdict out; reading the descriptor from the system is SecurityInfo.h's.
//
// Trusted are SYSTEM, Administrators, TrustedInstaller and CREATOR OWNER (which stands
// for whoever makes a child, and matches nobody on the object itself), plus the
// accounts the caller knows to be administrators. Anyone else counts when the ACEs,
// taken in the DACL's order as the system's access check takes them, grant a right
// that lets them replace, rename, re-permission the object or make a child in it, or
// when they own it (an owner may always rewrite the DACL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

enum class ObjectKind { Folder, File, Key };

// The ACE's flags and the access rights, as the system numbers them.
inline constexpr std::uint8_t kAceInheritOnly = 0x08;
inline constexpr std::uint8_t kAceInherited = 0x10;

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

// What a folder is to the load: a folder on the way down to the next link, which
// exists, or a folder a new file in which would be loaded (the library's own, the
// server's, one searched for a dependency before the place where it lies).
enum class FolderUse { OnTheWay, Searched };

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
