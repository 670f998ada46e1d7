// The check's findings as a person reads them: one line a step, marked "ok" or "FAIL",
// its details below. It renders the findings' verdicts and steps; it judges nothing.
#pragma once

#include <string>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

std::string RenderText(const Findings& findings);

}  // namespace vh::vhsslcheck
