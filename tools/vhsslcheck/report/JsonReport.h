// The check's findings as one JSON object for scripts (docs/vhsslcheck-json.md). It
// renders the findings' verdicts and steps; it judges nothing.
#pragma once

#include <string>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

// The JSON's schema: a field keeps its meaning within a version (see
// docs/vhsslcheck-json.md).
inline constexpr int kSchemaVersion = 1;

std::string RenderJson(const Findings& findings);

}  // namespace vh::vhsslcheck
