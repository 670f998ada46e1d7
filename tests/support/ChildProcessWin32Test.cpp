// The tests' child-process runner: a program Windows cannot start is tried once more,
// and the restart is said and logged; a program that ran is started once, whatever
// its end.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

namespace {

using vhtest::FromAnsi;

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(vhtest::DiskPath(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ChildProcessWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory of each test's own: ctest runs them at the same time.
    dir = vhtest::MakeScratchDir(std::string("childprocess_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    log = dir + "\\restarts.log";
    const DWORD length = ::GetEnvironmentVariableW(L"VH_RESTART_LOG", nullptr, 0);
    if (length > 0) {
      saved.resize(length);
      saved.resize(::GetEnvironmentVariableW(L"VH_RESTART_LOG", &saved[0], length));
      hadLog = true;
    }
    // This test's restarts are its own, not the test command's.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VH_RESTART_LOG", FromAnsi(log).c_str()));
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"VH_RESTART_LOG", hadLog ? saved.c_str() : nullptr);
    vhtest::RemoveTree(dir);
  }
  vhtest::ChildRun run(const std::wstring& commandLine) {
    return vhtest::RunChild(commandLine, FromAnsi(dir), vhtest::ErrorOutput::Apart, 30000);
  }

  std::string dir;
  std::string log;
  std::wstring saved;
  bool hadLog = false;
};

TEST_F(ChildProcessWin32, ProgramThatCannotStartIsTriedOnceMoreAndLogged) {
  const std::wstring missing = FromAnsi(dir) + L"\\nothere.exe";
  const vhtest::ChildRun child = run(L"\"" + missing + L"\"");
  EXPECT_FALSE(child.started);
  EXPECT_EQ(child.startError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const std::vector<std::string> logged = FileLines(log);
  ASSERT_EQ(logged.size(), 1u) << "one restart, logged once";
  EXPECT_EQ(logged[0], "vhtest: could not start \"" + dir +
                           "\\nothere.exe\" (error 2); starting it once more");
}

TEST_F(ChildProcessWin32, ProgramThatRanIsNeverStartedAgain) {
  struct Case {
    const wchar_t* commandLine;
    DWORD exitCode;
  };
  const Case cases[] = {
      {L"cmd.exe /c \"echo ran>>ran.txt& exit 3\"", 3},
      {L"cmd.exe /c \"echo ran>>ran.txt& echo could not start 1>&2& exit 1\"", 1},
      {L"cmd.exe /c \"echo ran>>ran.txt\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vhtest::ToAnsi(c.commandLine));
    vhtest::RemoveTree(dir + "\\ran.txt");
    const vhtest::ChildRun child = run(c.commandLine);
    ASSERT_TRUE(child.started) << child.startError;
    EXPECT_EQ(child.exitCode, c.exitCode);
    EXPECT_EQ(FileLines(dir + "\\ran.txt"), std::vector<std::string>{"ran"});
    EXPECT_EQ(FileLines(log), std::vector<std::string>{}) << "no restart";
  }
}

}  // namespace
