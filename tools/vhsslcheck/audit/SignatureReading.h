// A library's Authenticode signature as the system reads it (SignatureVerdict.h judges
// what was read).
#pragma once

#include <string>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

// The signature of `path`, which is the module's or the library's (`role`).
void CheckSignature(Findings& findings, const std::wstring& path, SignedFile role);

}  // namespace vh::vhsslcheck
