// The tests' child-process runner: a program Windows cannot start is tried once more,
// and the restart is said and logged; a program that ran is started once, whatever
// its end; a program over its time limit, or whose output a process it started keeps
// open, fails the test, saying how long it ran, and is killed with all it started.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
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
  vhtest::ChildRun run(const std::wstring& commandLine, DWORD timeoutMs = 30000) {
    return vhtest::RunChild(commandLine, FromAnsi(dir), vhtest::ErrorOutput::Apart, timeoutMs);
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

// The runner's own probe program (child_probe.cpp).
std::wstring Probe(const std::wstring& arguments) {
  return L"\"" + FromAnsi(vhtest::BinaryDir()) + L"\\bin\\child_probe.exe\" " + arguments;
}

// Whether the process `id` has ended (or is gone), waiting for it up to `ms`.
bool Ended(DWORD id, DWORD ms) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// The number after `label` in `text`; 0 when there is none.
unsigned long NumberAfter(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  return at == std::string::npos ? 0 : std::strtoul(text.c_str() + at + label.size(), nullptr, 10);
}

TEST_F(ChildProcessWin32, AProgramOverItsTimeLimitOrLeavingAProcessOnItsOutputFailsAndIsKilled) {
  constexpr DWORD kLimitMs = 3000;
  struct Case {
    const wchar_t* arguments;
    const char* out;      // the start of its output
    const char* failure;  // the start of the failure's message, after the command line
  } const cases[] = {
      {L"sleep 60000", "sleeping", ": still running after "},
      // It ends at once; the process it started holds its output.
      {L"hold 60000", "started ", ": ended after "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vhtest::ToAnsi(c.arguments));
    vhtest::ChildRun child;
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      child = run(Probe(c.arguments), kLimitMs);
    }
    ASSERT_TRUE(child.started) << child.startError;
    EXPECT_TRUE(child.timedOut);
    const bool held = std::string(c.out) == "started ";
    if (!held) {
      EXPECT_GE(child.ranMs, kLimitMs);
    }
    EXPECT_LT(child.ranMs, kLimitMs + 10000) << "stopped late";
    EXPECT_EQ(child.out.rfind(c.out, 0), 0u) << child.out;
    // One failure, which names the program and says how long it ran.
    ASSERT_EQ(failures.size(), 1) << "one failure of the test";
    const std::string message = failures.GetTestPartResult(0).message();
    const std::string failure = vhtest::ToAnsi(Probe(c.arguments)) + c.failure;
    EXPECT_NE(message.find(failure), std::string::npos) << message;
    const unsigned long saidRan = NumberAfter(message, failure);
    EXPECT_LE(saidRan, child.ranMs) << message;
    if (held) {
      EXPECT_NE(message.find(" ms, but a process it started still held its output after "),
                std::string::npos)
          << message;
    } else {
      EXPECT_GE(saidRan, kLimitMs) << message;
      EXPECT_NE(message.find(" ms, past its time limit 3000 ms: killed"), std::string::npos)
          << message;
    }
    // Nothing of it is left running.
    EXPECT_TRUE(Ended(child.processId, 5000)) << "the program still runs";
    const unsigned long started = NumberAfter(child.out, "started ");
    if (std::string(c.out) == "started ") {
      ASSERT_NE(started, 0u) << child.out << child.err;
      EXPECT_TRUE(Ended(started, 5000)) << "the process it started still runs";
    }
  }
}

// A crash ends the run at once, with the exception's code: no crash dialog keeps the
// program, or its output, waiting. (Under Wine its debugger adds a backtrace.)
TEST_F(ChildProcessWin32, AProgramThatCrashesEndsItsRunAtOnce) {
  const vhtest::ChildRun child = run(Probe(L"crash"));
  ASSERT_TRUE(child.started) << child.startError;
  EXPECT_FALSE(child.timedOut);
  EXPECT_EQ(child.exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(child.out.rfind("crashing", 0), 0u) << child.out;
  EXPECT_LT(child.ranMs, 10000u);
}

}  // namespace
