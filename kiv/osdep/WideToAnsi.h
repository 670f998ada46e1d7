// UTF-16 text to 8-bit text in a named encoding, through the system's conversion.
// Characters the target cannot represent get the system's default replacement ("?"),
// never a look-alike: Windows' best fit would turn "\u0141" into "L" and a fullwidth
// solidus into "/", so that a name would lead to another file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "kiv/osdep/CodePage.h"

namespace vh::kiv::osdep {

// The flags that keep WideCharToMultiByte from best fit in `codePage` (0: the ANSI code
// page, read now): WC_NO_BEST_FIT_CHARS, or 0 for the pages that refuse every flag but
// WC_ERR_INVALID_CHARS with ERROR_INVALID_FLAGS (UTF-8, UTF-7, GB18030, the ISO-2022
// pages, HZ, ISCII, Symbol). UTF-8 has no best fit; for the others, a caller that must
// know tells a changed text by its round trip.
DWORD NoBestFitFlags(std::uint32_t codePage);

// The number of bytes [first, last) converts to. InvalidLocale for an unknown
// encoding (even for an empty range), WinError when the system refuses.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding);

// Converts into [out, outEnd); on return outEnd is just after the bytes written, and
// the result is their number. Too little room is the system's refusal: WinError.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding, char* out,
                       char*& outEnd);

// The same, into the text of a code page named by its number (kAnsiCodePage, kUtf8,
// any page the system has). Every form counts in int: a range longer than INT_MAX
// raises OutOfRange before the system is asked.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, CodePage codePage);
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, CodePage codePage, char* out,
                       char*& outEnd);

}  // namespace vh::kiv::osdep
