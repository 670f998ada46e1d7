// Code-page conversion in both builds: the encoding names, empty input, lengths that
// carry zeros, exact blocks, too little room, and agreement with the system's calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SystemConversion.h"
#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/AnsiToWide.h"
#include "kiv/osdep/ConversionLength.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/WideToAnsi.h"
#include "kiv/osdep/_GetCodePageID.h"
#include "support/SystemText.h"
#include "support/TaskMemory.h"
#include "support/TestText.h"

namespace {

using vh::kiv::String;
using vh::kiv::WString;
using vh::kiv::exception::InvalidLocale;
using vh::kiv::osdep::AnsiToWide;
using vh::kiv::osdep::GetCodePageID;
using vh::kiv::osdep::WideToAnsi;
using vh::kiv::osdep::WinError;
using vhtest::ErrorText;
using vhtest::SystemToAnsi;
using vhtest::SystemToWide;
using vhtest::Text;
using namespace std::string_literals;

// "日本語" in UTF-16 and in Shift_JIS (code page 932).
const std::u16string kJapanese = u"\u65E5\u672C\u8A9E";
// Each character takes two bytes here, so three UTF-16 units become six bytes. The block sizes and
// capacities checked further down rest on this 3 to 6 ratio.
const std::string kJapaneseCp932 = "\x93\xFA\x96\x7B\x8C\xEA";

// The match is on the whole name, letter for letter: another case, a trailing space or one more
// digit makes a name unknown. The empty name is a known one and gives 0, the value of CP_ACP, so
// it stands for the system's ANSI page.
TEST(GetCodePageID, KnowsExactlyTheThreeNames) {
  struct Case {
    const char* name;
    bool known;
    // Compared only when known is true; the 0 in the refused rows has no meaning.
    std::uint32_t codePage;
  };
  const Case cases[] = {
      {"", true, 0},          {"US-ASCII", true, 20127}, {"cp932", true, 932},
      {"us-ascii", false, 0}, {"CP932", false, 0},       {"UTF-8", false, 0},
      {"x", false, 0},        {"US-ASCII ", false, 0},   {"cp9320", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    if (c.known) {
      EXPECT_EQ(c.codePage, GetCodePageID(c.name));
      continue;
    }
    try {
      GetCodePageID(c.name);
      ADD_FAILURE() << "no InvalidLocale";
    } catch (const InvalidLocale& e) {
      // The exception is raised inside the header itself, so it carries the header's path. Its
      // text and code equal those of a default-built InvalidLocale, which means the refused name
      // does not appear in the message.
      EXPECT_STREQ("kiv/osdep/_GetCodePageID.h", e.getFile());
      EXPECT_GT(e.getLine(), 0);
      EXPECT_STREQ(InvalidLocale().what(), e.what());
      EXPECT_EQ(InvalidLocale().getErrorCode(), e.getErrorCode());
    }
  }
}

// The constructors accept even a name that does not exist when the length is 0, whereas the free
// functions in the next test resolve the name for an empty range too. The pointers lead to real
// text, so the empty result comes from the length alone.
TEST(ConversionConstructors, EmptyInputIgnoresTheEncodingName) {
  const char bytes[] = "abc";
  const char16_t units[] = u"abc";
  for (const char* name : {"", "US-ASCII", "no-such-encoding"}) {
    SCOPED_TRACE(name);
    // The strings of the previous round are freed at the end of its body, after its check.
    // Clearing here drops those frees, so each round compares only its own two allocations.
    vhtest::ClearTaskRequests();
    const WString w(bytes, 0, name);
    const String s(units, 0, name);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(0u, w.data()[0]);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ('\0', s.data()[0]);
    // Each is the one-unit block holding the zero.
    const std::vector<vhtest::TaskRequest> expected = {{vhtest::TaskRequest::Alloc, 2},
                                                       {vhtest::TaskRequest::Alloc, 1}};
    // Sizes are in bytes and in order of construction: one char16_t (2) for the wide string, then
    // one char (1). Both strings are still alive here, so no free is in the list.
    EXPECT_EQ(expected, vhtest::TaskRequests());
  }
}

TEST(ConversionFunctions, EmptyRangeGivesZeroButStillChecksTheName) {
  const char bytes[] = "abc";
  const char16_t units[] = u"abc";
  for (const char* name : {"", "US-ASCII", "cp932"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0u, AnsiToWide(bytes, bytes, name));
    EXPECT_EQ(0u, WideToAnsi(units, units, name));
    // No room at all is fine here: nothing is converted, and the end comes back to the start.
    char16_t wide[4];
    // The end pointer goes both ways: it brings in the limit of the room and takes back the end of
    // what was written. Starting it at wide + 4 shows that the call really moves it.
    char16_t* wideEnd = wide + 4;
    EXPECT_EQ(0u, AnsiToWide(bytes, bytes, name, wide, wideEnd));
    EXPECT_EQ(wide, wideEnd);
    // Sets the room to zero explicitly, so this case does not lean on the call before having moved
    // the end.
    wideEnd = wide;
    EXPECT_EQ(0u, AnsiToWide(bytes, bytes, name, wide, wideEnd));
    EXPECT_EQ(wide, wideEnd);
    char narrow[4];
    char* narrowEnd = narrow + 4;
    EXPECT_EQ(0u, WideToAnsi(units, units, name, narrow, narrowEnd));
    EXPECT_EQ(narrow, narrowEnd);
    narrowEnd = narrow;
    EXPECT_EQ(0u, WideToAnsi(units, units, name, narrow, narrowEnd));
    EXPECT_EQ(narrow, narrowEnd);
  }

  char16_t wide[4];
  char16_t* wideEnd = wide + 4;
  char narrow[4];
  char* narrowEnd = narrow + 4;
  // The range is empty and the room ample, which leaves the name as the only reason to raise. Both
  // names differ from a known one only in case.
  EXPECT_THROW(AnsiToWide(bytes, bytes, "us-ascii"), InvalidLocale);
  EXPECT_THROW(AnsiToWide(bytes, bytes, "us-ascii", wide, wideEnd), InvalidLocale);
  EXPECT_THROW(WideToAnsi(units, units, "CP932"), InvalidLocale);
  EXPECT_THROW(WideToAnsi(units, units, "CP932", narrow, narrowEnd), InvalidLocale);
  // A non-empty range as well: the name is resolved before anything else.
  EXPECT_THROW(AnsiToWide(bytes, bytes + 3, "x"), InvalidLocale);
  EXPECT_THROW(WideToAnsi(units, units + 3, "x", narrow, narrowEnd), InvalidLocale);
}

// With three characters to convert the name does matter, unlike in the empty case above, where an
// unknown one passes.
TEST(ConversionConstructors, UnknownNameWithTextRaisesAndLeavesNothing) {
  const char bytes[] = "abc";
  const char16_t units[] = u"abc";
  EXPECT_THROW(WString(bytes, 3, "UTF-8"), InvalidLocale);
  EXPECT_THROW(String(units, 3, "UTF-8"), InvalidLocale);
}

TEST(ConversionConstructors, LengthsCarryZerosAndPointersStopAtTheFirst) {
  // The s suffix keeps the zeros inside the literal: a, 0, b, 0, 0, c are six units. Without it
  // the string would end after the first.
  const std::u16string unitsWithZeros = u"a\0b\0\0c"s;
  const WString wideWithZeros(unitsWithZeros.data(), unitsWithZeros.data() + 6);
  const String narrow(wideWithZeros);
  EXPECT_EQ("a\0b\0\0c"s, Text(narrow));
  EXPECT_EQ(6u, narrow.capacity());

  // Built empty and then assigned with a length, because construction from a bare pointer would
  // stop at the zero after x. The temporary behind data() lives until the end of the statement,
  // long enough for the call.
  String narrowWithZeros("");
  narrowWithZeros.assign("x\0y\0"s.data(), 4);
  EXPECT_EQ(u"x\0y\0"s, Text(WString(narrowWithZeros)));
  EXPECT_EQ(u"x\0y\0"s, Text(WString("x\0y\0"s.data(), 4, "US-ASCII")));

  // The cast leaves a plain pointer with no length, so the text ends at the first zero: two units
  // from the first literal, none from the second.
  EXPECT_EQ(u"ab", Text(WString(static_cast<const char*>("ab\0cd"))));
  EXPECT_EQ(u"", Text(WString(static_cast<const char*>("\0cd"))));
  // A null pointer counts as empty text, and the result still has a readable terminating zero.
  const WString fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull.empty());
  EXPECT_EQ(0u, fromNull.data()[0]);
}

// Measure, one exact block, convert: the block holds n + 1 units and its capacity is n.
TEST(ConversionConstructors, AllocateOneExactBlock) {
  vhtest::ClearTaskRequests();
  {
    const WString w(kJapaneseCp932.data(), kJapaneseCp932.size(), "cp932");
    EXPECT_EQ(kJapanese, Text(w));
    EXPECT_EQ(3u, w.capacity());
    EXPECT_EQ(0u, w.data()[3]);
  }
  {
    const String s(kJapanese.data(), kJapanese.size(), "cp932");
    EXPECT_EQ(kJapaneseCp932, Text(s));
    EXPECT_EQ(6u, s.capacity());
    EXPECT_EQ('\0', s.data()[6]);
  }
  using R = vhtest::TaskRequest;
  // In bytes: (3 + 1) units of 2 make 8, and 6 + 1 chars make 7. The inner scopes end each string
  // before the next begins, which fixes the order, and the list has no room for a request made
  // while measuring.
  const std::vector<R> expected = {{R::Alloc, 8}, {R::Free, 0}, {R::Alloc, 7}, {R::Free, 0}};
  EXPECT_EQ(expected, vhtest::TaskRequests());
}

TEST(ConversionConstructors, JapaneseBothWaysInCodePage932) {
  EXPECT_EQ(kJapanese, Text(WString(kJapaneseCp932.data(), kJapaneseCp932.size(), "cp932")));
  EXPECT_EQ(kJapaneseCp932, Text(String(kJapanese.data(), kJapanese.size(), "cp932")));
  // Mixed with single-byte text, and half-width katakana (one byte each).
  const std::u16string mixed = u"dir\\\u65E5\u672C\uFF76\\x.dll";
  // Thirteen units become fifteen bytes: the two kanji take two each, the other eleven units one
  // each. The byte length therefore has to be measured and cannot be taken from the unit count.
  const String encoded(mixed.data(), mixed.size(), "cp932");
  EXPECT_EQ(SystemToAnsi(932, mixed), Text(encoded));
  EXPECT_EQ(mixed, Text(WString(encoded.data(), encoded.length(), "cp932")));
}

// What the constructors give is what the system's own calls give, replacement
// included, for text each page can and cannot hold and for bytes it does not define.
TEST(ConversionConstructors, AgreeWithTheSystemOnAnyInput) {
  struct Page {
    const char* name;
    UINT codePage;
  };
  const Page pages[] = {{"", CP_ACP}, {"US-ASCII", 20127}, {"cp932", 932}};
  const std::string byteInputs[] = {
      "plain ASCII"s,
      "Latin-1 \xC4\xD6\xDC\xE4\xF6\xFC\xDF"s,
      "undefined in 1252: \x81\x8D\x8F\x90\x9D"s,
      "high bytes \x80\xFF\xA0"s,
      "cp932 lead byte at the end \x93"s,
      "cp932 lead, bad trail \x93\x20 and \x81\x7F"s,
      "\x93\xFA\x96\x7B\x8C\xEA half-width \xB6\xDE"s,
      "zeros\0inside\0"s,
  };
  const std::u16string unitInputs[] = {
      u"plain ASCII"s,
      u"\u00DCn\u00EFc\u00F6d\u00E9"s,
      u"\u041F\u0440\u0438\u0432\u0435\u0442"s,
      kJapanese,
      u"euro \u20AC, ligature \uFB01, arrow \u2192"s,
      u"pair \U0001F600, lone high \xD800, lone low \xDC00, high at end \xD83D"s,
      u"zeros\0inside\0"s,
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(std::string("encoding \"") + page.name + "\"");
    for (const std::string& bytes : byteInputs) {
      SCOPED_TRACE("bytes: " + bytes);
      EXPECT_EQ(SystemToWide(page.codePage, bytes),
                Text(WString(bytes.data(), bytes.size(), page.name)));
      // The form without an output range only measures, and must give the same count that the
      // system's result has.
      EXPECT_EQ(SystemToWide(page.codePage, bytes).size(),
                AnsiToWide(bytes.data(), bytes.data() + bytes.size(), page.name));
    }
    for (const std::u16string& units : unitInputs) {
      SCOPED_TRACE(::testing::PrintToString(units));
      // Without best fit: a character the page lacks is the default character.
      const std::string system =
          SystemToAnsi(page.codePage, units, nullptr, vhtest::NoBestFit(page.codePage));
      EXPECT_EQ(system, Text(String(units.data(), units.size(), page.name)));
      EXPECT_EQ(system.size(), WideToAnsi(units.data(), units.data() + units.size(), page.name));
    }
  }
}

// Too little room is the system's refusal, with the system's own text; no room at
// all is refused the same way before the system is asked (it would only measure).
TEST(ConversionFunctions, TooLittleRoomRaisesInsufficientBuffer) {
  const std::string expectedText = ErrorText(ERROR_INSUFFICIENT_BUFFER);

  const std::string bytes = "four";
  const std::u16string units = u"four";
  // Four characters need four elements, so these are no room, far too little and one short.
  for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE("room " + std::to_string(room));
    constexpr char16_t kWideSentinel = 0xBEEF;
    // Four elements lie beyond the room as a guard, and they also give data() real storage when
    // the room is 0. The loop after the catch checks only the guard; what a refused call leaves
    // within the room is not examined.
    std::vector<char16_t> wide(room + 4, kWideSentinel);
    char16_t* wideEnd = wide.data() + room;
    try {
      AnsiToWide(bytes.data(), bytes.data() + bytes.size(), "", wide.data(), wideEnd);
      ADD_FAILURE() << "no WinError";
    } catch (const WinError& e) {
      EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, e.getOSError());
      EXPECT_EQ(expectedText, e.what());
      EXPECT_STREQ("kiv/osdep/AnsiToWide.cpp", e.getFile());
    }
    for (std::size_t i = room; i < wide.size(); ++i) EXPECT_EQ(kWideSentinel, wide[i]) << i;

    constexpr char kNarrowSentinel = '#';
    std::string narrow(room + 4, kNarrowSentinel);
    char* narrowEnd = &narrow[0] + room;
    try {
      WideToAnsi(units.data(), units.data() + units.size(), "", &narrow[0], narrowEnd);
      ADD_FAILURE() << "no WinError";
    } catch (const WinError& e) {
      EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, e.getOSError());
      EXPECT_EQ(expectedText, e.what());
      EXPECT_STREQ("kiv/osdep/WideToAnsi.cpp", e.getFile());
    }
    // substr(room) is exactly the four guard characters.
    EXPECT_EQ(std::string(4, kNarrowSentinel), narrow.substr(room));
  }
}

// The conversion calls count in int: every length up to INT_MAX reaches them as it
// is, and none beyond it (or below 0) reaches them at all.
TEST(ConversionLength, TakesEveryIntAndRefusesTheRest) {
  struct Case {
    std::ptrdiff_t length;
    bool fits;
  };
  std::vector<Case> cases = {{INT_MAX, true}, {-1, false}};
  // Where ptrdiff_t is no wider than int, no length above INT_MAX exists to be tested. This is not
  // a template, so the skipped branch must still compile there; adding in 64 bits keeps INT_MAX +
  // 1 from overflowing int.
  if constexpr (PTRDIFF_MAX > INT_MAX) {
    cases.push_back({static_cast<std::ptrdiff_t>(std::int64_t{INT_MAX} + 1), false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    if (c.fits) {
      EXPECT_EQ(vh::kiv::osdep::detail::ConversionLength(c.length), c.length);
      continue;
    }
    try {
      vh::kiv::osdep::detail::ConversionLength(c.length);
      ADD_FAILURE() << "no OutOfRange";
    } catch (const vh::kiv::exception::OutOfRange& e) {
      EXPECT_STREQ(e.getFile(), "kiv/osdep/ConversionLength.h");
      EXPECT_GT(e.getLine(), 0);
    }
  }
}

TEST(ConversionFunctions, ConvertIntoExactRoomAndMoveTheEnd) {
  const std::string bytes = "C:\\x " + kJapaneseCp932;
  // The input is 5 + 6 = 11 bytes and becomes 8 units, so a buffer of 14 leaves '#' behind the
  // result.
  std::u16string wide(bytes.size() + 3, u'#');
  // The measuring call sets the limit at exactly 8 units; the converting call below must succeed
  // with no unit to spare.
  char16_t* wideEnd = &wide[0] + AnsiToWide(bytes.data(), bytes.data() + bytes.size(), "cp932");
  const std::size_t units =
      AnsiToWide(bytes.data(), bytes.data() + bytes.size(), "cp932", &wide[0], wideEnd);
  EXPECT_EQ(u"C:\\x " + kJapanese, wide.substr(0, units));
  EXPECT_EQ(&wide[0] + units, wideEnd);
  // The element right after the result is untouched: the function writes no terminating zero, so a
  // caller who needs one must add it.
  EXPECT_EQ(u'#', wide[units]);

  const std::u16string text = wide.substr(0, units);
  // Two bytes per unit is enough for this text in code page 932: room for 8 * 2 + 3 = 19, of which
  // 11 are used.
  std::string narrow(text.size() * 2 + 3, '#');
  char* narrowEnd = &narrow[0] + WideToAnsi(text.data(), text.data() + text.size(), "cp932");
  const std::size_t written =
      WideToAnsi(text.data(), text.data() + text.size(), "cp932", &narrow[0], narrowEnd);
  EXPECT_EQ(bytes, narrow.substr(0, written));
  EXPECT_EQ(&narrow[0] + written, narrowEnd);
  EXPECT_EQ('#', narrow[written]);
}

}  // namespace
