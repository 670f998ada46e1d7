// Conversion failures and bounds, over the stand-in: forced refusals of the system's
// calls, the calls that are (not) made, and exact-size buffers that AddressSanitizer
// watches.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SystemConversion.h"
#include "kiv/String.h"
#include "kiv/TaskMem.h"
#include "kiv/osdep/AnsiToWide.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/WideToAnsi.h"
#include "support/SystemText.h"
#include "support/TaskMemory.h"
#include "support/TestText.h"
#include "winapi/testing.h"

namespace {

using vh::kiv::String;
using vh::kiv::WString;
using vh::kiv::osdep::AnsiToWide;
using vh::kiv::osdep::WideToAnsi;
using vh::kiv::osdep::WinError;
using vhtest::ErrorText;
using vhtest::SystemToAnsi;
using vhtest::SystemToWide;
using vhtest::Text;
using winapi::testing::Call;
using winapi::testing::CallCount;
using winapi::testing::FailNth;
using namespace std::string_literals;

using StandIn = ::testing::Test;

using ConversionFailure = StandIn;

// The k-th conversion call of a constructor refuses: 1 is the measurement, 2 the
// conversion into the new block. Either way the error and its text are the system's,
// the recorded file is the converter's, and no block is left behind.
TEST_F(ConversionFailure, ConstructorsCarryTheRefusalAndReleaseTheBlock) {
  struct Case {
    const char* what;
    Call call;
    const char* file;
    std::function<void()> build;
  };
  const std::string bytes = "C:\\Varnholt\\Shared \xC4";
  const std::u16string units = u"C:\\Varnholt\\Shared \u00C4";
  const Case cases[] = {
      {"WString from encoded text", Call::MultiByteToWide, "kiv/osdep/AnsiToWide.cpp",
       [&] { WString(bytes.data(), bytes.size(), "cp932"); }},
      {"WString from String", Call::MultiByteToWide, "kiv/osdep/AnsiToWide.cpp",
       [&] { WString{String(bytes.c_str())}; }},
      {"WString from 8-bit pointer", Call::MultiByteToWide, "kiv/osdep/AnsiToWide.cpp",
       [&] { WString(bytes.c_str()); }},
      {"String from encoded text", Call::WideToMultiByte, "kiv/osdep/WideToAnsi.cpp",
       [&] { String(units.data(), units.size(), "US-ASCII"); }},
      {"String from WString", Call::WideToMultiByte, "kiv/osdep/WideToAnsi.cpp",
       [&] { String{WString(units.c_str())}; }},
  };
  const DWORD errors[] = {ERROR_NO_UNICODE_TRANSLATION, ERROR_INVALID_PARAMETER};
  for (const Case& c : cases) {
    int lines[3] = {};
    for (unsigned k : {1u, 2u}) {
      for (DWORD error : errors) {
        SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(k) + " fails with " +
                     std::to_string(error));
        const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
        winapi::testing::ResetCallCounts();
        FailNth(c.call, k, error);
        try {
          c.build();
          ADD_FAILURE() << "no WinError";
        } catch (const WinError& e) {
          EXPECT_EQ(static_cast<std::int32_t>(error), e.getOSError());
          EXPECT_EQ(ErrorText(error), e.what());
          EXPECT_STREQ(c.file, e.getFile());
          lines[k] = e.getLine();
        }
        EXPECT_EQ(k, CallCount(c.call)) << "nothing is tried after the refusal";
        EXPECT_EQ(blocksBefore, vhtest::OutstandingTaskBlocks());
        FailNth(c.call, 0);
      }
    }
    EXPECT_NE(lines[1], lines[2]) << c.what << ": measuring and converting raise apart";
  }
}

TEST_F(ConversionFailure, NoMemoryForTheBlockAfterMeasuring) {
  const std::string bytes = "abc";
  const std::u16string units = u"abc";
  const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
  FailNth(Call::TaskAlloc, 1);
  EXPECT_THROW(WString(bytes.data(), bytes.size(), ""), vh::kiv::BadAllocation);
  EXPECT_EQ(1u, CallCount(Call::MultiByteToWide));
  FailNth(Call::TaskAlloc, 1);
  EXPECT_THROW(String(units.data(), units.size(), ""), vh::kiv::BadAllocation);
  EXPECT_EQ(1u, CallCount(Call::WideToMultiByte));
  EXPECT_EQ(blocksBefore, vhtest::OutstandingTaskBlocks());
}

TEST_F(ConversionFailure, FunctionsRecordTheirOwnFile) {
  const std::string bytes = "abc";
  const std::u16string units = u"abc";
  FailNth(Call::MultiByteToWide, 1, ERROR_INVALID_FLAGS);
  try {
    AnsiToWide(bytes.data(), bytes.data() + 3, "");
    ADD_FAILURE() << "no WinError";
  } catch (const WinError& e) {
    EXPECT_EQ(ERROR_INVALID_FLAGS, e.getOSError());
    EXPECT_STREQ("kiv/osdep/AnsiToWide.cpp", e.getFile());
  }
  FailNth(Call::WideToMultiByte, 1, ERROR_INVALID_FLAGS);
  try {
    WideToAnsi(units.data(), units.data() + 3, "");
    ADD_FAILURE() << "no WinError";
  } catch (const WinError& e) {
    EXPECT_EQ(ERROR_INVALID_FLAGS, e.getOSError());
    EXPECT_STREQ("kiv/osdep/WideToAnsi.cpp", e.getFile());
  }
}

using SystemCalls = StandIn;

TEST_F(SystemCalls, EmptyInputAsksNothingAndTextAsksTwice) {
  const char bytes[] = "abc";
  const char16_t units[] = u"abc";
  char16_t wide[4];
  char16_t* wideEnd = wide + 4;
  char narrow[4];
  char* narrowEnd = narrow + 4;
  AnsiToWide(bytes, bytes, "");
  AnsiToWide(bytes, bytes, "cp932", wide, wideEnd);
  WideToAnsi(units, units, "");
  WideToAnsi(units, units, "US-ASCII", narrow, narrowEnd);
  const WString noBytes(bytes, 0, "");
  const String noUnits(units, 0, "");
  const WString fromNull(static_cast<const char*>(nullptr));
  const WString fromEmpty(static_cast<const char*>(""));
  const String fromEmptyWide{WString()};
  EXPECT_EQ(0u, CallCount(Call::MultiByteToWide));
  EXPECT_EQ(0u, CallCount(Call::WideToMultiByte));

  const WString wide3(bytes, 3, "");
  const String narrow3(units, 3, "");
  EXPECT_EQ(2u, CallCount(Call::MultiByteToWide));
  EXPECT_EQ(2u, CallCount(Call::WideToMultiByte));
}

// The empty name follows the machine's ANSI code page, whatever it is set to.
TEST_F(SystemCalls, EmptyNameFollowsTheAnsiCodePage) {
  const std::u16string japanese = u"\u65E5\u672C\u8A9E";
  const std::string cp932 = "\x93\xFA\x96\x7B\x8C\xEA";
  ASSERT_NE(SystemToAnsi(932, japanese), SystemToAnsi(1252, japanese));
  winapi::testing::SetAnsiCodePage(932);
  EXPECT_EQ(cp932, Text(String(WString(japanese.c_str()))));
  EXPECT_EQ(japanese, Text(WString(cp932.c_str())));
  winapi::testing::SetAnsiCodePage(1252);
  EXPECT_EQ(SystemToAnsi(1252, japanese), Text(String(WString(japanese.c_str()))));
  EXPECT_EQ(SystemToWide(1252, cp932), Text(WString(cp932.c_str())));
}

// In every ANSI code page a character the page lacks becomes the default character,
// never a look-alike (which may be a separator), and UTF-8, which refuses the flag
// that stops best fit, converts all the same.
TEST_F(SystemCalls, NoLookAlikesInAnyAnsiCodePage) {
  const struct {
    UINT codePage;
    std::u16string name;
    std::string bytes;
  } cases[] = {
      {1252, u"C:\\\u0141\u00F3d\u017A",
       "C:\\?\xF3"
       "d?"},
      {1252, u"a\uFF0Fb\uFF3Cc\u2215d", "a?b?c?d"},
      {1250, u"C:\\\u0141\u00F3d\u017A\u00A5",
       "C:\\\xA3\xF3"
       "d\x9F?"},
      {932, u"a\u00A5b\u6a5f\u80fd", "a?b\x8B\x40\x94\x5C"},
      {936, u"\u4e57\u00A5", "\x81\x5C?"},
      {949, u"\u20A9\u8868", "?\xF8\xFA"},
      {950, u"\u529f\u2216", "\xA5\x5C?"},
      {65001, u"\u0141\uFF0F", "\xC5\x81\xEF\xBC\x8F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    winapi::testing::SetAnsiCodePage(c.codePage);
    EXPECT_EQ(c.bytes, Text(String(WString(c.name.c_str()))));
  }
}

// Inputs and outputs in heap blocks of exactly their size: any read or write outside
// them is an AddressSanitizer report. Bad bytes and lone surrogates at the very end
// of the input are where a converter is most tempted to look further.
TEST_F(SystemCalls, ExactSizeBuffersAreNeverOverrun) {
  const char* pages[] = {"", "US-ASCII", "cp932"};
  const std::string byteInputs[] = {
      "a"s,
      "\x93"s,
      "ab\x93"s,
      "\x93\xFA"s,
      "\x81\x7F\x93"s,
      "\xFF\x80\x00\x81"s,
      "\x93\xFA\x96\x7B\x8C\xEA"s,
      std::string(300, '\x93'),
  };
  const std::u16string unitInputs[] = {
      u"a"s,
      u"\xD800"s,
      u"ab\xD83D"s,
      u"\xDC00x"s,
      u"\U0001F600"s,
      u"\u65E5\u672C\u8A9E"s,
      u"\u041F\0\u0440"s,
      std::u16string(300, u'\xD800'),
  };
  for (const char* page : pages) {
    SCOPED_TRACE(std::string("encoding \"") + page + "\"");
    for (const std::string& text : byteInputs) {
      SCOPED_TRACE(::testing::PrintToString(text));
      std::unique_ptr<char[]> input(new char[text.size()]);
      std::copy(text.begin(), text.end(), input.get());
      const char* first = input.get();
      const char* last = first + text.size();
      const std::size_t n = AnsiToWide(first, last, page);
      std::unique_ptr<char16_t[]> output(new char16_t[n]);
      char16_t* outEnd = output.get() + n;
      ASSERT_EQ(n, AnsiToWide(first, last, page, output.get(), outEnd));
      EXPECT_EQ(output.get() + n, outEnd);
      EXPECT_EQ(std::u16string(output.get(), n), Text(WString(first, text.size(), page)));
      if (n > 1) {
        std::unique_ptr<char16_t[]> small(new char16_t[n - 1]);
        char16_t* smallEnd = small.get() + (n - 1);
        EXPECT_THROW(AnsiToWide(first, last, page, small.get(), smallEnd), WinError);
      }
    }
    for (const std::u16string& text : unitInputs) {
      SCOPED_TRACE(::testing::PrintToString(text));
      std::unique_ptr<char16_t[]> input(new char16_t[text.size()]);
      std::copy(text.begin(), text.end(), input.get());
      const char16_t* first = input.get();
      const char16_t* last = first + text.size();
      const std::size_t n = WideToAnsi(first, last, page);
      std::unique_ptr<char[]> output(new char[n]);
      char* outEnd = output.get() + n;
      ASSERT_EQ(n, WideToAnsi(first, last, page, output.get(), outEnd));
      EXPECT_EQ(output.get() + n, outEnd);
      EXPECT_EQ(std::string(output.get(), n), Text(String(first, text.size(), page)));
      if (n > 1) {
        std::unique_ptr<char[]> small(new char[n - 1]);
        char* smallEnd = small.get() + (n - 1);
        EXPECT_THROW(WideToAnsi(first, last, page, small.get(), smallEnd), WinError);
      }
    }
  }
}

}  // namespace
