// The check tool's judgement of who may change an object, on arbitrary owners and
// DACLs: the input chooses the object's kind and use, the owner, a NULL DACL or the
// ACEs (allow or deny, flags, mask, and a SID from the well-known ones, two accounts
// and Everyone's look-alikes), and the further administrators. Checked: nobody trusted
// is named, nobody twice, each one named holds what it is named for, and a deny of
// everything first takes every right from the ACEs away from its SID.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/vhsslcheck/audit/Permissions.h"

namespace {

using vh::vhsslcheck::Ace;
using vh::vhsslcheck::FolderUse;
using vh::vhsslcheck::ObjectKind;
using vh::vhsslcheck::SecurityFacts;
using vh::vhsslcheck::Writer;

const char* const kSids[] = {"S-1-1-0",
                             "S-1-3-0",
                             "S-1-3-4",
                             "S-1-5-4",
                             "S-1-5-11",
                             "S-1-5-18",
                             "S-1-5-32-544",
                             "S-1-5-32-545",
                             "S-1-5-32-547",
                             "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                             "S-1-5-21-1-2-3-1001",
                             "S-1-5-21-1-2-3-500",
                             "S-1-1-00",
                             "s-1-1-0",
                             "S-1-5-32-5440",
                             ""};
constexpr std::size_t kSidCount = sizeof kSids / sizeof kSids[0];

std::string Sid(std::uint8_t choice) { return kSids[choice % kSidCount]; }

std::uint32_t Mask(vhfuzz::Input& in) {
  std::uint32_t mask = 0;
  for (int i = 0; i < 4; ++i) mask |= std::uint32_t{in.byte()} << (8 * i);
  return mask;
}

std::vector<Writer> Judge(const SecurityFacts& facts, ObjectKind kind, FolderUse use,
                          const std::vector<std::string>& trusted) {
  return vh::vhsslcheck::WhoMayChange(facts, kind, use, trusted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vhfuzz::Input in(data, size);
  const ObjectKind kind = static_cast<ObjectKind>(in.byte() % 3);
  // On the way, searched, above a missing link, or both.
  const FolderUse use = static_cast<FolderUse>(in.byte() % 4);
  SecurityFacts facts;
  facts.owner = Sid(in.byte());
  facts.hasDacl = in.byte() % 8 != 0;
  std::vector<std::string> trusted;
  // Accounts the tool knows to be administrators: its own, never a group.
  for (std::uint8_t n = in.byte() % 3; n > 0; --n) {
    trusted.push_back(in.byte() % 2 ? "S-1-5-21-1-2-3-500" : "S-1-5-21-1-2-3-1001");
  }
  while (!in.empty() && facts.aces.size() < 64) {
    Ace ace;
    const std::uint8_t head = in.byte();
    ace.allow = (head & 1) == 0;
    ace.sid = Sid(head >> 1);
    ace.flags = in.byte();
    ace.mask = Mask(in);
    facts.aces.push_back(ace);
  }

  const std::vector<Writer> writers = Judge(facts, kind, use, trusted);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    const Writer& w = writers[i];
    VH_FUZZ_CHECK(!vh::vhsslcheck::IsTrustedPrincipal(w.sid));
    VH_FUZZ_CHECK(std::find(trusted.begin(), trusted.end(), w.sid) == trusted.end());
    VH_FUZZ_CHECK(!w.owner || w.sid == facts.owner);
    VH_FUZZ_CHECK(!w.noDacl || !facts.hasDacl);
    VH_FUZZ_CHECK(w.owner || w.noDacl || !w.rights.empty() || !w.generic.empty());
    for (std::size_t j = i + 1; j < writers.size(); ++j) {
      VH_FUZZ_CHECK(writers[j].sid != w.sid);
    }
    VH_FUZZ_CHECK(
        !vh::vhsslcheck::PermissionFix("C:\\x y\\z", kind, w, vh::vhsslcheck::WellKnownName(w.sid))
             .empty());
  }

  if (facts.hasDacl) {
    // Every right denied first to each SID named for its ACEs: the system's access check
    // stops at that deny, so only its ownership can name it still.
    for (const Writer& w : writers) {
      SecurityFacts denied = facts;
      denied.aces.insert(denied.aces.begin(), Ace{false, 0, 0xffffffffu, w.sid});
      for (const Writer& again : Judge(denied, kind, use, trusted)) {
        if (again.sid == w.sid) VH_FUZZ_CHECK(again.owner);
      }
    }
  }
  return 0;
}
