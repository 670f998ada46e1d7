// The one way the tests expect an allocation failure: the operation raises bad_alloc
// with the foundation's text, and leaves no task block behind.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "support/TaskMemory.h"

namespace vhtest {

template <class Operation>
void ExpectBadAllocation(Operation operation) {
  const std::size_t outstanding = OutstandingTaskBlocks();
  try {
    operation();
    ADD_FAILURE() << "no bad_alloc";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_EQ(OutstandingTaskBlocks(), outstanding) << "a task block was left behind";
}

}  // namespace vhtest
