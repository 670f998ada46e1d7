// Conversion on the real system calls (under Wine): the prefix's ANSI code page, the
// system's replacement, and code page 932.
#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <string>

#include "SystemConversion.h"
#include "kiv/String.h"
#include "kiv/osdep/AnsiToWide.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/WideToAnsi.h"
#include "support/SystemText.h"
#include "support/TestText.h"

namespace {

using vh::kiv::String;
using vh::kiv::WString;
using vh::kiv::osdep::AnsiToWide;
using vh::kiv::osdep::WinError;
using vhtest::ErrorText;
using vhtest::SystemToAnsi;
using vhtest::SystemToWide;
using vhtest::Text;

WString Make(const std::u16string& text) { return WString(text.data(), text.data() + text.size()); }

class AnsiCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    acp = ::GetACP();
    std::cout << "ANSI code page of this prefix: " << acp << "\n";
    RecordProperty("AnsiCodePage", static_cast<int>(acp));
  }
  UINT acp = 0;
};

// The round trip the module makes with the shared directory: UTF-16, then 8-bit text
// for the host, then UTF-16 again for the loader.
TEST_F(AnsiCodePage, DirectoryNameThePageCanHoldSurvivesTheRoundTrip) {
  const std::u16string name = u"C:\\Program Files\\\u00DCn\u00EFc\u00F6d\u00E9\\vhssl";
  bool replaced = true;
  const std::string systemBytes = SystemToAnsi(CP_ACP, name, &replaced);
  ASSERT_FALSE(replaced) << "code page " << acp << " cannot hold the name; the prefix's "
                         << "ANSI code page should be a Latin one (1252)";

  const String narrow(Make(name));
  EXPECT_EQ(systemBytes, Text(narrow));
  EXPECT_EQ(name.size(), narrow.length()) << "one byte per character in a Latin page";
  const WString back(narrow);
  EXPECT_EQ(name, Text(back));
}

// Characters the page cannot hold come back as the system replaces them, without an
// error; the result is what the system's own calls make of it.
TEST_F(AnsiCodePage, NamesThePageCannotHoldGetTheSystemsReplacement) {
  const std::u16string names[] = {
      u"C:\\\u041F\u0440\u0438\u0432\u0435\u0442\\vhssl",  // Cyrillic
      u"C:\\\u65E5\u672C\u8A9E\\vhssl",                    // CJK
  };
  for (const std::u16string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    bool replaced = false;
    const std::string systemBytes = SystemToAnsi(CP_ACP, name, &replaced);
    if (acp != CP_UTF8) {
      EXPECT_TRUE(replaced) << "code page " << acp << " holds the name after all";
    }
    const String narrow(Make(name));
    EXPECT_EQ(systemBytes, Text(narrow));
    const WString back(narrow);
    EXPECT_EQ(SystemToWide(CP_ACP, systemBytes), Text(back));
    if (replaced) {
      EXPECT_NE(name, Text(back));
    }
  }
}

// The system's best fit would write a look-alike (a plain letter, a slash) for a
// character the page lacks; the conversion writes the default character instead.
TEST_F(AnsiCodePage, CharactersThePageLacksGetNoLookAlike) {
  const std::u16string names[] = {
      u"C:\\\u0141\u00F3d\u017A\\Shared",
      u"C:\\x\\a\uFF0Fb\uFF3Cc\u2215d\\Shared",
  };
  if (acp != 1252) GTEST_SKIP() << "the look-alikes below are code page 1252's";
  for (const std::u16string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const String narrow(Make(name));
    const std::string bestFit = SystemToAnsi(CP_ACP, name);
    EXPECT_EQ(std::string::npos, bestFit.find('?')) << "the system has look-alikes for all";
    std::string expected = bestFit;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] >= 0x100) expected[i] = '?';
    }
    EXPECT_EQ(expected, Text(narrow));
  }
}

TEST(CodePage932, JapaneseBothWaysOnTheSystem) {
  const std::u16string text = u"\u65E5\u672C\u8A9E\u306E\u30D5\u30A9\u30EB\u30C0\uFF76";
  const std::string systemBytes = SystemToAnsi(932, text);
  ASSERT_EQ(std::string("\x93\xFA\x96\x7B\x8C\xEA"), systemBytes.substr(0, 6));
  const String narrow(text.data(), text.size(), "cp932");
  EXPECT_EQ(systemBytes, Text(narrow));
  EXPECT_EQ(text, Text(WString(narrow.data(), narrow.length(), "cp932")));
}

// The system refuses a conversion that does not fit; the text is the system's own
// message for it, without its full stop.
TEST(SystemRefusal, TooLittleRoomCarriesTheSystemsText) {
  const std::string text = ErrorText(ERROR_INSUFFICIENT_BUFFER);
  const std::string bytes = "\x93\xFA\x96\x7B";  // two characters
  char16_t out[1];
  char16_t* outEnd = out + 1;
  ::SetLastError(0);
  try {
    AnsiToWide(bytes.data(), bytes.data() + bytes.size(), "cp932", out, outEnd);
    ADD_FAILURE() << "no WinError";
  } catch (const WinError& e) {
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, e.getOSError());
    EXPECT_EQ(text, e.what());
    EXPECT_STREQ("kiv/osdep/AnsiToWide.cpp", e.getFile());
  }
}

}  // namespace
