#include "kiv/osdep/WideToAnsi.h"

#include <windows.h>

#include "kiv/osdep/ConversionLength.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/_GetCodePageID.h"

namespace vh::kiv::osdep {

DWORD NoBestFitFlags(std::uint32_t codePage) {
  if (codePage == CP_ACP) codePage = ::GetACP();
  switch (codePage) {
    case 42:     // Symbol
    case 50220:  // the ISO-2022 pages
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:  // HZ-GB2312
    case 54936:  // GB18030
    case 65000:  // UTF-7
    case 65001:  // UTF-8
      return 0;
    default:
      // ISCII
      return codePage >= 57002 && codePage <= 57011 ? 0 : WC_NO_BEST_FIT_CHARS;
  }
}

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding) {
  return WideToAnsi(first, last, CodePage{GetCodePageID(encoding)});
}

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* encoding, char* out,
                       char*& outEnd) {
  return WideToAnsi(first, last, CodePage{GetCodePageID(encoding)}, out, outEnd);
}

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, CodePage page) {
  const UINT codePage = static_cast<UINT>(page);
  if (first == last) return 0;
  const int inLength = detail::ConversionLength(last - first);
  const int n = ::WideCharToMultiByte(codePage, NoBestFitFlags(codePage),
                                      reinterpret_cast<const WCHAR*>(first), inLength, nullptr, 0,
                                      nullptr, nullptr);
  if (n == 0) throw WithLocation(WinError(), __FILE__, __LINE__);
  return static_cast<std::size_t>(n);
}

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, CodePage page, char* out,
                       char*& outEnd) {
  const UINT codePage = static_cast<UINT>(page);
  if (first == last) {
    outEnd = out;
    return 0;
  }
  const int inLength = detail::ConversionLength(last - first);
  const int room = detail::ConversionLength(outEnd - out);
  // A room of 0 would ask the system to measure and write nothing: no room is too little room.
  if (room == 0) throw WithLocation(WinError(ERROR_INSUFFICIENT_BUFFER), __FILE__, __LINE__);
  const int n = ::WideCharToMultiByte(codePage, NoBestFitFlags(codePage),
                                      reinterpret_cast<const WCHAR*>(first), inLength, out, room,
                                      nullptr, nullptr);
  if (n == 0) throw WithLocation(WinError(), __FILE__, __LINE__);
  outEnd = out + n;
  return static_cast<std::size_t>(n);
}

}  // namespace vh::kiv::osdep
