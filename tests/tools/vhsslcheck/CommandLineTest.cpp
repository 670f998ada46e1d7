// The tool's command line: the arguments into options, the usage errors with what
// came from outside shown escaped, the named folders against a file system given as
// a set of names, and --conf taken as the server takes its --config (as Appweb 4.1 was
// seen to do under Wine: "--config \\?\C:\x\a.conf" found, then "Can't open
// \?\C:\x\a.conf for config directives", exit 237).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/vhsslcheck/cli/CommandLine.h"

namespace {

using vh::vhsslcheck::CheckNamedPlaces;
using vh::vhsslcheck::CommandLine;
using vh::vhsslcheck::ConfigAsServerOpensIt;
using vh::vhsslcheck::FileSystemView;
using vh::vhsslcheck::ReadCommandLine;
using vh::vhsslcheck::Shown;

struct ReadCase {
  const char* name;
  std::vector<std::wstring> arguments;
  std::wstring serverDir, serverCwd, conf;
  bool json, init, noServer, help;
  std::string error;
};

TEST(CommandLine, ReadsEachOptionAndStopsAtTheFirstError) {
  const ReadCase cases[] = {
      {"none", {}, L"", L"", L"", false, false, false, false, ""},
      {"every option",
       {L"--json", L"--init", L"--no-server", L"--server-dir", L"C:\\s", L"--server-cwd", L"C:\\w",
        L"--conf", L"a.conf"},
       L"C:\\s",
       L"C:\\w",
       L"a.conf",
       true,
       true,
       true,
       false,
       ""},
      {"a value that looks like an option is a value",
       {L"--conf", L"--json"},
       L"",
       L"",
       L"--json",
       false,
       false,
       false,
       false,
       ""},
      {"the last of a repeated value",
       {L"--conf", L"a", L"--conf", L"b"},
       L"",
       L"",
       L"b",
       false,
       false,
       false,
       false,
       ""},
      {"value missing at the end",
       {L"--json", L"--server-dir"},
       L"",
       L"",
       L"",
       true,
       false,
       false,
       false,
       "--server-dir needs a value"},
      {"empty value",
       {L"--conf", L"", L"--json"},
       L"",
       L"",
       L"",
       false,
       false,
       false,
       false,
       "--conf needs a value"},
      {"options are exact",
       {L"--JSON"},
       L"",
       L"",
       L"",
       false,
       false,
       false,
       false,
       "unknown option \"--JSON\""},
      {"the server's --config is not the tool's",
       {L"--config", L"a.conf"},
       L"",
       L"",
       L"",
       false,
       false,
       false,
       false,
       "unknown option \"--config\""},
      {"nothing after the first error",
       {L"-x", L"--json"},
       L"",
       L"",
       L"",
       false,
       false,
       false,
       false,
       "unknown option \"-x\""},
      {"escape and bell in an unknown option",
       {L"--\x1b[2J\a"},
       L"",
       L"",
       L"",
       false,
       false,
       false,
       false,
       "unknown option \"--\\x1B[2J\\x07\""},
      {"help wins over what follows",
       {L"--json", L"/?", L"-x"},
       L"",
       L"",
       L"",
       true,
       false,
       false,
       true,
       ""},
      {"-h", {L"-h"}, L"", L"", L"", false, false, false, true, ""},
      {"--help after an error is not read",
       {L"-x", L"--help"},
       L"",
       L"",
       L"",
       false,
       false,
       false,
       false,
       "unknown option \"-x\""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = ReadCommandLine(c.arguments);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.json, c.json);
    EXPECT_EQ(line.options.callInit, c.init);
    EXPECT_EQ(line.options.noServer, c.noServer);
    EXPECT_EQ(line.options.serverDir, c.serverDir);
    EXPECT_EQ(line.options.serverCwd, c.serverCwd);
    EXPECT_EQ(line.options.conf, c.conf);
  }
}

TEST(CommandLine, ShowsControlCharactersEscapedAndTheRestAsUtf8) {
  const struct {
    std::wstring text;
    std::string shown;
  } cases[] = {
      {L"C:\\Program Files\\x", "C:\\Program Files\\x"},
      {L"\x1b]0;title\a", "\\x1B]0;title\\x07"},
      {std::wstring(1, L'\0') + L"a\tb\r\nc\x7f", "\\x00a\\x09b\\x0D\\x0Ac\\x7F"},
      // C1: U+009B is a terminal's one-character CSI; U+0085 a line end.
      {L"\x9b"
       L"31m\x85",
       "\\u009B31m\\u0085"},
      {L"a\x2028"
       L"b\x2029",
       "a\\u2028b\\u2029"},
      {L"\x00a0\x00e9\x6a5f", "\xc2\xa0\xc3\xa9\xe6\xa9\x9f"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::wstring(1, static_cast<wchar_t>(0xd800)) + L"x", "\\uD800x"},
      {L"x" + std::wstring(1, static_cast<wchar_t>(0xdc00)), "x\\uDC00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.text), c.shown) << c.shown;
  }
}

// The file system of a case: the names that exist, and the folders among them.
std::set<std::wstring> gFiles;
std::set<std::wstring> gFolders;
const FileSystemView kView = {
    [](const std::wstring& p) { return gFiles.count(p) != 0 || gFolders.count(p) != 0; },
    [](const std::wstring& p) { return gFolders.count(p) != 0; }};

TEST(CommandLine, TakesTheConfigurationAsTheServerOpensIt) {
  gFolders = {};
  gFiles = {L"\\\\?\\C:\\x\\a.conf", L"\\\\host\\share\\a.conf",
            L"C:\\x\\\\a.conf",      L"//?/C:/x/a.conf",
            L"C:/x/a.conf",          L"a.conf",
            L"C:\\x\\a.conf\\"};
  const struct {
    std::wstring name, opened;
  } cases[] = {
      {L"\\\\?\\C:\\x\\a.conf", L"\\?\\C:\\x\\a.conf"},
      {L"\\\\host\\share\\a.conf", L"\\host\\share\\a.conf"},
      {L"C:\\x\\\\a.conf", L"C:\\x\\a.conf"},
      {L"//?/C:/x/a.conf", L"\\?\\C:\\x\\a.conf"},
      {L"C:/x/a.conf", L"C:\\x\\a.conf"},
      {L"a.conf", L"a.conf"},
      {L"C:\\x\\a.conf\\", L"C:\\x\\a.conf\\"},
      // Not found as given: the server stops there, and says so with that name.
      {L"\\\\?\\C:\\missing.conf", L"\\\\?\\C:\\missing.conf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigAsServerOpensIt(c.name, kView), c.opened) << Shown(c.name);
  }
}

TEST(CommandLine, NamedPlacesThatAreWrongAreUsageErrorsShownEscaped) {
  gFolders = {L"C:\\srv", L"C:\\srv\\sub", L"C:\\dir", L"C:\\dir\\appweb.exe"};
  gFiles = {L"C:\\srv\\appweb.exe", L"\\\\?\\C:\\srv\\appweb.conf"};
  const std::string noExe =
      "\": run the tool from the server's folder (copy vhsslcheck.exe beside appweb.exe), or "
      "name that folder with --server-dir";
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::wstring serverDir;  // as ServerDirectory gives it
    std::string error;
    std::wstring conf;  // the configuration the check is given
  } cases[] = {
      {"all there",
       {L"--server-dir", L"C:\\srv", L"--server-cwd", L"C:\\srv\\sub"},
       L"C:\\srv",
       "",
       L""},
      {"no such server folder",
       {L"--server-dir", L"C:\\no\x1b[1m"},
       L"C:\\no\x1b[1m",
       "the server's folder \"C:\\no\\x1B[1m\" does not exist (--server-dir names the folder of "
       "appweb.exe)",
       L""},
      {"a file for the server's folder",
       {L"--server-dir", L"C:\\srv\\appweb.exe"},
       L"C:\\srv\\appweb.exe",
       "the server's folder \"C:\\srv\\appweb.exe\" does not exist (--server-dir names the "
       "folder of appweb.exe)",
       L""},
      {"no such working directory",
       {L"--server-dir", L"C:\\srv", L"--server-cwd", L"C:\\w\a"},
       L"C:\\srv",
       "the server's working directory \"C:\\w\\x07\" does not exist",
       L""},
      {"no appweb.exe in the tool's own folder",
       {},
       L"C:\\tool\x9b",
       "no appweb.exe in "
       "\"C:\\tool\\u009B" +
           noExe,
       L""},
      {"appweb.exe a folder",
       {L"--server-dir", L"C:\\dir"},
       L"C:\\dir",
       "no appweb.exe in \"C:\\dir" + noExe,
       L""},
      {"no server: appweb.exe not looked for", {L"--no-server"}, L"C:\\tool", "", L""},
      {"the configuration as the server opens it",
       {L"--server-dir", L"C:\\srv", L"--conf", L"\\\\?\\C:\\srv\\appweb.conf"},
       L"C:\\srv",
       "",
       L"\\?\\C:\\srv\\appweb.conf"},
      {"an error read first stays",
       {L"--server-dir"},
       L"C:\\none",
       "--server-dir needs a value",
       L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine line = ReadCommandLine(c.arguments);
    CheckNamedPlaces(line, c.serverDir, kView);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.options.conf, c.conf);
  }
}

}  // namespace
