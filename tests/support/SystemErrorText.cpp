#include "SystemErrorText.h"

namespace vhtest {

bool SystemRawText(DWORD error, std::string* text) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return false;
  text->assign(buffer, length);
  ::LocalFree(buffer);
  return true;
}

std::string FirstLineAsKept(const std::string& text) {
  const std::size_t cr = text.find('\r');
  if (cr == std::string::npos) return text;
  return text.substr(0, cr == 0 ? 0 : cr - 1);
}

std::string SystemErrorText(DWORD error) {
  std::string text;
  if (!SystemRawText(error, &text)) return std::string();
  return FirstLineAsKept(text);
}

}  // namespace vhtest
