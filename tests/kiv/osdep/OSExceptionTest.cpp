// WinError: the portable code of each Win32 error number, the system's text it
// carries, and the thread's last error read by the default constructor.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kiv/Exception.h"
#include "kiv/osdep/OSException.h"
#include "support/SystemText.h"

namespace {

using vh::kiv::String;
using vh::kiv::osdep::WinError;
namespace ex = vh::kiv::exception;

constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

using vhtest::kKnownErrors;
using vhtest::SystemText;

TEST(WinErrorCode, FollowsTheMappingTable) {
  struct Case {
    std::int32_t number;
    std::int32_t code;
  } const cases[] = {
      {0, 0},
      {2, 7},
      {3, 7},
      {15, 7},
      {4, 11},
      {5, Code(0x80070005)},
      {6, 1},
      {87, 1},
      {8, 2},
      {14, 2},
      {11, 23},
      {16, 8},
      {19, 8},
      {32, 8},
      {33, 8},
      {20, 37},
      {23, -508},
      {38, 4},
      {39, 9},
      {80, -98},
      // Everything else, neighbours of the listed numbers and negatives included.
      {1, 42},
      {7, 42},
      {9, 42},
      {17, 42},
      {50, 42},
      {81, 42},
      {86, 42},
      {88, 42},
      {-1, 42},
      {Code(0x80070005), 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("number " + std::to_string(c.number));
    const WinError fromNumber(c.number);
    EXPECT_EQ(fromNumber.getErrorCode(), c.code);
    EXPECT_EQ(static_cast<const ex::Exception&>(fromNumber).getErrorCode(), c.code);
    EXPECT_EQ(fromNumber.getOSError(), c.number);
    const WinError fromMessage(String("given"), c.number);
    EXPECT_EQ(fromMessage.getErrorCode(), c.code);
    EXPECT_STREQ(fromMessage.what(), "given");
  }
}

// The system's texts for a handful of numbers, as stated in kKnownErrors: the system
// gives exactly that text, and WinError keeps its one line without the full stop.
TEST(WinErrorText, IsTheSystemTextLessItsLastCharacterAndLineBreak) {
  for (const vhtest::KnownError& known : kKnownErrors) {
    SCOPED_TRACE("number " + std::to_string(known.number));
    EXPECT_EQ(SystemText(known.number), known.systemText);
    const WinError e(static_cast<std::int32_t>(known.number));
    EXPECT_STREQ(e.what(), known.text);
    EXPECT_EQ(e.getOSError(), static_cast<std::int32_t>(known.number));
  }
}

TEST(WinErrorText, UnknownNumberKeepsUnknownError) {
  const std::int32_t number = 0x2000FFFF;  // the customer range: no system text
  ASSERT_EQ(SystemText(static_cast<DWORD>(number)), "");
  const WinError e(number);
  EXPECT_STREQ(e.what(), "Unknown error");
  EXPECT_EQ(e.getOSError(), number);
  EXPECT_EQ(e.getErrorCode(), 42);
}

TEST(WinErrorText, DefaultReadsTheThreadsLastError) {
  const WinError fromNumber(ERROR_ACCESS_DENIED);
  ::SetLastError(ERROR_ACCESS_DENIED);
  const WinError fromLastError;
  EXPECT_EQ(fromLastError.getOSError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fromLastError.getErrorCode(), Code(0x80070005));
  EXPECT_STREQ(fromLastError.what(), fromNumber.what());
}

}  // namespace
