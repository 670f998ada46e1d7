// 8-bit text in a named encoding to UTF-16, through the system's conversion.
#pragma once

#include <cstddef>

#include "kiv/osdep/CodePage.h"

namespace vh::kiv::osdep {

// The number of UTF-16 units [first, last) converts to. InvalidLocale for an unknown
// encoding (even for an empty range), WinError when the system refuses.
std::size_t AnsiToWide(const char* first, const char* last, const char* encoding);

// Converts into [out, outEnd); on return outEnd is just after the units written, and
// the result is their number. Too little room is the system's refusal: WinError.
std::size_t AnsiToWide(const char* first, const char* last, const char* encoding, char16_t* out,
                       char16_t*& outEnd);

// The same, from the text of a code page named by its number (kAnsiCodePage, kUtf8,
// any page the system has). Every form counts in int: a range longer than INT_MAX
// raises OutOfRange before the system is asked.
std::size_t AnsiToWide(const char* first, const char* last, CodePage codePage);
std::size_t AnsiToWide(const char* first, const char* last, CodePage codePage, char16_t* out,
                       char16_t*& outEnd);

}  // namespace vh::kiv::osdep
