// Text helpers for comparisons and failure messages: the foundation's strings as the
// standard library's, UTF-16 text made printable, and the ASCII and ANSI code page
// conversions the tests use to build paths and values of this build's wide character
// type.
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

// For failure messages: ASCII as is, every other unit as \uXXXX.
inline std::string Printable(const std::u16string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
    }
  }
  return out;
}

// ASCII text unit by unit.
inline WText Widen(const std::string& ascii) { return WText(ascii.begin(), ascii.end()); }

// Through a code page with the system's own conversion (the stand-in's natively);
// empty when the system refuses.
// `flags` as WideCharToMultiByte takes them (0: with the system's best fit).
inline std::string ToCodePage(UINT codePage, const WText& text, DWORD flags = 0) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), &narrow[0], n,
                        nullptr, nullptr);
  return narrow;
}
// Without best fit, as the module converts: the default character for what the page
// lacks (UTF-8 takes no such flag, and has no best fit).
inline std::string ToCodePageExactly(UINT codePage, const WText& text) {
  return ToCodePage(codePage, text, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS);
}
inline WText FromCodePage(UINT codePage, const std::string& text) {
  if (text.empty()) return WText();
  const int n =
      ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  WText wide(static_cast<std::size_t>(n), WCHAR(0));
  ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}
// Through the ANSI code page, both ways.
inline std::string ToAnsi(const WText& text) { return ToCodePage(CP_ACP, text); }
inline WText FromAnsi(const std::string& text) { return FromCodePage(CP_ACP, text); }
// In UTF-8, as the check tool writes its text and JSON.
inline std::string ToUtf8(const WText& text) { return ToCodePage(CP_UTF8, text); }

}  // namespace vhtest
