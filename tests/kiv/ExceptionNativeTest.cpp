// Exceptions whose construction meets a failing system: no memory for a message or
// a copy. Reached through the stand-in's controls.
#include <gtest/gtest.h>

#include <new>

#include "kiv/Exception.h"
#include "support/BadAllocation.h"
#include "support/TaskMemory.h"
#include "winapi/testing.h"

namespace {

using vh::kiv::String;
using vhtest::ExpectBadAllocation;
using winapi::testing::Call;
using winapi::testing::FailNth;
using winapi::testing::OutstandingLocalBlocks;
namespace ex = vh::kiv::exception;

class ExceptionFailures : public ::testing::Test {
 protected:
  void SetUp() override { localsBefore = OutstandingLocalBlocks(); }
  void TearDown() override {
    EXPECT_EQ(OutstandingLocalBlocks(), localsBefore) << "a system text was not released";
  }
  std::size_t localsBefore = 0;
};

TEST_F(ExceptionFailures, NoMemoryForTheMessageLeavesNothingBehind) {
  ExpectBadAllocation([] {
    FailNth(Call::TaskAlloc, 1);
    ex::NotFound2 e{String("")};
  });
  ExpectBadAllocation([] {
    const String name("name");
    FailNth(Call::TaskAlloc, 1);
    ex::NotFound2 e(name);
  });
}

TEST_F(ExceptionFailures, CopyWithoutMemoryFailsAndKeepsTheOriginal) {
  const ex::NotFound2 original = vh::kiv::WithLocation(ex::NotFound2(String("dir")), "f.cpp", 3);
  ExpectBadAllocation([&] {
    FailNth(Call::TaskAlloc, 1);
    ex::NotFound2 copy(original);
  });
  EXPECT_STREQ(original.what(), "Not found: dir");
  EXPECT_EQ(original.getLine(), 3);
}

}  // namespace
