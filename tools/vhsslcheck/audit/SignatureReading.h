// A library's Authenticode signature as the system reads it (SignatureVerdict.h judges
// what was read).
#pragma once

#include <string>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

// `label`: "mod_vhssl.dll" or "vhsslinit.dll".
void CheckSignature(Findings& findings, const std::wstring& path, const char* label);

}  // namespace vh::vhsslcheck
