// What the system's own conversion and message calls answer, asked directly, so the
// tests compare against the platform rather than against guesses.
#pragma once

#include <windows.h>

#include <string>

#include "kiv/String.h"

namespace vhtest {

inline std::u16string Units(const vh::kiv::WString& s) { return {s.data(), s.length()}; }
inline std::string Bytes(const vh::kiv::String& s) { return {s.data(), s.length()}; }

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
                                bool* usedDefault = nullptr) {
  if (units.empty()) return {};
  const auto* wide = reinterpret_cast<const WCHAR*>(units.data());
  const int length = static_cast<int>(units.size());
  const int n = ::WideCharToMultiByte(codePage, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n == 0) return "<WideCharToMultiByte failed>";
  std::string out(static_cast<std::size_t>(n), '\0');
  BOOL replaced = FALSE;
  // UTF-8 has no default character and refuses the flag.
  const bool canAsk = codePage != CP_UTF8;
  const int written = ::WideCharToMultiByte(codePage, 0, wide, length, &out[0], n, nullptr,
                                            canAsk && usedDefault ? &replaced : nullptr);
  out.resize(static_cast<std::size_t>(written));
  if (usedDefault != nullptr) *usedDefault = replaced != FALSE;
  return out;
}

// The system's text for an error number as a WinError carries it: the first line,
// less the character before the line break. Empty when the system has no text.
inline std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::string all(text, length);
  ::LocalFree(text);
  const std::size_t cr = all.find('\r');
  if (cr == std::string::npos) return all;
  return all.substr(0, cr == 0 ? 0 : cr - 1);
}

}  // namespace vhtest
