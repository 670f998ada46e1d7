// Text helpers for the osdep tests: compare and print WStrings as std::u16string.
#pragma once

#include <ostream>
#include <string>

#include "kiv/String.h"

namespace osdeptest {

inline std::u16string Units(const vh::kiv::WString& text) {
  return std::u16string(text.data(), text.length());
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

}  // namespace osdeptest
