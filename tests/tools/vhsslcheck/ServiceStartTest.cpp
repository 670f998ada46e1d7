// How the check tool reads a service's command line and finds the services that start
// the server: the binary path as the service control manager starts it (quoted,
// unquoted with blanks, ".exe" added), the arguments as the C runtime splits them, and
// the arguments as appweb.exe reads them.
#include <gtest/gtest.h>

#include <cwctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/vhsslcheck/server/ServiceStart.h"

namespace {

using vh::vhsslcheck::ReadServerArguments;
using vh::vhsslcheck::ReadServiceCommand;
using vh::vhsslcheck::ServerService;
using vh::vhsslcheck::ServiceConfig;
using vh::vhsslcheck::ServicesOf;
using vh::vhsslcheck::SplitArguments;

// The files of the machine these cases run on, found as Windows finds a name: by
// either separator and in any case.
std::set<std::wstring>& Files() {
  static std::set<std::wstring> files;
  return files;
}
std::wstring Folded(std::wstring path) {
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  return path;
}
bool IsFile(const std::wstring& path) {
  for (const std::wstring& file : Files()) {
    if (Folded(file) == Folded(path)) return true;
  }
  return false;
}

using Strings = std::vector<std::wstring>;

TEST(ServiceStart, BinaryPathsAsTheManagerStartsThem) {
  const struct {
    const char* name;
    Strings files;
    std::wstring binaryPath;
    std::wstring program;  // empty: none
    Strings arguments;
  } cases[] = {
      {"quoted, with arguments",
       {L"C:\\Program Files\\Appweb\\bin\\appweb.exe"},
       L"\"C:\\Program Files\\Appweb\\bin\\appweb.exe\" --config \"C:\\a b\\appweb.conf\"",
       L"C:\\Program Files\\Appweb\\bin\\appweb.exe",
       {L"--config", L"C:\\a b\\appweb.conf"}},
      {"quoted, .exe added",
       {L"C:\\Appweb\\bin\\appweb.exe"},
       L"\"C:\\Appweb\\bin\\appweb\"",
       L"C:\\Appweb\\bin\\appweb.exe",
       {}},
      {"unquoted, no blank",
       {L"C:\\Appweb\\bin\\appweb.exe"},
       L"C:\\Appweb\\bin\\appweb.exe --log x:2",
       L"C:\\Appweb\\bin\\appweb.exe",
       {L"--log", L"x:2"}},
      // Each blank in turn: "C:\Program.exe" first, then "C:\Program Files\Appweb.exe", ...
      {"unquoted with blanks",
       {L"C:\\Program Files\\Appweb Server\\bin\\appweb.exe"},
       L"C:\\Program Files\\Appweb Server\\bin\\appweb.exe --config c.conf",
       L"C:\\Program Files\\Appweb Server\\bin\\appweb.exe",
       {L"--config", L"c.conf"}},
      {"unquoted, an earlier name is a program",
       {L"C:\\Program.exe", L"C:\\Program Files\\Appweb\\bin\\appweb.exe"},
       L"C:\\Program Files\\Appweb\\bin\\appweb.exe",
       L"C:\\Program.exe",
       {L"Files\\Appweb\\bin\\appweb.exe"}},
      {"unquoted, a folder's name with .exe added",
       {L"C:\\Program Files\\Appweb.exe", L"C:\\Program Files\\Appweb Server\\bin\\appweb.exe"},
       L"C:\\Program Files\\Appweb Server\\bin\\appweb.exe",
       L"C:\\Program Files\\Appweb.exe",
       {L"Server\\bin\\appweb.exe"}},
      {"no such program", {}, L"C:\\Appweb\\bin\\appweb.exe", L"", {}},
      {"an extension of its own",
       {L"C:\\A\\run.cmd"},
       L"C:\\A\\run.cmd x",
       L"C:\\A\\run.cmd",
       {L"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files() = std::set<std::wstring>(c.files.begin(), c.files.end());
    const auto command = ReadServiceCommand(c.binaryPath, IsFile);
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(command.arguments, c.arguments);
  }
  Files().clear();
}

TEST(ServiceStart, ArgumentsAsTheCRuntimeSplitsThem) {
  const struct {
    std::wstring line;
    Strings arguments;
  } cases[] = {
      {L"", {}},
      {L"  a\tb  ", {L"a", L"b"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},  // two backslashes before a quote: one, and the quote opens
      {L"a\\\"b", {L"a\"b"}},          // an odd count: the quote is a character
      {L"a\\b\\\\c", {L"a\\b\\\\c"}},  // backslashes not before a quote stay
      {L"\"a\"\"b\"", {L"a\"b"}},      // two quotes inside quotes: one
      {L"\"\"", {L""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.line.begin(), c.line.end())));
    EXPECT_EQ(SplitArguments(c.line), c.arguments);
  }
}

// Only a service whose program is this appweb.exe runs it; one whose command line
// names it, or Appweb's manager beside it, starts it in its own way.
TEST(ServiceStart, TheServicesOfThisServer) {
  Files() = {L"C:\\Program Files\\Appweb\\bin\\appweb.exe",
             L"C:\\Program Files\\Appweb\\bin\\appman.exe", L"C:\\Other\\appweb.exe",
             L"C:\\Tools\\wrapper.exe", L"C:\\Windows\\System32\\svchost.exe"};
  const std::vector<ServiceConfig> services = {
      {L"Audio", L"Audio", L"C:\\Windows\\System32\\svchost.exe -k audio", L"LocalSystem"},
      {L"Direct", L"Appweb direct",
       L"\"C:\\PROGRAM FILES\\appweb\\BIN\\appweb.exe\" --config C:\\etc\\appweb.conf",
       L"NT AUTHORITY\\LocalService"},
      {L"Slashes", L"Appweb slashes", L"\"C:/Program Files/Appweb/bin/appweb.exe\"",
       L"LocalSystem"},
      {L"Manager", L"Appweb manager", L"\"C:\\Program Files\\Appweb\\bin\\appman.exe\" run",
       L"LocalSystem"},
      {L"Wrapped", L"Appweb wrapped",
       L"C:\\Tools\\wrapper.exe \"C:\\Program Files\\Appweb\\bin\\appweb.exe\"", L".\\web"},
      {L"Other", L"Another appweb", L"C:\\Other\\appweb.exe", L"LocalSystem"},
      // Unquoted, so the manager starts C:\Program.exe, were it there: not this server.
      {L"Unquoted", L"Appweb unquoted", L"C:\\Program Files\\Appweb\\bin\\appweb.exe",
       L"LocalSystem"},
  };
  Files().insert(L"C:\\Program.exe");
  const std::vector<ServerService> found =
      ServicesOf(L"C:\\Program Files\\Appweb\\bin\\appweb.exe", services, IsFile);
  std::vector<std::pair<std::string, bool>> seen;
  for (const ServerService& s : found) seen.emplace_back(s.name, s.runsServer);
  // The unquoted one names the path: a program that starts it, as far as the tool can tell.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"Direct", true},
                                                             {"Slashes", true},
                                                             {"Manager", false},
                                                             {"Wrapped", false},
                                                             {"Unquoted", false}}));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].account, "NT AUTHORITY\\LocalService");
  EXPECT_EQ(found[0].arguments, (std::vector<std::string>{"--config", "C:\\etc\\appweb.conf"}));
  EXPECT_EQ(found[0].displayName, "Appweb direct");
  EXPECT_EQ(found[2].program, "C:\\Program Files\\Appweb\\bin\\appman.exe");
  Files().clear();
}

TEST(ServiceStart, TheArgumentsAsAppwebReadsThem) {
  const struct {
    Strings arguments;
    std::optional<std::wstring> config;
    Strings notModelled;
  } cases[] = {
      {{}, std::nullopt, {}},
      {{L"--config", L"C:\\a.conf"}, L"C:\\a.conf", {}},
      {{L"--conf", L"a.conf", L"--log", L"C:\\l.txt:2", L"-v", L"--threads", L"4"}, L"a.conf", {}},
      {{L"--home", L"C:\\srv", L"--config", L"a.conf"}, L"a.conf", {L"--home", L"C:\\srv"}},
      {{L"--name", L"web"}, std::nullopt, {L"--name", L"web"}},
      {{L"--chroot", L"C:\\j"}, std::nullopt, {L"--chroot", L"C:\\j"}},
      {{L"--config"}, std::nullopt, {L"--config"}},
      // An address to listen on: the server reads no configuration.
      {{L"127.0.0.1:80", L"C:\\web"}, std::nullopt, {L"127.0.0.1:80", L"C:\\web"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    const auto read = ReadServerArguments(c.arguments);
    EXPECT_EQ(read.config, c.config);
    EXPECT_EQ(read.notModelled, c.notModelled);
  }
}

}  // namespace
