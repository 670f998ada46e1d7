#include "support/SystemText.h"

#include <gtest/gtest.h>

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
  for (const KnownError& known : kKnownErrors) {
    if (known.number == error) return known.text;
  }
  ADD_FAILURE() << "error " << error << " is not in kKnownErrors: state its text there";
  return "<error " + std::to_string(error) + ">";
}

}  // namespace vhtest
