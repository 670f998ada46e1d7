// Whole-text conversions over the stand-in: a length beyond what the system's calls
// count in never reaches them, and a refusal at either call (the measurement, the
// conversion) raises the system's error.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiv/Exception.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/TextConversion.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::kiv::exception::OutOfRange;
using vh::kiv::osdep::FromUtf16;
using vh::kiv::osdep::kUtf8;
using vh::kiv::osdep::ToUtf16;
using vh::kiv::osdep::WinError;

// One past what an int counts: the guard refuses it before any call, without reading
// the text (the views below are longer than their buffers, and nothing may touch them).
TEST(TextConversionNative, ALengthBeyondIntReachesNoCall) {
  static_assert(SIZE_MAX > INT_MAX, "the native build counts sizes in 64 bits");
  const std::size_t tooLong = std::size_t{INT_MAX} + 1;
  static const char bytes[1] = {};
  static const char16_t units[1] = {};
  EXPECT_THROW(ToUtf16(std::string_view(bytes, tooLong), kUtf8), OutOfRange);
  EXPECT_THROW(FromUtf16(std::u16string_view(units, tooLong), kUtf8), OutOfRange);
  EXPECT_EQ(wt::CallCount(wt::Call::MultiByteToWide), 0u);
  EXPECT_EQ(wt::CallCount(wt::Call::WideToMultiByte), 0u);
}

TEST(TextConversionNative, EitherCallsRefusalIsRaised) {
  for (unsigned k : {1u, 2u}) {
    SCOPED_TRACE("call " + std::to_string(k));
    wt::ResetCallCounts();
    wt::FailNth(wt::Call::MultiByteToWide, k, ERROR_NO_UNICODE_TRANSLATION);
    try {
      ToUtf16("abc", kUtf8);
      ADD_FAILURE() << "no WinError";
    } catch (const WinError& e) {
      EXPECT_EQ(e.getOSError(), static_cast<std::int32_t>(ERROR_NO_UNICODE_TRANSLATION));
    }
    EXPECT_EQ(wt::CallCount(wt::Call::MultiByteToWide), k);
    wt::ClearFailures();
    wt::FailNth(wt::Call::WideToMultiByte, k, ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_THROW(FromUtf16(u"abc", kUtf8), WinError);
    wt::ClearFailures();
  }
}

}  // namespace
