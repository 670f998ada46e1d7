// The module's steps shown one by one: each as the module's own start-up path takes
// it on this system, into the findings.
#pragma once

#include <string>

#include "tools/vhsslcheck/CheckOptions.h"
#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

// `serverDir`: the folder the server's load searches as its program's.
void CheckModuleSteps(Findings& findings, const std::wstring& serverDir, const Options& options);

}  // namespace vh::vhsslcheck
