// Who may change the chain of files and keys that decides what the server loads.
#pragma once

#include <string>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

void AuditChain(Findings& findings, const std::wstring& serverDir);

}  // namespace vh::vhsslcheck
