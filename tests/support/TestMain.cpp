// The main of every test program: a test that leaves a task block outstanding fails,
// and natively each test starts and ends with the Win32 stand-in's settings reset.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/TaskMemory.h"
#if !defined(_WIN32)
#include "winapi/testing.h"
#endif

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

#if !defined(_WIN32)
// Every test starts from the stand-in's initial settings (no pending failures, counts
// at zero, an empty registry, code page 1252, ...), whatever the one before it left;
// and ends with them, so a suite's set-up between tests finds them too. Leaks stay
// counted across the reset, for the check above.
class StandInReset : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { winapi::testing::ResetAll(); }
  void OnTestEnd(const ::testing::TestInfo&) override { winapi::testing::ResetAll(); }
};
#endif

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vhtest::InstallTaskMemoryAccounting();
  // Ahead of the result printer, so a leak shows on the test's own result line.
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
#if !defined(_WIN32)
  // First: its start runs before the leak check takes its count, its end after.
  listeners.Append(new StandInReset);
#endif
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
