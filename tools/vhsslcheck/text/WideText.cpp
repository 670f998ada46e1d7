#include "tools/vhsslcheck/text/WideText.h"

namespace vh::vhsslcheck {

std::vector<std::uint32_t> CodePoints(const std::wstring& text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit =
        static_cast<std::uint32_t>(text[i]) & (sizeof(wchar_t) == 2 ? 0xffff : 0xffffffff);
    if (sizeof(wchar_t) == 2 && unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]) & 0xffff;
      if (low >= 0xdc00 && low <= 0xdfff) {
        points.push_back(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
        ++i;
        continue;
      }
    }
    points.push_back(unit);
  }
  return points;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (const std::uint32_t code : CodePoints(text)) {
    AppendUtf8(out, (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff ? 0xfffd : code);
  }
  return out;
}

}  // namespace vh::vhsslcheck
