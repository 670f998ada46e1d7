#include "tools/vhsslcheck/audit/Permissions.h"

#include <algorithm>

namespace vh::vhsslcheck {

namespace {

constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kOwnerRights = "S-1-3-4";

struct RightName {
  std::uint32_t bit;
  const char* name;
};

// The rights that count, in the order they are named: those that let someone change
// what the server reads or loads through this object (docs/behaviour.md says why).
std::vector<RightName> Counted(ObjectKind kind, FolderUse use) {
  const bool searched = Has(use, FolderUse::Searched);
  const bool nextMissing = Has(use, FolderUse::NextMissing);
  std::vector<RightName> rights;
  switch (kind) {
    case ObjectKind::Key:
      // A key is deleted or renamed only with rights on the key itself (and on all of
      // its subtree): nothing granted on a key above reaches an existing key below it.
      if (searched) rights.push_back({kWriteData, "set value"});
      if (nextMissing) rights.push_back({kAppend, "create subkey"});
      if (searched) rights.push_back({kDelete, "delete"});
      if (searched || nextMissing) {
        rights.insert(rights.end(), {{kWriteDac, "write DAC"}, {kWriteOwner, "write owner"}});
      }
      return rights;
    case ObjectKind::File:
      return {{kWriteData, "write data"},
              {kAppend, "append"},
              {kDelete, "delete"},
              {kWriteDac, "write DAC"},
              {kWriteOwner, "write owner"}};
    case ObjectKind::Folder:
      break;
  }
  // A new child in a folder on the way is read by nothing: the next link exists. (A
  // stock C:\ lets Authenticated Users add folders to it.) Delete child removes or
  // renames the next link whatever its own DACL says; delete renames the folder itself.
  if (searched) rights.push_back({kWriteData, "add file"});
  if (nextMissing) rights.push_back({kAppend, "add subdirectory"});
  rights.insert(rights.end(), {{kDeleteChild, "delete child"},
                               {kDelete, "delete"},
                               {kWriteDac, "write DAC"},
                               {kWriteOwner, "write owner"}});
  return rights;
}

// The generic rights as the object's kind maps them (FILE_GENERIC_WRITE, FILE_ALL_ACCESS;
// KEY_WRITE, KEY_ALL_ACCESS); the generic read and execute rights grant nothing counted.
std::uint32_t Specific(std::uint32_t mask, ObjectKind kind) {
  const bool key = kind == ObjectKind::Key;
  if (mask & kGenericAll) mask |= key ? kKeyAllAccess : kFileAllAccess;
  if (mask & kGenericWrite) mask |= key ? kKeyWrite : kFileGenericWrite;
  return mask & kMappedRights;
}

bool Applies(const Ace& ace) { return (ace.flags & kAceInheritOnly) == 0; }

bool Trusted(const std::string& sid, const std::vector<std::string>& alsoTrusted) {
  return IsTrustedPrincipal(sid) ||
         std::find(alsoTrusted.begin(), alsoTrusted.end(), sid) != alsoTrusted.end();
}

struct Grant {
  std::uint32_t rights = 0;
  std::string generic;
  bool fromAces = false;  // some right came from an ACE, not from owning the object
  bool onlyInherited = true;
};

// What the DACL grants `sid`, walked in order: a right denied before it is granted stays
// denied, one granted before a deny stays granted. ACEs for Everyone apply to everyone;
// those for OWNER RIGHTS to the owner, whose implicit right to rewrite the DACL they
// replace.
Grant Walk(const SecurityFacts& facts, ObjectKind kind, const std::string& sid, bool owner) {
  Grant grant;
  std::uint32_t denied = 0;
  bool ownerRights = false;
  for (const Ace& ace : facts.aces) {
    if (!Applies(ace)) continue;
    const bool forOwner = owner && ace.sid == kOwnerRights;
    ownerRights = ownerRights || forOwner;
    if (ace.sid != sid && ace.sid != kEveryone && !forOwner) continue;
    const std::uint32_t mask = Specific(ace.mask, kind);
    if (!ace.allow) {
      denied |= mask & ~grant.rights;
      continue;
    }
    const std::uint32_t added = mask & ~denied & ~grant.rights;
    if (added == 0) continue;
    grant.rights |= added;
    grant.fromAces = true;
    if ((ace.flags & kAceInherited) == 0) grant.onlyInherited = false;
    if (grant.generic.empty() && (ace.mask & kGenericAll)) grant.generic = "generic all";
    if (grant.generic.empty() && (ace.mask & kGenericWrite)) grant.generic = "generic write";
  }
  // The owner's own right to rewrite the DACL is granted before any ACE is read.
  if (owner && !ownerRights) grant.rights |= kWriteDac | kReadControl;
  return grant;
}

}  // namespace

bool IsTrustedPrincipal(const std::string& sid) {
  return sid == "S-1-5-18" || sid == "S-1-5-32-544" || sid == "S-1-3-0" ||
         sid == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}

std::string WellKnownName(const std::string& sid) {
  static const std::pair<const char*, const char*> names[] = {
      {"S-1-1-0", "Everyone"},
      {"S-1-3-0", "CREATOR OWNER"},
      {"S-1-3-4", "OWNER RIGHTS"},
      {"S-1-5-4", "INTERACTIVE"},
      {"S-1-5-6", "SERVICE"},
      {"S-1-5-7", "ANONYMOUS LOGON"},
      {"S-1-5-11", "Authenticated Users"},
      {"S-1-5-18", "SYSTEM"},
      {"S-1-5-19", "LOCAL SERVICE"},
      {"S-1-5-20", "NETWORK SERVICE"},
      {"S-1-5-32-544", "Administrators"},
      {"S-1-5-32-545", "Users"},
      {"S-1-5-32-546", "Guests"},
      {"S-1-5-32-547", "Power Users"},
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", "TrustedInstaller"},
  };
  for (const auto& [known, name] : names) {
    if (sid == known) return name;
  }
  return "";
}

std::vector<Writer> WhoMayChange(const SecurityFacts& facts, ObjectKind kind, FolderUse use,
                                 const std::vector<std::string>& alsoTrusted) {
  const std::vector<RightName> counted = Counted(kind, use);
  const auto named = [&](std::uint32_t rights) {
    std::vector<std::string> names;
    for (const RightName& right : counted) {
      if (rights & right.bit) names.push_back(right.name);
    }
    return names;
  };
  std::vector<Writer> writers;
  // An object through which no right changes what the server runs (a key whose next
  // key exists) has no writer, whatever its DACL.
  if (counted.empty()) return writers;
  if (!facts.hasDacl) {
    Writer everyone;
    everyone.sid = kEveryone;
    everyone.noDacl = true;
    everyone.rights = named(~0u);
    writers.push_back(everyone);
  }
  std::vector<std::string> principals;
  const bool ownerCounts = !facts.owner.empty() && !Trusted(facts.owner, alsoTrusted);
  if (ownerCounts) principals.push_back(facts.owner);
  for (const Ace& ace : facts.aces) {
    if (!ace.allow || !Applies(ace) || ace.sid == kOwnerRights) continue;
    if (Trusted(ace.sid, alsoTrusted)) continue;
    if (!facts.hasDacl && ace.sid == kEveryone) continue;
    if (std::find(principals.begin(), principals.end(), ace.sid) == principals.end()) {
      principals.push_back(ace.sid);
    }
  }
  if (!facts.hasDacl) {
    // Without a DACL nobody needs to be granted anything: only the owner adds to it,
    // and an owner that is Everyone is the one writer already listed.
    const bool ownerIsEveryone = ownerCounts && facts.owner == kEveryone;
    if (ownerIsEveryone) writers.front().owner = true;
    principals.assign(ownerCounts && !ownerIsEveryone ? 1 : 0, facts.owner);
  }
  for (const std::string& sid : principals) {
    const bool owner = ownerCounts && sid == facts.owner;
    const Grant grant = Walk(facts, kind, sid, owner);
    Writer writer;
    writer.sid = sid;
    writer.owner = owner;
    writer.rights = named(grant.rights);
    if (writer.rights.empty()) continue;
    writer.inherited = grant.fromAces && grant.onlyInherited;
    writer.generic = grant.generic;
    writers.push_back(writer);
  }
  return writers;
}

std::string PermissionFix(const std::string& path, ObjectKind kind, const Writer& writer,
                          const std::string& name) {
  const std::string who = name.empty() ? writer.sid : name;
  if (kind == ObjectKind::Key) {
    std::string steps = "in regedit, at " + path + ": Edit, Permissions...";
    if (writer.noDacl) {
      return steps + ", add Administrators and SYSTEM with Full Control and Users with Read";
    }
    if (!writer.rights.empty() && !writer.owner) {
      return steps + ", remove " + who + " (or clear its Full Control and, under Advanced, " +
             "its Set Value and Create Subkey)";
    }
    steps += ", Advanced, Owner: Change to Administrators";
    if (!writer.rights.empty()) steps += "; then remove " + who;
    return steps;
  }
  const std::string quoted = "icacls \"" + path + "\"";
  if (writer.noDacl) {
    const char* inherit = kind == ObjectKind::Folder ? "(OI)(CI)" : "";
    return (writer.owner ? quoted + " /setowner *S-1-5-32-544 && " : std::string()) + quoted +
           " /grant:r *S-1-5-18:" + inherit + "F *S-1-5-32-544:" + inherit +
           "F *S-1-5-32-545:" + inherit + "RX";
  }
  std::string fix;
  if (writer.owner) fix = quoted + " /setowner *S-1-5-32-544";
  const bool onlyOwnersRight =
      writer.owner && writer.rights == std::vector<std::string>{"write DAC"};
  if (!writer.rights.empty() && !onlyOwnersRight) {
    // An inherited grant cannot be removed where it is: keep a copy of the inherited
    // ones first (or fix the folder it comes from, listed above).
    if (writer.inherited) fix += (fix.empty() ? "" : " && ") + quoted + " /inheritance:d";
    fix += (fix.empty() ? "" : " && ") + quoted + " /remove:g *" + writer.sid;
  }
  return fix;
}

}  // namespace vh::vhsslcheck
