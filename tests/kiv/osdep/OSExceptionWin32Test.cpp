// WinError against the real system: for every number the system knows, the message is
// the system's own text without its closing full stop and line break; for every other
// number it is "Unknown error".
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "kiv/osdep/OSException.h"
#include "support/SystemText.h"

namespace {

using vh::kiv::osdep::WinError;

TEST(WinErrorSystemText, EveryWin32NumberMatchesTheSystem) {
  int withText = 0;
  for (DWORD number = 0; number < 16000; ++number) {
    const std::string system = vhtest::SystemText(number);
    const WinError e(static_cast<std::int32_t>(number));
    std::string expected = "Unknown error";
    if (!system.empty()) {
      ++withText;
      // Each of Wine's texts is one sentence on one line.
      ASSERT_TRUE(system.size() > 3 && system.compare(system.size() - 3, 3, ".\r\n") == 0 &&
                  system.find('\r') == system.size() - 2)
          << "number " << number << ": " << system;
      expected = system.substr(0, system.size() - 3);
    }
    ASSERT_EQ(std::string(e.what()), expected) << "number " << number;
    ASSERT_EQ(e.getOSError(), static_cast<std::int32_t>(number));
  }
  // The sweep means something only if the system has texts at all.
  EXPECT_GT(withText, 100);
  RecordProperty("numbers_with_text", withText);
}

// In any language the text loses exactly its last character, whole: in Japanese (932)
// the full stop is two bytes, and half of it would leave a lead byte that takes the next
// byte with it.
TEST(WinErrorSystemText, TheLastCharacterGoesWhole) {
  for (DWORD number : {2u, 5u, 87u, 126u, 193u}) {
    SCOPED_TRACE(number);
    const std::string system = vhtest::SystemText(number);
    ASSERT_FALSE(system.empty());
    const std::string line = system.substr(0, system.find('\r'));
    std::wstring wide(line.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), &wide[0],
                              static_cast<int>(wide.size()))));
    ASSERT_FALSE(wide.empty());
    wide.pop_back();
    std::string expected(wide.size() * 4, '\0');
    expected.resize(static_cast<std::size_t>(
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &expected[0],
                              static_cast<int>(expected.size()), nullptr, nullptr)));
    EXPECT_EQ(std::string(WinError(static_cast<std::int32_t>(number)).what()), expected);
  }
}

}  // namespace
