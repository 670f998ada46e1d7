// The roles of one link of the load chain as it is met again on the way: a bare folder
// on the way gives way to what the folder is, a specific role is added only when the
// use widens, and the words the report prints for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vhsslcheck/findings/ChainRole.h"

namespace {

using vh::vhsslcheck::AddRole;
using vh::vhsslcheck::ChainRole;
using vh::vhsslcheck::ObjectRole;
using vh::vhsslcheck::RoleText;

struct Met {
  ObjectRole role;
  bool widened;
};

struct Case {
  const char* name;
  ObjectRole first;
  std::vector<Met> then;
  const char* text;
};

TEST(ChainRole, MetAgain) {
  const ObjectRole onTheWay{ChainRole::FolderOnTheWay};
  const ObjectRole root{ChainRole::DriveRoot};
  const ObjectRole beforeDep{ChainRole::SearchedBeforeDependency, "dep.dll"};
  ObjectRole missingLibrary{ChainRole::LibraryMissing};
  missingLibrary.missing = "C:\\V\\vhssl";
  ObjectRole missingBefore = beforeDep;
  missingBefore.missing = "C:\\S\\bin";
  const Case cases[] = {
      {"alone", {ChainRole::ServerFolder}, {}, "the server's folder"},
      {"generic gives way, widened or not",
       onTheWay,
       {{{ChainRole::VhsslFolder}, false}},
       "the vhssl folder, searched first"},
      {"a generic role is never added", root, {{onTheWay, true}}, "drive root"},
      {"generic, generic, then specific",
       onTheWay,
       {{root, true}, {{ChainRole::Library}, false}},
       "the library"},
      {"specific kept when the use does not widen",
       {ChainRole::ServerFolder},
       {{{ChainRole::ModuleFolder}, false}, {onTheWay, true}},
       "the server's folder"},
      {"specific added when the use widens, in order",
       onTheWay,
       {{{ChainRole::ServerWorkingDirectory}, false},
        {{ChainRole::ModuleSearched}, true},
        {beforeDep, true}},
       "the server's working directory; searched for the module; searched before dep.dll"},
      {"the nearest folder there, for a missing one",
       onTheWay,
       {{missingLibrary, true}},
       "on the way to C:\\V\\vhssl, not there (the library, which is not there)"},
      {"a named dependency inside the missing folder's words",
       {ChainRole::ServerFolder},
       {{missingBefore, true}},
       "the server's folder; on the way to C:\\S\\bin, not there (searched before dep.dll)"},
      {"a dependency's folder by its name",
       onTheWay,
       {{{ChainRole::DependencyFolder, "z.dll"}, false}},
       "where z.dll lies"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ObjectRole> roles = {c.first};
    for (const Met& met : c.then) AddRole(roles, met.role, met.widened);
    EXPECT_EQ(RoleText(roles), c.text);
  }
}

}  // namespace
