// Text helpers for comparisons and failure messages: the foundation's strings as the
// standard library's, and the ASCII and ANSI code page conversions the tests use to
// build paths and values of this build's wide character type.
#pragma once

#include <windows.h>

#include <string>

#include "kiv/String.h"

namespace vhtest {

// This build's wide text: UTF-16 units as WCHAR (wchar_t on Windows, char16_t in the
// stand-in).
using WText = std::basic_string<WCHAR>;

inline std::string Text(const vh::kiv::String& s) { return std::string(s.data(), s.length()); }
inline std::u16string Text(const vh::kiv::WString& s) {
  return std::u16string(s.data(), s.length());
}

// ASCII text unit by unit.
inline WText Widen(const std::string& ascii) { return WText(ascii.begin(), ascii.end()); }

// Through the ANSI code page with the system's own conversion (the stand-in's
// natively); empty when the system refuses.
inline std::string ToAnsi(const WText& text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n,
                        nullptr, nullptr);
  return narrow;
}
inline WText FromAnsi(const std::string& text) {
  if (text.empty()) return WText();
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  WText wide(static_cast<std::size_t>(n), WCHAR(0));
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

}  // namespace vhtest
