#include "kiv/osdep/AnsiToWide.h"

#include <windows.h>

#include "kiv/osdep/ConversionLength.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/_GetCodePageID.h"

namespace vh::kiv::osdep {

std::size_t AnsiToWide(const char* first, const char* last, const char* encoding) {
  return AnsiToWide(first, last, CodePage{GetCodePageID(encoding)});
}

std::size_t AnsiToWide(const char* first, const char* last, const char* encoding, char16_t* out,
                       char16_t*& outEnd) {
  return AnsiToWide(first, last, CodePage{GetCodePageID(encoding)}, out, outEnd);
}

std::size_t AnsiToWide(const char* first, const char* last, CodePage page) {
  const UINT codePage = static_cast<UINT>(page);
  if (first == last) return 0;
  const int inLength = detail::ConversionLength(last - first);
  const int n = ::MultiByteToWideChar(codePage, 0, first, inLength, nullptr, 0);
  if (n == 0) throw WithLocation(WinError(), __FILE__, __LINE__);
  return static_cast<std::size_t>(n);
}

std::size_t AnsiToWide(const char* first, const char* last, CodePage page, char16_t* out,
                       char16_t*& outEnd) {
  const UINT codePage = static_cast<UINT>(page);
  if (first == last) {
    outEnd = out;
    return 0;
  }
  const int inLength = detail::ConversionLength(last - first);
  const int room = detail::ConversionLength(outEnd - out);
  // A room of 0 would ask the system to measure and write nothing: no room is too little room.
  if (room == 0) throw WithLocation(WinError(ERROR_INSUFFICIENT_BUFFER), __FILE__, __LINE__);
  const int n =
      ::MultiByteToWideChar(codePage, 0, first, inLength, reinterpret_cast<WCHAR*>(out), room);
  if (n == 0) throw WithLocation(WinError(), __FILE__, __LINE__);
  outEnd = out + n;
  return static_cast<std::size_t>(n);
}

}  // namespace vh::kiv::osdep
