// WinError against the real system: for every number the system knows, the message is
// the system's own text cut as logged; for every other number it is "Unknown error".
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "SystemErrorText.h"
#include "kiv/osdep/OSException.h"

namespace {

using vh::kiv::osdep::WinError;

TEST(WinErrorSystemText, EveryWin32NumberMatchesTheSystem) {
  int withText = 0;
  int severalLines = 0;
  for (DWORD number = 0; number < 16000; ++number) {
    std::string system;
    const bool known = vhtest::SystemRawText(number, &system);
    const WinError e(static_cast<std::int32_t>(number));
    std::string expected = "Unknown error";
    if (known) {
      ++withText;
      expected = vhtest::FirstLineAsKept(system);
      const std::size_t cr = system.find('\r');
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
