#include "tools/vhsslcheck/cli/ConsoleOutput.h"

#include <algorithm>
#include <climits>

namespace vh::vhsslcheck {

namespace {

std::u16string Utf16(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::u16string();
  const int length = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, reinterpret_cast<WCHAR*>(&wide[0]), n);
  }
  return wide;
}

}  // namespace

bool WriteReport(HANDLE out, const std::string& utf8) {
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode) != 0) {
    const std::u16string wide = Utf16(utf8);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD wrote = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1u << 14));
      if (!::WriteConsoleW(out, wide.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
        return false;
      }
      done += wrote;
    }
    return true;
  }
  std::size_t done = 0;
  while (done < utf8.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - done, 1u << 16));
    if (!::WriteFile(out, utf8.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

}  // namespace vh::vhsslcheck
