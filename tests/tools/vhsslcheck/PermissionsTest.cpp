// Who may change one link of the load chain, judged from a real DACL: each case's ACL
// is built with the system's own ACL calls (the stand-in's natively, Windows' own under
// Wine), read back as the tool reads a descriptor, and judged. The table holds what a
// file system under Wine cannot show: deny ACEs before and after allows, inherit-only
// ACEs, generic rights, a NULL DACL, an owner who is no administrator.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vhsslcheck/audit/Permissions.h"
#include "tools/vhsslcheck/audit/SecurityInfo.h"

namespace {

using vh::vhsslcheck::DescribeSecurity;
using vh::vhsslcheck::FolderUse;
using vh::vhsslcheck::ObjectKind;
using vh::vhsslcheck::PermissionFix;
using vh::vhsslcheck::SecurityFacts;
using vh::vhsslcheck::SidText;
using vh::vhsslcheck::WhoMayChange;
using vh::vhsslcheck::Writer;

constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kOwnerRights = "S-1-3-4";
constexpr const char* kInteractive = "S-1-5-4";
constexpr const char* kAuthenticated = "S-1-5-11";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdmins = "S-1-5-32-544";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kPlainUser = "S-1-5-21-1-2-3-1001";
constexpr const char* kAdminUser = "S-1-5-21-1-2-3-500";

constexpr BYTE kInheritOnly = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;
constexpr DWORD kModify = 0x1301BF;       // icacls's M
constexpr DWORD kReadExecute = 0x1200A9;  // icacls's RX

// A SID from its text, made by AllocateAndInitializeSid; freed with FreeSid.
PSID MakeSid(const std::string& text) {
  std::vector<DWORD> numbers;
  std::size_t at = 4;  // after "S-1-"
  while (at <= text.size()) {
    const std::size_t end = text.find('-', at);
    numbers.push_back(static_cast<DWORD>(std::stoul(text.substr(at, end - at))));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  SID_IDENTIFIER_AUTHORITY authority = {{0, 0, 0, 0, 0, static_cast<BYTE>(numbers[0])}};
  const BYTE count = static_cast<BYTE>(numbers.size() - 1);
  numbers.resize(9, 0);
  PSID sid = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&authority, count, numbers[1], numbers[2], numbers[3],
                                       numbers[4], numbers[5], numbers[6], numbers[7], numbers[8],
                                       &sid))
      << text << ": " << GetLastError();
  return sid;
}

struct AceSpec {
  bool allow;
  BYTE flags;
  DWORD mask;
  const char* sid;
};

// An ACL of the given ACEs, in their order, as the system's calls build it.
class Dacl {
 public:
  explicit Dacl(const std::vector<AceSpec>& aces) : bytes(1024) {
    acl = reinterpret_cast<PACL>(bytes.data());
    EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(bytes.size()), ACL_REVISION));
    for (const AceSpec& ace : aces) {
      PSID sid = MakeSid(ace.sid);
      const BOOL added = ace.allow
                             ? AddAccessAllowedAceEx(acl, ACL_REVISION, ace.flags, ace.mask, sid)
                             : AddAccessDeniedAceEx(acl, ACL_REVISION, ace.flags, ace.mask, sid);
      EXPECT_TRUE(added) << ace.sid << ": " << GetLastError();
      FreeSid(sid);
    }
  }
  PACL get() { return acl; }

 private:
  std::vector<BYTE> bytes;
  PACL acl = nullptr;
};

// What the tool reads of a descriptor with this owner and DACL (null: a NULL DACL).
SecurityFacts Read(const char* owner, PACL dacl) {
  PSID sid = MakeSid(owner);
  SecurityFacts facts = DescribeSecurity(sid, dacl);
  FreeSid(sid);
  return facts;
}

// "SID: right, right", with "owner", "no DACL", "inherited" and the generic right first
// where they hold.
std::string Describe(const Writer& w) {
  std::string text = w.sid + ":";
  if (w.owner) text += " owner;";
  if (w.noDacl) text += " no DACL;";
  if (w.inherited) text += " inherited;";
  if (!w.generic.empty()) text += " " + w.generic + ";";
  for (std::size_t i = 0; i < w.rights.size(); ++i) text += (i ? ", " : " ") + w.rights[i];
  return text;
}

struct Case {
  const char* what;
  ObjectKind kind;
  FolderUse use;
  const char* owner;
  bool nullDacl;
  std::vector<AceSpec> aces;
  std::vector<std::string> mayChange;
};

TEST(Permissions, WhoMayChangeAnObject) {
  const ObjectKind folder = ObjectKind::Folder;
  const ObjectKind file = ObjectKind::File;
  const ObjectKind key = ObjectKind::Key;
  const FolderUse onTheWay = FolderUse::OnTheWay;
  const FolderUse searched = FolderUse::Searched;
  const FolderUse nextMissing = FolderUse::NextMissing;
  const Case cases[] = {
      {"a trusted chain: Program Files as Windows sets it up",
       folder,
       searched,
       kInstaller,
       false,
       {{true, 0, FILE_ALL_ACCESS, kInstaller},
        {true, kInheritOnly, GENERIC_ALL, kInstaller},
        {true, 0, kModify, kSystem},
        {true, kInheritOnly, GENERIC_ALL, kSystem},
        {true, 0, kModify, kAdmins},
        {true, 0, kReadExecute, kUsers},
        {true, kInheritOnly, GENERIC_READ | GENERIC_EXECUTE, kUsers},
        {true, kInheritOnly, GENERIC_ALL, kCreatorOwner}},
       {}},
      {"a folder Wine shows for mode o+w, searched",
       folder,
       searched,
       kAdminUser,
       false,
       {{true, 3, FILE_ALL_ACCESS, kSystem},
        {true, 3, FILE_ALL_ACCESS, kAdminUser},
        {true, 3, 0x1301FF, kEveryone}},
       {"S-1-1-0: add file, delete child, delete"}},
      {"the same folder above a missing one the server searches: a new folder counts",
       folder,
       nextMissing,
       kAdminUser,
       false,
       {{true, 3, FILE_ALL_ACCESS, kSystem}, {true, 3, 0x1301FF, kEveryone}},
       {"S-1-1-0: add subdirectory, delete child, delete"}},
      {"the same folder on the way down: a new child in it is loaded by nothing",
       folder,
       onTheWay,
       kAdminUser,
       false,
       {{true, 3, FILE_ALL_ACCESS, kSystem}, {true, 3, 0x1301FF, kEveryone}},
       {"S-1-1-0: delete child, delete"}},
      {"a stock C:\\ on the way: Authenticated Users may only add folders",
       folder,
       onTheWay,
       kSystem,
       false,
       {{true, 3, FILE_ALL_ACCESS, kAdmins},
        {true, 3, FILE_ALL_ACCESS, kSystem},
        {true, 3, kReadExecute, kUsers},
        {true, kInheritOnly, kModify, kAuthenticated},
        {true, 0, FILE_ADD_SUBDIRECTORY, kAuthenticated}},
       {}},
      {"the same rights on a searched folder: a new folder in it holds no file read",
       folder,
       searched,
       kSystem,
       false,
       {{true, kInheritOnly, kModify, kAuthenticated},
        {true, 0, FILE_ADD_SUBDIRECTORY, kAuthenticated}},
       {}},
      {"the same rights above a missing folder the server searches",
       folder,
       nextMissing,
       kSystem,
       false,
       {{true, kInheritOnly, kModify, kAuthenticated},
        {true, 0, FILE_ADD_SUBDIRECTORY, kAuthenticated}},
       {"S-1-5-11: add subdirectory"}},
      {"a deny for Everyone before an allow for Users: Users get nothing of it",
       file,
       onTheWay,
       kAdmins,
       false,
       {{false, 0, FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE, kEveryone},
        {true, 0, kModify, kUsers}},
       {}},
      {"the same deny after the allow: Users keep what came first",
       file,
       onTheWay,
       kAdmins,
       false,
       {{true, 0, kModify, kUsers},
        {false, 0, FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE, kEveryone}},
       {"S-1-5-32-545: write data, append, delete"}},
      {"a deny for Users does not hold back Everyone",
       file,
       onTheWay,
       kAdmins,
       false,
       {{false, 0, FILE_WRITE_DATA, kUsers}, {true, 0, FILE_WRITE_DATA, kEveryone}},
       {"S-1-1-0: write data"}},
      {"a deny of part of the rights leaves the rest",
       folder,
       searched | nextMissing,
       kAdmins,
       false,
       {{false, 0, FILE_ADD_FILE | DELETE, kInteractive}, {true, 0, kModify, kInteractive}},
       {"S-1-5-4: add subdirectory"}},  // M has no delete child
      {"inherit-only ACEs do not apply to the folder itself",
       folder,
       searched,
       kAdmins,
       false,
       {{true, kInheritOnly, FILE_ALL_ACCESS, kUsers},
        {true, kInheritOnly, GENERIC_ALL, kEveryone}},
       {}},
      {"what they give a file in it is inherited, and counts there",
       file,
       onTheWay,
       kAdmins,
       false,
       {{true, INHERITED_ACE, FILE_ALL_ACCESS, kUsers}},
       {"S-1-5-32-545: inherited; write data, append, delete, write DAC, write owner"}},
      {"generic write on a file",
       file,
       onTheWay,
       kAdmins,
       false,
       {{true, 0, GENERIC_WRITE, kAuthenticated}},
       {"S-1-5-11: generic write; write data, append"}},
      {"generic all on the installer's key, whose values are read",
       key,
       searched,
       kAdmins,
       false,
       {{true, 0, GENERIC_ALL, kUsers}},
       {"S-1-5-32-545: generic all; set value, delete, write DAC, write owner"}},
      {"generic all on a key above a missing one",
       key,
       nextMissing,
       kAdmins,
       false,
       {{true, 0, GENERIC_ALL, kUsers}},
       {"S-1-5-32-545: generic all; create subkey, write DAC, write owner"}},
      // The key below is deleted or renamed only with rights on it, not on this one.
      {"generic all on a key above an existing one reaches nothing",
       key,
       onTheWay,
       kPlainUser,
       false,
       {{true, 0, GENERIC_ALL, kUsers}},
       {}},
      {"nor does a NULL DACL there", key, onTheWay, kAdmins, true, {}, {}},
      {"generic read and execute on a key change nothing",
       key,
       searched,
       kAdmins,
       false,
       {{true, 0, GENERIC_READ | GENERIC_EXECUTE, kEveryone}, {true, 0, KEY_READ, kUsers}},
       {}},
      {"a generic deny before a specific allow",
       file,
       onTheWay,
       kAdmins,
       false,
       {{false, 0, GENERIC_WRITE, kEveryone}, {true, 0, FILE_WRITE_DATA, kEveryone}},
       {}},
      {"the installer's key, whose Users may set values and Interactive create subkeys",
       key,
       searched,
       kAdmins,
       false,
       {{true, 0, KEY_ALL_ACCESS, kAdmins},
        {true, 0, KEY_READ | KEY_SET_VALUE, kUsers},
        {true, 0, KEY_CREATE_SUB_KEY, kInteractive}},
       {"S-1-5-32-545: set value"}},
      {"the same on a key above the installer's, which exists: a new subkey is read by nothing",
       key,
       onTheWay,
       kAdmins,
       false,
       {{true, 0, KEY_ALL_ACCESS, kAdmins},
        {true, 0, KEY_READ | KEY_SET_VALUE, kUsers},
        {true, 0, KEY_CREATE_SUB_KEY, kInteractive}},
       {}},
      {"the same on a key above the installer's, which is missing: a subkey makes it",
       key,
       nextMissing,
       kAdmins,
       false,
       {{true, 0, KEY_ALL_ACCESS, kAdmins},
        {true, 0, KEY_READ | KEY_SET_VALUE, kUsers},
        {true, 0, KEY_CREATE_SUB_KEY, kInteractive}},
       {"S-1-5-4: create subkey"}},
      {"a NULL DACL lets everyone do everything",
       file,
       onTheWay,
       kAdmins,
       true,
       {},
       {"S-1-1-0: no DACL; write data, append, delete, write DAC, write owner"}},
      {"an empty DACL lets nobody but the owner", folder, searched, kAdmins, false, {}, {}},
      {"an owner who is no administrator may rewrite the DACL",
       file,
       onTheWay,
       kPlainUser,
       false,
       {{true, 0, FILE_ALL_ACCESS, kSystem}, {true, 0, kReadExecute, kUsers}},
       {"S-1-5-21-1-2-3-1001: owner; write DAC"}},
      {"unless OWNER RIGHTS takes that right away",
       file,
       onTheWay,
       kPlainUser,
       false,
       {{true, 0, kReadExecute, kOwnerRights}},
       {}},
      {"an owner's own grants add to it",
       file,
       onTheWay,
       kPlainUser,
       false,
       {{true, 0, FILE_WRITE_DATA, kPlainUser}, {true, 0, FILE_WRITE_DATA, kAuthenticated}},
       {"S-1-5-21-1-2-3-1001: owner; write data, write DAC", "S-1-5-11: write data"}},
      {"an owner who is no administrator and a NULL DACL",
       folder,
       onTheWay,
       kPlainUser,
       true,
       {},
       {"S-1-1-0: no DACL; delete child, delete, write DAC, write owner",
        "S-1-5-21-1-2-3-1001: owner; write DAC"}},
      {"Everyone owning an object with a NULL DACL is listed once",
       folder,
       onTheWay,
       "S-1-1-0",
       true,
       {},
       {"S-1-1-0: owner; no DACL; delete child, delete, write DAC, write owner"}},
      {"an account the caller knows to be an administrator's",
       file,
       onTheWay,
       kAdminUser,
       false,
       {{true, 0, FILE_ALL_ACCESS, kAdminUser}},
       {}},
      {"write DAC and write owner alone",
       folder,
       onTheWay,
       kAdmins,
       false,
       {{true, 0, READ_CONTROL | WRITE_DAC, kUsers}, {true, 0, WRITE_OWNER, kAuthenticated}},
       {"S-1-5-32-545: write DAC", "S-1-5-11: write owner"}},
      {"write attributes and extended attributes do not count",
       file,
       onTheWay,
       kAdmins,
       false,
       {{true, 0, FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | kReadExecute, kEveryone}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dacl dacl(c.aces);
    const SecurityFacts facts = Read(c.owner, c.nullDacl ? nullptr : dacl.get());
    EXPECT_EQ(facts.owner, c.owner);
    EXPECT_EQ(facts.hasDacl, !c.nullDacl);
    EXPECT_EQ(facts.aces.size(), c.nullDacl ? 0 : c.aces.size());
    std::vector<std::string> found;
    for (const Writer& w : WhoMayChange(facts, c.kind, c.use, {kAdminUser})) {
      found.push_back(Describe(w));
    }
    EXPECT_EQ(found, c.mayChange);
  }
}

TEST(Permissions, DescriptorIsReadAsItWasBuilt) {
  Dacl dacl({{false, OBJECT_INHERIT_ACE, FILE_WRITE_DATA, kEveryone},
             {true, kInheritOnly | INHERITED_ACE, GENERIC_ALL, kInstaller}});
  const SecurityFacts facts = Read(kPlainUser, dacl.get());
  ASSERT_EQ(facts.aces.size(), 2u);
  EXPECT_FALSE(facts.aces[0].allow);
  EXPECT_EQ(facts.aces[0].flags, OBJECT_INHERIT_ACE);
  EXPECT_EQ(facts.aces[0].mask, static_cast<std::uint32_t>(FILE_WRITE_DATA));
  EXPECT_EQ(facts.aces[0].sid, kEveryone);
  EXPECT_TRUE(facts.aces[1].allow);
  EXPECT_EQ(facts.aces[1].flags, kInheritOnly | INHERITED_ACE);
  EXPECT_EQ(facts.aces[1].mask, static_cast<std::uint32_t>(GENERIC_ALL));
  EXPECT_EQ(facts.aces[1].sid, kInstaller);
  EXPECT_EQ(SidText(nullptr), "");
}

// An object ACE (allowed, type 5) as its bytes: the mask, its flags, the GUIDs those
// flags say are there (object type 1, inherited object type 2), then the SID. Each
// GUID's bytes would read as a valid SID of their own, so a GUID skipped or not is seen.
void AppendObjectAce(std::vector<BYTE>& bytes, DWORD mask, DWORD objectFlags, const char* text) {
  PACL acl = reinterpret_cast<PACL>(bytes.data());
  PSID sid = MakeSid(text);
  const DWORD sidLength = GetLengthSid(sid);
  std::vector<BYTE> ace(sizeof(ACE_HEADER));
  const auto put = [&ace](const void* data, std::size_t size) {
    const BYTE* from = static_cast<const BYTE*>(data);
    ace.insert(ace.end(), from, from + size);
  };
  put(&mask, sizeof mask);
  put(&objectFlags, sizeof objectFlags);
  // S-1-5-32-545 (Users) as a GUID's bytes, then as many more bytes of padding.
  const BYTE guid[16] = {1, 1, 0, 0, 0, 0, 0, 5, 0x21, 0x02, 0, 0, 0, 0, 0, 0};
  if (objectFlags & 1) put(guid, sizeof guid);
  if (objectFlags & 2) put(guid, sizeof guid);
  put(sid, sidLength);
  FreeSid(sid);
  ACE_HEADER header = {5, 0, static_cast<WORD>(ace.size())};
  std::memcpy(ace.data(), &header, sizeof header);
  // After the ACEs already there.
  std::size_t end = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    end += reinterpret_cast<const ACE_HEADER*>(bytes.data() + end)->AceSize;
  }
  ASSERT_LE(end + ace.size(), bytes.size());
  std::memcpy(bytes.data() + end, ace.data(), ace.size());
  acl->AclRevision = ACL_REVISION_DS;
  ++acl->AceCount;
}

TEST(Permissions, ObjectAcesAreReadPastTheirGuids) {
  struct ObjectCase {
    DWORD objectFlags;
    const char* sid;
  };
  const ObjectCase cases[] = {
      {0, kEveryone}, {1, kPlainUser}, {2, kAuthenticated}, {3, kInteractive}};
  std::vector<BYTE> bytes(1024);
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(bytes.data()), static_cast<DWORD>(bytes.size()),
                            ACL_REVISION_DS));
  for (const ObjectCase& c : cases) AppendObjectAce(bytes, FILE_WRITE_DATA, c.objectFlags, c.sid);
  const SecurityFacts facts = Read(kAdmins, reinterpret_cast<PACL>(bytes.data()));
  ASSERT_EQ(facts.aces.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].objectFlags);
    EXPECT_TRUE(facts.aces[i].allow);
    EXPECT_EQ(facts.aces[i].mask, static_cast<std::uint32_t>(FILE_WRITE_DATA));
    EXPECT_EQ(facts.aces[i].sid, cases[i].sid);
  }
}

TEST(Permissions, FixesAsCommandLines) {
  Writer everyone;
  everyone.sid = kEveryone;
  everyone.rights = {"add file"};
  EXPECT_EQ(PermissionFix("C:\\X\\vhssl", ObjectKind::Folder, everyone, "Everyone"),
            "icacls \"C:\\X\\vhssl\" /remove:g *S-1-1-0");
  everyone.inherited = true;
  EXPECT_EQ(PermissionFix("C:\\X\\vhssl", ObjectKind::Folder, everyone, "Everyone"),
            "icacls \"C:\\X\\vhssl\" /inheritance:d && icacls \"C:\\X\\vhssl\" /remove:g *S-1-1-0");
  Writer owner;
  owner.sid = kPlainUser;
  owner.owner = true;
  owner.rights = {"write DAC"};
  EXPECT_EQ(PermissionFix("C:\\X\\v.dll", ObjectKind::File, owner, "HOST\\ann"),
            "icacls \"C:\\X\\v.dll\" /setowner *S-1-5-32-544");
  owner.rights = {"write data", "write DAC"};
  EXPECT_EQ(PermissionFix("C:\\X\\v.dll", ObjectKind::File, owner, "HOST\\ann"),
            "icacls \"C:\\X\\v.dll\" /setowner *S-1-5-32-544 && icacls \"C:\\X\\v.dll\" "
            "/remove:g *S-1-5-21-1-2-3-1001");
  Writer none;
  none.sid = kEveryone;
  none.noDacl = true;
  none.rights = {"delete"};
  EXPECT_EQ(PermissionFix("C:\\X", ObjectKind::Folder, none, "Everyone"),
            "icacls \"C:\\X\" /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "
            "*S-1-5-32-545:(OI)(CI)RX");
  Writer users;
  users.sid = kUsers;
  users.rights = {"set value"};
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Varnholt";
  EXPECT_EQ(PermissionFix(key, ObjectKind::Key, users, "Users"),
            "in regedit, at " + key +
                ": Edit, Permissions..., remove Users (or clear its Full Control and, under "
                "Advanced, its Set Value and Create Subkey)");
}

}  // namespace
