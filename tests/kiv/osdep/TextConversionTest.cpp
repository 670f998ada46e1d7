// Whole texts to and from UTF-16, in both builds: each code page's bytes for the same
// text, both ways, zeros inside the text kept, and a refusal raised as the system's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "kiv/osdep/OSException.h"
#include "kiv/osdep/TextConversion.h"
#include "support/TestText.h"

namespace {

using vh::kiv::osdep::CodePage;
using vh::kiv::osdep::FromUtf16;
using vh::kiv::osdep::kUtf8;
using vh::kiv::osdep::ToUtf16;
using vh::kiv::osdep::WinError;
using namespace std::string_literals;

TEST(TextConversion, EachCodePageGivesItsOwnBytesBothWays) {
  const struct {
    const char* what;
    CodePage codePage;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {"empty", kUtf8, u"", ""},
      {"ASCII in UTF-8", kUtf8, u"vhssl", "vhssl"},
      {"two, three and four bytes in UTF-8", kUtf8, u"\u00E9\u65E5\U0001F600",
       "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"a zero inside is text", kUtf8, u"a\0b"s, "a\0b"s},
      {"1252", CodePage{1252}, u"caf\u00E9", "caf\xE9"},
      {"932", CodePage{932}, u"a\u65E5\u672C", "a\x93\xFA\x96\x7B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToUtf16(c.bytes, c.codePage), c.text);
    EXPECT_EQ(FromUtf16(c.text, c.codePage), c.bytes);
  }
}

// What the target cannot hold becomes the system's "?", never a look-alike; what is
// not UTF-8 becomes U+FFFD.
TEST(TextConversion, WhatCannotBeConvertedIsReplacedNotGuessed) {
  EXPECT_EQ(FromUtf16(u"\u0141\u00F3d\u017A", CodePage{1252}),
            "?\xF3"
            "d?");
  EXPECT_EQ(ToUtf16("a\xFF"
                    "b",
                    kUtf8),
            u"a\uFFFDb");
}

TEST(TextConversion, AnUnknownCodePageIsTheSystemsRefusal) {
  try {
    ToUtf16("abc", CodePage{12345});
    ADD_FAILURE() << "no WinError";
  } catch (const WinError& e) {
    EXPECT_EQ(e.getOSError(), static_cast<std::int32_t>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_THROW(FromUtf16(u"abc", CodePage{12345}), WinError);
}

}  // namespace
