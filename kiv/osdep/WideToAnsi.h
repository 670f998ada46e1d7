// UTF-16 text to 8-bit text in a named encoding, through the system's conversion.
// Characters the target cannot represent get the system's default replacement.
#pragma once

#include <cstddef>

namespace vh::kiv::osdep {

// The number of bytes [first, last) converts to. InvalidLocale for an unknown
// encoding (even for an empty range), WinError when the system refuses.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding);

// Converts into [out, outEnd); on return outEnd is just after the bytes written, and
// the result is their number. Too little room is the system's refusal: WinError.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding, char* out,
                       char*& outEnd);

}  // namespace vh::kiv::osdep
