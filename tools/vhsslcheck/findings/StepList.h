// The report's steps, in order, from the facts and verdicts: Judge's last part. Each
// step's sentence is whole here; the renderers lay it out.
#pragma once

#include <vector>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

std::vector<Step> BuildSteps(const Findings& findings);

}  // namespace vh::vhsslcheck
