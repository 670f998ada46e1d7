#include "kiv/osdep/OSException.h"

#include <windows.h>

#include "kiv/osdep/UniqueHandle.h"

namespace vh::kiv::osdep {

OSException::OSException() : message("Unknown error"), number(0) {}

OSException::OSException(const String& message, std::int32_t number)
    : message(message), number(number) {}

const char* OSException::what() const noexcept { return message.data(); }
std::int32_t OSException::getErrorCode() const noexcept { return 42; }
std::int32_t OSException::getOSError() const noexcept { return number; }

// The last error is read before anything else runs, so that building the message
// cannot disturb it.
WinError::WinError() : WinError(FetchText{}, static_cast<std::int32_t>(::GetLastError())) {}

WinError::WinError(std::int32_t number) : WinError(FetchText{}, number) {}

WinError::WinError(const String& message, std::int32_t number) : OSException(message, number) {}

namespace {

// Where the last character of text[0, end) starts, end > 0: in the ANSI code page a
// character may take two bytes (932, 936, 949, 950) or up to four (UTF-8), and half of
// one would leave a lead byte that swallows whatever follows the text.
std::size_t LastCharacterStart(const char* text, std::size_t end) {
  const UINT page = ::GetACP();
  if (page == CP_UTF8) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
  }
  std::size_t start = 0;
  for (std::size_t at = 0; at < end;) {
    start = at;
    at += ::IsDBCSLeadByteEx(page, static_cast<BYTE>(text[at])) && at + 1 < end ? 2 : 1;
  }
  return start;
}

}  // namespace

WinError::WinError(FetchText, std::int32_t errorNumber) {
  number = errorNumber;
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, static_cast<DWORD>(errorNumber), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  const UniqueLocal owned(text);
  if (length == 0 || text == nullptr) return;
  // Keep the first line less its last character (a system text's closing full stop,
  // which is two bytes in Japanese).
  std::size_t kept = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      kept = i == 0 ? 0 : LastCharacterStart(text, i);
      break;
    }
  }
  message.assign(text, kept);
}

std::int32_t WinError::getErrorCode() const noexcept { return PortableCodeForWin32Error(number); }

std::int32_t PortableCodeForWin32Error(std::int32_t number) noexcept {
  switch (number) {
    case 0:
      return 0;
    case 2:
    case 3:
    case 15:
      return 7;
    case 4:
      return 11;
    case 5:
      return static_cast<std::int32_t>(0x80070005u);
    case 6:
    case 87:
      return 1;
    case 8:
    case 14:
      return 2;
    case 11:
      return 23;
    case 16:
    case 19:
    case 32:
    case 33:
      return 8;
    case 20:
      return 37;
    case 23:
      return -508;
    case 38:
      return 4;
    case 39:
      return 9;
    case 80:
      return -98;
    default:
      return 42;
  }
}

}  // namespace vh::kiv::osdep
