// The main of every test program: a test that leaves a task block outstanding fails.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/TaskMemory.h"

namespace {

class TaskLeakCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    before = vhtest::OutstandingTaskBlocks();
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const std::size_t after = vhtest::OutstandingTaskBlocks();
    if (after != before) {
      ADD_FAILURE_AT(info.file(), info.line())
          << "task blocks outstanding: " << before << " before the test, " << after << " after";
    }
  }

 private:
  std::size_t before = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vhtest::InstallTaskMemoryAccounting();
  // Ahead of the result printer, so a leak shows on the test's own result line.
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new TaskLeakCheck);
  if (printer != nullptr) listeners.Append(printer);
  const int result = RUN_ALL_TESTS();
  // ctest counts the test skipped on this line alone (tests/CMakeLists.txt): gtest also
  // marks tests skipped whose suite's set-up failed, and those failed.
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (result == 0 && unit.skipped_test_count() > 0 && !unit.Failed()) {
    std::printf("%s\n", VH_SKIPPED_MARK);
  }
  // The program's own result, as its last line: should Wine's loader die after main
  // has returned, the Wine runner can still tell what the program itself gave.
  std::printf("%s%d\n", VH_FINISHED_MARK, result);
  std::fflush(stdout);
  return result;
}
