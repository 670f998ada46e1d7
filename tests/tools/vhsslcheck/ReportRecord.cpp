#include "ReportRecord.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <string>

#include "support/TestText.h"

namespace vhtest {

void RecordToolRun(const std::wstring& commandLine, const ChildRun& run) {
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"VH_REPORT_RECORD", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside";
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  // The same test runs again under another ANSI code page (the cp932 rows).
  name += ".cp" + std::to_string(::GetACP());
  // A test that runs the tool more than once keeps every run, in order.
  static std::map<std::string, int> runs;
  const int number = ++runs[name];
  const std::wstring file =
      std::wstring(folder) + L"\\" + FromAnsi(name + "." + std::to_string(number) + ".txt");
  std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
  out << "command: " << ToUtf8(commandLine) << "\nexit: " << run.exitCode
      << "\ntimed out: " << run.timedOut << "\n--- stdout\n"
      << run.out << "\n--- stderr\n"
      << run.err << "\n";
  if (!out) ADD_FAILURE() << "could not record the run in " << ToUtf8(file);
}

}  // namespace vhtest
