#include "kiv/osdep/WideToAnsi.h"

#include <windows.h>

#include "kiv/osdep/ConversionLength.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/_GetCodePageID.h"

namespace vh::kiv::osdep {

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding) {
  const UINT codePage = GetCodePageID(encoding);
  if (first == last) return 0;
  const int inLength = detail::ConversionLength(last - first);
  const int n = ::WideCharToMultiByte(codePage, 0, reinterpret_cast<const WCHAR*>(first), inLength,
                                      nullptr, 0, nullptr, nullptr);
  if (n == 0) throw WithLocation(WinError(), __FILE__, __LINE__);
  return static_cast<std::size_t>(n);
}

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding, char* out,
                       char*& outEnd) {
  const UINT codePage = GetCodePageID(encoding);
  if (first == last) {
    outEnd = out;
    return 0;
  }
  const int inLength = detail::ConversionLength(last - first);
  const int room = detail::ConversionLength(outEnd - out);
  // A room of 0 would ask the system to measure and write nothing: no room is too little room.
  if (room == 0) throw WithLocation(WinError(ERROR_INSUFFICIENT_BUFFER), __FILE__, __LINE__);
  const int n = ::WideCharToMultiByte(codePage, 0, reinterpret_cast<const WCHAR*>(first), inLength,
                                      out, room, nullptr, nullptr);
  if (n == 0) throw WithLocation(WinError(), __FILE__, __LINE__);
  outEnd = out + n;
  return static_cast<std::size_t>(n);
}

}  // namespace vh::kiv::osdep
