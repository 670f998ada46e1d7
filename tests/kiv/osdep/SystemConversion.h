// What the system's own conversion calls answer, asked directly, so the tests
// compare against the platform rather than against guesses.
#pragma once

#include <windows.h>

#include <string>

namespace vhtest {

// MultiByteToWideChar: measure, then convert into exactly that room.
inline std::u16string SystemToWide(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int n =
      ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n == 0) return u"<MultiByteToWideChar failed>";
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  const int written =
      ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                            reinterpret_cast<WCHAR*>(&out[0]), n);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// WideCharToMultiByte without a default character; `usedDefault` tells whether the
// system had to replace anything.
inline std::string SystemToAnsi(UINT codePage, const std::u16string& units,
                                bool* usedDefault = nullptr, DWORD flags = 0) {
  if (units.empty()) return {};
  const auto* wide = reinterpret_cast<const WCHAR*>(units.data());
  const int length = static_cast<int>(units.size());
  const int n = ::WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, nullptr, nullptr);
  if (n == 0) return "<WideCharToMultiByte failed>";
  std::string out(static_cast<std::size_t>(n), '\0');
  BOOL replaced = FALSE;
  // UTF-8 has no default character and refuses the flag.
  const bool canAsk = codePage != CP_UTF8;
  const int written = ::WideCharToMultiByte(codePage, flags, wide, length, &out[0], n, nullptr,
                                            canAsk && usedDefault ? &replaced : nullptr);
  out.resize(static_cast<std::size_t>(written));
  if (usedDefault != nullptr) *usedDefault = replaced != FALSE;
  return out;
}

// The flags that stop best fit in `codePage` (0 in UTF-8, which takes none).
inline DWORD NoBestFit(UINT codePage) {
  const UINT page = codePage == CP_ACP ? ::GetACP() : codePage;
  return page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
}

}  // namespace vhtest
