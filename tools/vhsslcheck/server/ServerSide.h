// The server on this system: its files, its configuration as it reads it, the module
// it loads and the runtime it runs on, into the findings' server part.
#pragma once

#include <string>

#include "tools/vhsslcheck/CheckOptions.h"
#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

void CheckServer(Findings& findings, const std::wstring& serverDir, const Options& options);

}  // namespace vh::vhsslcheck
