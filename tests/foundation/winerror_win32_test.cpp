// WinError against the real system: for every number the system knows, the message is
// the system's own text cut as logged; for every other number it is "Unknown error".
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "kiv/osdep/OSException.h"

namespace {

using vh::kiv::osdep::WinError;

bool SystemText(DWORD number, std::string* text) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, number, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return false;
  text->assign(buffer, length);
  ::LocalFree(buffer);
  return true;
}

TEST(WinErrorSystemText, EveryWin32NumberMatchesTheSystem) {
  int withText = 0;
  int severalLines = 0;
  for (DWORD number = 0; number < 16000; ++number) {
    std::string system;
    const bool known = SystemText(number, &system);
    const WinError e(static_cast<std::int32_t>(number));
    std::string expected = "Unknown error";
    if (known) {
      ++withText;
      const std::size_t cr = system.find('\r');
      expected = cr == std::string::npos ? system : system.substr(0, cr == 0 ? 0 : cr - 1);
      if (cr != std::string::npos && system.find('\r', cr + 1) != std::string::npos) {
        ++severalLines;
      }
    }
    ASSERT_EQ(std::string(e.what()), expected) << "number " << number;
    ASSERT_EQ(e.getOSError(), static_cast<std::int32_t>(number));
  }
  // The sweep means something only if the system has texts at all.
  EXPECT_GT(withText, 100);
  RecordProperty("numbers_with_text", withText);
  RecordProperty("texts_of_several_lines", severalLines);
}

}  // namespace
