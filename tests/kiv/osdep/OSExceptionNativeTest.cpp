// WinError and OSException when their construction meets a failing system: no text
// for a number, no memory for a message or a copy. Reached through the stand-in's
// controls.
#include <gtest/gtest.h>

#include <new>

#include "kiv/osdep/OSException.h"
#include "support/BadAllocation.h"
#include "support/TaskMemory.h"
#include "winapi/testing.h"

namespace {

using vh::kiv::String;
using vh::kiv::osdep::OSException;
using vh::kiv::osdep::WinError;
using vhtest::ExpectBadAllocation;
using winapi::testing::Call;
using winapi::testing::CallCount;
using winapi::testing::FailNth;
using winapi::testing::OutstandingLocalBlocks;

class WinErrorFailures : public ::testing::Test {
 protected:
  void SetUp() override { localsBefore = OutstandingLocalBlocks(); }
  void TearDown() override {
    EXPECT_EQ(OutstandingLocalBlocks(), localsBefore) << "a system text was not released";
  }
  std::size_t localsBefore = 0;
};

TEST_F(WinErrorFailures, FetchesAndReleasesTextOnlyWhenBuiltFromANumber) {
  const unsigned before = CallCount(Call::FormatMessage);
  {
    const WinError given(String("library not loaded"), 9999);
    const OSException plain(String("x"), 2);
    EXPECT_EQ(CallCount(Call::FormatMessage), before);
    EXPECT_STREQ(given.what(), "library not loaded");
  }
  const WinError fromNumber(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CallCount(Call::FormatMessage), before + 1);
  EXPECT_STREQ(fromNumber.what(), "The system cannot find the file specified");
}

TEST_F(WinErrorFailures, NoSystemTextLeavesUnknownError) {
  FailNth(Call::FormatMessage, 1);
  const WinError e(ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(e.what(), "Unknown error");
  EXPECT_EQ(e.getOSError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(e.getErrorCode(), 7);
}

TEST_F(WinErrorFailures, NoMemoryForTheMessageLeavesNothingBehind) {
  // "Unknown error" first, then the system text assigned over it.
  ExpectBadAllocation([] {
    FailNth(Call::TaskAlloc, 1);
    WinError e(ERROR_FILE_NOT_FOUND);
  });
  ExpectBadAllocation([] {
    FailNth(Call::TaskRealloc, 1);
    WinError e(ERROR_FILE_NOT_FOUND);
  });
  ExpectBadAllocation([] {
    FailNth(Call::TaskAlloc, 1);
    OSException e;
  });
}

TEST_F(WinErrorFailures, CopyWithoutMemoryFailsAndKeepsTheOriginal) {
  const WinError original(String("text"), 5);
  ExpectBadAllocation([&] {
    FailNth(Call::TaskAlloc, 1);
    WinError copy(original);
  });
  EXPECT_STREQ(original.what(), "text");
}

}  // namespace
