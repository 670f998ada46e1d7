// Whole texts between UTF-16 and the 8-bit text of a code page, for callers that hold
// std::string and std::u16string (a report in UTF-8, a server's files in the ANSI
// code page). One conversion with String, WString and AnsiToWide/WideToAnsi: the
// same calls, the same refusal of best fit, the same guard on lengths beyond INT_MAX
// (OutOfRange before the system is asked). The system's refusal raises WinError; the
// empty text converts to the empty text without a call.
#pragma once

#include <string>
#include <string_view>

#include "kiv/osdep/CodePage.h"

namespace vh::kiv::osdep {

std::u16string ToUtf16(std::string_view bytes, CodePage codePage);
std::string FromUtf16(std::u16string_view units, CodePage codePage);

}  // namespace vh::kiv::osdep
