// An object's owner and DACL as the system gives them, in the plain form that
// Permissions.h judges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/vhsslcheck/audit/Permissions.h"

namespace vh::vhsslcheck {

struct SecurityRead {
  std::optional<SecurityFacts> facts;  // none when the system refused
  std::uint32_t error = 0;             // its error then
};

// The owner and DACL of the file or folder `path` (GetNamedSecurityInfoW).
SecurityRead ReadFileSecurity(const std::u16string& path);

// A descriptor's owner SID and DACL (a PSID and a PACL; a null DACL is a NULL DACL).
// Allowed and denied ACEs are kept, with their object and callback forms counted as
// such; any other ACE grants nothing and is left out.
SecurityFacts DescribeSecurity(const void* owner, const void* dacl);

// "S-1-5-32-544"
std::string SidText(const void* sid);

}  // namespace vh::vhsslcheck
