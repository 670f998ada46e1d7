// The task-memory functions when the allocator says no, reached through the
// stand-in's controls; and the allocator reference the library holds.
#include <gtest/gtest.h>

#include <new>

#include "TaskRequestMatchers.h"
#include "kiv/TaskMem.h"
#include "support/BadAllocation.h"
#include "support/TaskMemory.h"
#include "winapi/testing.h"

namespace {

using vhtest::ExpectBadAllocation;
using vhtest::Requests;
using winapi::testing::Call;
using winapi::testing::FailNth;

using TaskMemFailures = ::testing::Test;

TEST_F(TaskMemFailures, FunctionsRaiseOnlyForRealFailures) {
  FailNth(Call::TaskAlloc, 1);
  ExpectBadAllocation([] { vh::kiv::AllocTaskMem(8); });
  void* block = vh::kiv::AllocTaskMem(8);
  FailNth(Call::TaskRealloc, 1);
  ExpectBadAllocation([&] { vh::kiv::ReallocTaskMem(block, 64); });
  // The block survived the failed resize; a resize to 0 returns it and is no failure.
  EXPECT_EQ(vh::kiv::ReallocTaskMem(block, 0), nullptr);
  // Freeing nothing does not reach the allocator.
  vhtest::ClearTaskRequests();
  vh::kiv::FreeTaskMem(nullptr);
  EXPECT_EQ(vhtest::TaskRequests(), Requests{});
}

TEST(TaskAllocatorReference, HeldForTheLifeOfTheProgram) {
  // Taken by the library's static initialisation, released only at unload.
  EXPECT_EQ(winapi::testing::TaskAllocatorReferences(), 1);
}

}  // namespace
