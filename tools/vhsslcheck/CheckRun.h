// Runs the module's own lookup on this machine, step by step, and records what each
// step found: the server's side, the module's steps, the signatures and who may change
// the chain, then the verdicts.
#pragma once

#include <string>

#include "tools/vhsslcheck/CheckOptions.h"
#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

Findings RunCheck(const Options& options);

// The server's directory the check uses: --server-dir, else this tool's own.
std::wstring ServerDirectory(const Options& options);

}  // namespace vh::vhsslcheck
