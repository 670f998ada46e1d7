// Text helpers for the osdep tests: print UTF-16 text in failure messages.
#pragma once

#include <ostream>
#include <string>

namespace osdeptest {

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
