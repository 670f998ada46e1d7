// The stand-in's code_pages.cpp: conversion between the code pages the module meets
// and UTF-16, as Windows converts.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::Winapi;

// Measures, then converts into exactly the measured room, as the module does.
std::u16string Widen(UINT codePage, const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  // The length is passed explicitly, so no terminator is counted and zero bytes inside the input
  // survive. A null buffer with room 0 asks only for the number of UTF-16 units.
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  EXPECT_GT(needed, 0) << "error " << GetLastError();
  // EXPECT_GT records a failure but does not stop, so this return keeps a zero or negative result
  // from becoming a string size. An empty input also ends here as a failure, because the
  // conversion rejects length 0.
  if (needed <= 0) return std::u16string();
  std::u16string text(static_cast<std::size_t>(needed), u'\0');
  EXPECT_EQ(MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), needed), needed);
  return text;
}

// Works like Widen in the other direction. Both calls receive usedDefault, so the caller sees what
// the converting call left there. Flags of 0 permit best-fit look-alikes. For 65001, usedDefault
// and defaultChar must stay null, or the measuring call already fails.
std::string Narrow(UINT codePage, const std::u16string& text, BOOL* usedDefault = nullptr,
                   const char* defaultChar = nullptr, DWORD flags = 0) {
  const int size = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, defaultChar, usedDefault);
  EXPECT_GT(needed, 0) << "error " << GetLastError();
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  // The buffer is exactly as large as measured, so a conversion that needs one byte more than it
  // announced fails here.
  EXPECT_EQ(WideCharToMultiByte(codePage, flags, text.data(), size, bytes.data(), needed,
                                defaultChar, usedDefault),
            needed);
  return bytes;
}

// Widens and narrows each row and expects the exact starting value both ways, so a row may hold
// only characters its page represents without replacement. In the 932 row, 82 A0 and 83 41 are
// pairs that give U+3042 and U+30A2, while B1 is a single byte that gives U+FF71.
TEST_F(Winapi, ConversionsRoundTrip) {
  const struct {
    UINT codePage;
    // Matters to the CP_ACP rows only: the same constant reads E9 as U+00E9 under 1252, and 82 A0
    // as U+3042 under 932.
    UINT ansi;  // what CP_ACP stands for
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, 1252, "caf\xE9 \x80 \x9F", u"caf\u00E9 \u20AC \u0178"},
      {1252, 1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {20127, 1252, "plain ~ text", u"plain ~ text"},
      {932, 1252, "\x82\xA0\x83\x41 abc \xB1", u"\u3042\u30A2 abc \uFF71"},
      {65001, 1252, "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", u"\u20AC \U0001F600 \u00E9"},
      {CP_ACP, 1252, "\xE9", u"\u00E9"},
      {CP_ACP, 932, "\x82\xA0", u"\u3042"},
      {CP_ACP, 20127, "ascii", u"ascii"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codePage << " as " << c.ansi << ": " << c.bytes);
    // Must come before the conversions, since CP_ACP is resolved through this setting.
    wt::SetAnsiCodePage(c.ansi);
    EXPECT_EQ(wt::GetAnsiCodePageSetting(), c.ansi);
    EXPECT_EQ(Widen(c.codePage, c.bytes), c.text);
    // Starts as TRUE so that the FALSE expected below proves the call wrote it.
    BOOL usedDefault = TRUE;
    // UTF-8 fails with ERROR_INVALID_PARAMETER when given a used-default pointer, so its row
    // passes null.
    EXPECT_EQ(Narrow(c.codePage, c.text, c.codePage == 65001 ? nullptr : &usedDefault), c.bytes);
    if (c.codePage != 65001) {
      EXPECT_FALSE(usedDefault);
    }
  }
}

// With flags 0, malformed input converts with replacements instead of failing. These rows go one
// way only, because a replacement does not lead back to its bytes. For 20127, C1 loses its top bit
// and becomes 41, the letter A. In UTF-8, E2 82 is a valid beginning and yields one U+FFFD, but ED
// cannot be followed by A0, so ED, A0 and 80 yield one each.
TEST_F(Winapi, BytesTheCodePageLacksConvertAsWindowsConvertsThem) {
  const struct {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {20127, "A\xC1", u"AA"},                         // the low seven bits
      {932, "\x80", u"\u30FB"},                        // not a character
      {932, "a\x82", u"a\u30FB"},                      // a lead byte at the end
      {932, "\x85\x40z", u"\u30FBz"},                  // an undefined pair
      {932, "\x82\n", u"\u30FB\n"},                    // the next byte cannot trail, so it stays
      {65001, "a\xFFz", u"a\uFFFDz"},                  // a byte UTF-8 never uses
      {65001, "\xE2\x82", u"\uFFFD"},                  // a truncated sequence is one replacement
      {65001, "\xF0\x9F\x98z", u"\uFFFDz"},            //
      {65001, "\xC0\xAF", u"\uFFFD\uFFFD"},            // an overlong form
      {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, which are often not valid text and would garble the trace.
    SCOPED_TRACE(::testing::Message() << c.codePage << ": " << ::testing::PrintToString(c.bytes));
    EXPECT_EQ(Widen(c.codePage, c.bytes), c.text);
  }
}

TEST_F(Winapi, CharactersTheCodePageLacksBecomeTheDefaultCharacter) {
  const std::u16string loneHigh = {u'a', 0xD800};
  const std::u16string loneLow = {0xDC00, u'b'};
  const struct {
    UINT codePage;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1252, u"\u0141x", "?x"},
      {1252, u"a\U0001F600", "a??"},  // each half of the pair
      {1252, loneHigh, "a?"},
      {1252, loneLow, "?b"},
      {20127, u"\u00E9", "?"},
      {932, u"\u00E9\u3042", "?\x82\xA0"},
      {65001, loneHigh, "a\xEF\xBF\xBD"},  // UTF-8 writes U+FFFD instead
      {65001, loneLow,
       "\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codePage << ": " << ::testing::PrintToString(c.bytes));
    // UTF-8 accepts neither the used-default pointer nor WC_NO_BEST_FIT_CHARS, so it takes the
    // plain call and leaves the loop body early.
    if (c.codePage == 65001) {
      EXPECT_EQ(Narrow(c.codePage, c.text), c.bytes);
      continue;
    }
    BOOL usedDefault = FALSE;
    // The flag is needed for U+0141: without it 1252 would write the look-alike L, and neither the
    // question mark nor usedDefault would appear.
    EXPECT_EQ(Narrow(c.codePage, c.text, &usedDefault, nullptr, WC_NO_BEST_FIT_CHARS), c.bytes);
    EXPECT_TRUE(usedDefault);
  }
  BOOL usedDefault = FALSE;
  // A default character supplied by the caller replaces the question mark and still counts as a
  // default used.
  EXPECT_EQ(Narrow(1252, u"\u0100", &usedDefault, "*", WC_NO_BEST_FIT_CHARS), "*");
  EXPECT_TRUE(usedDefault);
}

// Without WC_NO_BEST_FIT_CHARS a character the page lacks becomes a look-alike, and
// some look-alikes are separators: the mappings Wine 8 (Windows' own tables) gives.
TEST_F(Winapi, BestFitWritesLookAlikesUnlessRefused) {
  // Each row gives one text and its two results. In the second row, U+FF0F and U+2215 become a
  // slash and U+FF3C a backslash, so a text without separators gains three. Page 932 has its own
  // fullwidth forms, so there both results are the same two pairs.
  const struct {
    UINT codePage;
    std::u16string text;
    std::string bestFit;
    std::string noBestFit;
  } cases[] = {
      {1252, u"C:\\\u0141\u00F3d\u017A",
       "C:\\L\xF3"
       "dz",
       "C:\\?\xF3"
       "d?"},
      {1252, u"a\uFF0Fb\uFF3Cc\u2215d", "a/b\\c/d", "a?b?c?d"},
      {1250, u"\u0141\u00F3d\u017A",
       "\xA3\xF3"
       "d\x9F",
       "\xA3\xF3"
       "d\x9F"},  // Polish is native
      {1250, u"\u00A5\uFF0F", "Y/", "??"},
      {932, u"a\u00A5b", "a\\b", "a?b"},
      {932, u"\uFF0F\uFF3C", "\x81\x5E\x81\x5F", "\x81\x5E\x81\x5F"},  // fullwidth is native
      {949, u"\u20A9", "\\", "?"},
      {950, u"\u2216", "\xA2\x42", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codePage << ": " << ::testing::PrintToString(c.bestFit));
    BOOL usedDefault = TRUE;
    EXPECT_EQ(Narrow(c.codePage, c.text, &usedDefault), c.bestFit);
    // The expected value is derived from the bytes, so a row's text must not contain a question
    // mark of its own. No bestFit string here has one, so FALSE is expected throughout, and the
    // initial TRUE shows that the call wrote it.
    EXPECT_EQ(usedDefault, c.bestFit.find('?') != std::string::npos) << "a best fit is no default";
    EXPECT_EQ(Narrow(c.codePage, c.text, nullptr, nullptr, WC_NO_BEST_FIT_CHARS), c.noBestFit);
  }
}

// The double-byte pages: a second byte may be 0x5C, the backslash.
TEST_F(Winapi, DoubleBytePagesWriteTrailBytesBelow0x80) {
  // In 932, U+80FD is 94 5C, so a search for a backslash byte by byte would find one inside the
  // character. The 949 row is the contrast: U+8868 ends in 5C under 932 but is F8 FA here.
  const struct {
    UINT codePage;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {932, u"\u6a5f\u80fd", "\x8B\x40\x94\x5C"},  // 機能
      {932, u"\u30bd\u8868", "\x83\x5C\x95\x5C"},  // ソ表
      {936, u"\u4e57", "\x81\x5C"},                // 乗
      {949, u"\u8868", "\xF8\xFA"},                // 表
      {950, u"\u529f", "\xA5\x5C"},                // 功
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(Narrow(c.codePage, c.text, nullptr, nullptr, WC_NO_BEST_FIT_CHARS), c.bytes);
    // Widening the same bytes shows that 5C is consumed with its lead byte and does not come out
    // as a separate backslash.
    EXPECT_EQ(Widen(c.codePage, c.bytes), c.text);
  }
}

// Which flags each page takes: UTF-8 none but WC_ERR_INVALID_CHARS (ERROR_INVALID_FLAGS)
// and no default character (ERROR_INVALID_PARAMETER); the others WC_NO_BEST_FIT_CHARS.
TEST_F(Winapi, EachPageTakesItsOwnFlags) {
  const char16_t text[] = u"a";
  // Eight bytes are ample for one letter, so lack of room cannot be the reason a row fails.
  char out[8];
  BOOL used;
  const struct {
    UINT codePage;
    DWORD flags;
    bool withUsedDefault;
    DWORD error;  // 0: converts
  } cases[] = {
      {65001, 0, false, 0},
      {65001, WC_ERR_INVALID_CHARS, false, 0},
      {65001, WC_NO_BEST_FIT_CHARS, false, ERROR_INVALID_FLAGS},
      {65001, 0, true, ERROR_INVALID_PARAMETER},
      {1252, WC_NO_BEST_FIT_CHARS, true, 0},
      {932, WC_NO_BEST_FIT_CHARS, true, 0},
      {1252, WC_ERR_INVALID_CHARS, false, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codePage << " flags " << c.flags);
    // Cleared for each row, so an error left by the previous one cannot pass for this one's.
    SetLastError(0);
    const int n = WideCharToMultiByte(c.codePage, c.flags, text, 1, out, sizeof out, nullptr,
                                      c.withUsedDefault ? &used : nullptr);
    EXPECT_EQ(n, c.error == 0 ? 1 : 0);
    // The last error is compared only after a failure, as a successful call need not reset it.
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // With WC_ERR_INVALID_CHARS a lone surrogate fails UTF-8.
  const char16_t lone[] = {u'a', 0xD800};
  // Without the flag this same text converts to 61 EF BF BD.
  EXPECT_EQ(
      WideCharToMultiByte(65001, WC_ERR_INVALID_CHARS, lone, 2, out, sizeof out, nullptr, nullptr),
      0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

// Each row breaks one rule and leaves the other arguments valid, so the error can be traced to
// that rule. The calls sit in lambdas because the rows use two functions with different
// parameters.
TEST_F(Winapi, ConversionArgumentErrors) {
  char16_t wide[8];
  char narrow[8];
  BOOL used;
  const struct {
    const char* what;
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"null input", [&] { return MultiByteToWideChar(1252, 0, nullptr, 3, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"empty input", [&] { return MultiByteToWideChar(1252, 0, "abc", 0, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(1252, 0, "abc", -2, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"room without buffer", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 8); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(437, 0, "abc", 3, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"flags", [&] { return MultiByteToWideChar(1252, 1, "abc", 3, wide, 8); },
       ERROR_INVALID_FLAGS},
      {"unknown page behind CP_ACP",
       [&] {
         // The setting is changed for this call alone and put back before returning. The loop
         // reads the last error after that, so SetAnsiCodePage must leave it untouched.
         wt::SetAnsiCodePage(437);
         const int result = MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 8);
         wt::SetAnsiCodePage(1252);
         return result;
       },
       ERROR_INVALID_PARAMETER},
      {"null wide input",
       [&] { return WideCharToMultiByte(1252, 0, nullptr, 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"empty wide input",
       [&] { return WideCharToMultiByte(1252, 0, u"abc", 0, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"room without narrow buffer",
       [&] { return WideCharToMultiByte(1252, 0, u"abc", 3, nullptr, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown narrow code page",
       [&] { return WideCharToMultiByte(850, 0, u"abc", 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"used-default flag with UTF-8",
       [&] { return WideCharToMultiByte(65001, 0, u"abc", 3, narrow, 8, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(Winapi, ConversionIntoTooLittleRoomWritesNothingPastIt) {
  constexpr char16_t kUntouchedUnit = 0xABCD;
  // Seven bytes: three for U+20AC, then a space and three letters, which makes five units.
  const std::string bytes = "\xE2\x82\xAC abc";
  const int units = MultiByteToWideChar(65001, 0, bytes.data(), 7, nullptr, 0);
  ASSERT_EQ(units, 5);
  // Rooms 1 and 4: almost nothing fits, or all but the last unit.
  for (int room : {1, units - 1}) {
    SCOPED_TRACE(room);
    std::vector<char16_t> buffer(units + 4, kUntouchedUnit);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(65001, 0, bytes.data(), 7, buffer.data(), room), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Only units from room onwards must be unchanged. What a failed call leaves inside the room is
    // not checked.
    for (std::size_t i = room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kUntouchedUnit) << i;
  }
  const std::u16string text = u"\u3042\u30A2x";  // two double-byte characters in 932
  const int needed = WideCharToMultiByte(932, 0, text.data(), 3, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(needed, 5);
  // Two pairs and one letter make five bytes. Rooms 1 and 3 end in the middle of a pair, and room
  // 4 lacks only the final letter.
  for (int room : {1, 3, needed - 1}) {
    SCOPED_TRACE(room);
    std::string buffer(needed + 4, '#');
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(932, 0, text.data(), 3, buffer.data(), room, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer.substr(room), std::string(buffer.size() - room, '#'));
  }
}

TEST_F(Winapi, ZeroTerminatedInputCountsItsTerminator) {
  char16_t wide[8];
  // Length -1 means zero-terminated: three characters and the terminator make 4.
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "ab\xE9", -1, nullptr, 0), 4);
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "ab\xE9", -1, wide, 8), 4);
  // The explicit length 4 takes in the literal's terminator, which a plain construction would
  // drop.
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"ab\u00E9", 4));
  char narrow[8];
  // One byte for the letter, two for U+3042 and one for the terminator.
  ASSERT_EQ(WideCharToMultiByte(932, 0, u"a\u3042", -1, nullptr, 0, nullptr, nullptr), 4);
  ASSERT_EQ(WideCharToMultiByte(932, 0, u"a\u3042", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(narrow, 4), std::string("a\x82\xA0", 4));
}

// The sizes the module's benchmarks convert, with replacements spread through.
TEST_F(Winapi, MegabyteConversions) {
  std::string shiftJis;
  std::u16string expected;
  // Each pass adds seven bytes and five units. The lone 80 becomes U+30FB, so this text is checked
  // in one direction only.
  while (shiftJis.size() < (1u << 20)) {
    shiftJis += "ab\x82\xA0\x83\x41\x80";
    expected += u"ab\u3042\u30A2\u30FB";
  }
  EXPECT_EQ(Widen(932, shiftJis), expected);

  // Pieces of odd length, so that sequences and surrogate pairs fall across every
  // boundary a bulk conversion might work in.
  std::u16string text;
  std::string utf8, windows1252;
  // Each pass adds five units, ten UTF-8 bytes and five bytes of 1252. The surrogate pair is one
  // four-byte sequence in UTF-8 but two question marks in 1252.
  while (utf8.size() < (1u << 20)) {
    text += u"x\u20AC\U0001F600\u00E9";
    utf8 += "x\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9";
    windows1252 += "x\x80??\xE9";
  }
  EXPECT_EQ(Narrow(65001, text), utf8);
  EXPECT_EQ(Widen(65001, utf8), text);
  BOOL usedDefault = FALSE;
  // Best fit is allowed here, yet the surrogates have no look-alike, so the default is still used.
  EXPECT_EQ(Narrow(1252, text, &usedDefault), windows1252);
  EXPECT_TRUE(usedDefault);
}

}  // namespace
