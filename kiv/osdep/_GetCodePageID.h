// Encoding names to Windows code pages. The names are exact and case-sensitive.
#pragma once

#include <cstdint>
#include <cstring>

#include "kiv/Exception.h"

namespace vh::kiv::osdep {

// "" is the system's ANSI code page (0); "US-ASCII" 20127; "cp932" 932. Any other
// name raises InvalidLocale.
inline std::uint32_t GetCodePageID(const char* encoding) {
  if (encoding[0] == 0) return 0;
  if (std::strcmp(encoding, "US-ASCII") == 0) return 20127;
  if (std::strcmp(encoding, "cp932") == 0) return 932;
  throw WithLocation(exception::InvalidLocale(), __FILE__, __LINE__);
}

}  // namespace vh::kiv::osdep
