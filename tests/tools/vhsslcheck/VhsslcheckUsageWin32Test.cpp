// vhsslcheck.exe under Wine given a bad command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ToolScene.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::BinDir;
using vhtest::FromAnsi;
using vhtest::Lines;
using vhtest::ToAnsi;
using vhtest::ToolRun;

// A bad command line: one line that says what is wrong, then the usage; exit code 2.
TEST(VhsslcheckUsageWin32, BadCommandLinesGiveOneErrorLineThenTheUsageAndExitCode2) {
  const std::string dir = vhtest::MakeScratchDir("vhsslcheck_usage");
  const std::wstring missing = FromAnsi(dir) + L"\\no such folder";
  const std::wstring file = FromAnsi(dir) + L"\\a file";
  std::ofstream(fs::path(file), std::ios::binary) << "a file, not a folder";
  const std::pair<std::wstring, std::string> cases[] = {
      {L"--bogus", "vhsslcheck: unknown option \"--bogus\""},
      {L"--json extra", "vhsslcheck: unknown option \"extra\""},
      {L"--server-dir", "vhsslcheck: --server-dir needs a value"},
      {L"--conf", "vhsslcheck: --conf needs a value"},
      {L"--server-dir \"\" --init", "vhsslcheck: --server-dir needs a value"},
      {L"--conf \"\"", "vhsslcheck: --conf needs a value"},
      {L"--server-dir \"" + file + L"\"",
       "vhsslcheck: the server's folder \"" + vhtest::ToUtf8(file) +
           "\" does not exist (--server-dir names the folder of appweb.exe)"},
      {L"--init --server-dir \"" + missing + L"\"",
       "vhsslcheck: the server's folder \"" + vhtest::ToUtf8(missing) +
           "\" does not exist (--server-dir names the folder of appweb.exe)"},
      {L"--server-cwd \"" + missing + L"\"", "vhsslcheck: the server's working directory \"" +
                                                 vhtest::ToUtf8(missing) + "\" does not exist"},
      // Run where it was unpacked, with no server there: never a verdict.
      {L"--init",
       "vhsslcheck: no appweb.exe in \"" + vhtest::ToUtf8(BinDir()) +
           "\": run the tool from the server's folder (copy vhsslcheck.exe beside appweb.exe), "
           "or name that folder with --server-dir"},
      {L"--server-dir \"" + FromAnsi(dir) + L"\"",
       "vhsslcheck: no appweb.exe in \"" + dir +
           "\": run the tool from the server's folder (copy vhsslcheck.exe beside appweb.exe), "
           "or name that folder with --server-dir"},
  };
  for (const auto& [options, error] : cases) {
    const ToolRun run = vhtest::RunTool(options, FromAnsi(dir));
    EXPECT_EQ(run.exitCode, 2u) << ToAnsi(options);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = Lines(run.err);
    for (std::string& line : lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], error);
    EXPECT_EQ(lines[1],
              "usage: vhsslcheck [--json] [--init] [--server-dir DIR] [--server-cwd DIR] [--conf "
              "FILE]");
  }
  vhtest::RemoveTree(dir);
}

}  // namespace
