// Exceptions whose construction meets a failing system: no text for a number, no
// memory for a message. Reached through the stand-in's controls.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "TaskMemory.h"
#include "kiv/Exception.h"
#include "kiv/osdep/OSException.h"
#include "winapi/testing.h"

namespace {

using vh::kiv::String;
using vh::kiv::osdep::OSException;
using vh::kiv::osdep::WinError;
using winapi::testing::Call;
using winapi::testing::CallCount;
using winapi::testing::FailNth;
using winapi::testing::OutstandingLocalBlocks;
namespace ex = vh::kiv::exception;

class ExceptionFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::testing::ClearFailures();
    localsBefore = OutstandingLocalBlocks();
  }
  void TearDown() override {
    winapi::testing::ClearFailures();
    EXPECT_EQ(OutstandingLocalBlocks(), localsBefore) << "a system text was not released";
  }
  // Raises bad_alloc ("bad allocation") and leaves no task block behind.
  template <class Make>
  static void ExpectBadAllocation(Make make) {
    const std::size_t outstanding = vhtest::OutstandingTaskBlocks();
    try {
      make();
      ADD_FAILURE() << "no bad_alloc";
    } catch (const std::bad_alloc& e) {
      EXPECT_STREQ(e.what(), "bad allocation");
    }
    EXPECT_EQ(vhtest::OutstandingTaskBlocks(), outstanding);
  }
  std::size_t localsBefore = 0;
};

TEST_F(ExceptionFailures, WinErrorFetchesAndReleasesTextOnlyWhenBuiltFromANumber) {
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

TEST_F(ExceptionFailures, NoSystemTextLeavesUnknownError) {
  FailNth(Call::FormatMessage, 1);
  const WinError e(ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(e.what(), "Unknown error");
  EXPECT_EQ(e.getOSError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(e.getErrorCode(), 7);
}

TEST_F(ExceptionFailures, NoMemoryForTheMessageLeavesNothingBehind) {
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
    ex::NotFound2 e{String("")};
  });
  ExpectBadAllocation([] {
    const String name("name");
    FailNth(Call::TaskAlloc, 1);
    ex::NotFound2 e(name);
  });
  ExpectBadAllocation([] {
    FailNth(Call::TaskAlloc, 1);
    OSException e;
  });
}

TEST_F(ExceptionFailures, CopyWithoutMemoryFailsAndKeepsTheOriginal) {
  const ex::NotFound2 original = vh::kiv::WithLocation(ex::NotFound2(String("dir")), "f.cpp", 3);
  const WinError winOriginal(String("text"), 5);
  ExpectBadAllocation([&] {
    FailNth(Call::TaskAlloc, 1);
    ex::NotFound2 copy(original);
  });
  ExpectBadAllocation([&] {
    FailNth(Call::TaskAlloc, 1);
    WinError copy(winOriginal);
  });
  EXPECT_STREQ(original.what(), "Not found: dir");
  EXPECT_EQ(original.getLine(), 3);
  EXPECT_STREQ(winOriginal.what(), "text");
}

}  // namespace
