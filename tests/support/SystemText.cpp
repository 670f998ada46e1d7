#include "support/SystemText.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vhtest {

std::string SystemText(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return std::string();
  std::string text(buffer, length);
  ::LocalFree(buffer);
  return text;
}

std::string ErrorText(DWORD error) {
#if defined(_WIN32)
  // A run in Japanese gets Wine's texts in Japanese (the table states its English ones):
  // the first line less its last character, the full stop of two bytes.
  const char* codePage = std::getenv("VH_TEST_CODE_PAGE");
  if (codePage != nullptr && std::string(codePage) == "932") {
    const std::string line = SystemText(error).substr(0, SystemText(error).find('\r'));
    return line.size() >= 2 ? line.substr(0, line.size() - 2) : line;
  }
#endif
  for (const KnownError& known : kKnownErrors) {
    if (known.number == error) return known.text;
  }
  ADD_FAILURE() << "error " << error << " is not in kKnownErrors: state its text there";
  return "<error " + std::to_string(error) + ">";
}

}  // namespace vhtest
