// vhsslcheck.exe on a real system: started as a child process under Wine, with real
// registry values in both views and the real fixture libraries in scratch
// directories, once for its text and once for its JSON. Two tables: the module's own
// start-up cases (StartupCases.h, laid out by StartupScene as for the module), where the
// tool must agree with the module on whether it starts and what its log says; and the
// tool's own situations (what a person and a script read of each step, files that are
// no DLL, odd registry values, its options).
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "support/ChildProcess.h"
#include "support/InstallerRegistry.h"
#include "support/ProgramFiles.h"
#include "support/SystemText.h"
#include "support/TestPaths.h"
#include "tests/vhSslInitModule/StartupCases.h"
#include "tests/vhSslInitModule/StartupScene.h"

namespace {

namespace fs = std::filesystem;

using vhtest::ErrorText;
using vhtest::FromAnsi;
using vhtest::Json;
using vhtest::Lines;
using vhtest::ProgramFilesFolder;
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::SetInstallerValue;
using vhtest::ToAnsi;

constexpr bool k64Bit = sizeof(void*) == 8;

std::wstring BinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\bin"; }

// One case's files: a scratch directory, libraries installed below it.
struct Scene {
  std::wstring dir;
  std::wstring cwd;  // the tool's working directory

  std::wstring fixture(const char* variant, const wchar_t* file = L"vhsslinit.dll") const {
    return FromAnsi(vhtest::FixtureDir(variant)) + L"\\" + file;
  }
  // `variant`'s vhsslinit.dll (or another of its files) into <sharedDir>\vhssl.
  void install(const char* variant, const std::wstring& sharedDir,
               const wchar_t* file = L"vhsslinit.dll") const {
    fs::create_directories(fs::path(sharedDir + L"\\vhssl"));
    fs::copy_file(fs::path(fixture(variant, file)), fs::path(sharedDir + L"\\vhssl\\" + file),
                  fs::copy_options::overwrite_existing);
  }
  void write(const std::wstring& path, const std::string& bytes) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(fs::path(path), std::ios::binary) << bytes;
  }
  // The first `length` bytes of a fixture.
  std::string head(const char* variant, std::size_t length) const {
    std::ifstream in(fs::path(fixture(variant)), std::ios::binary);
    std::string bytes(length, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(length));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(length));
    return bytes;
  }
};

// Runs vhsslcheck.exe to its end (a minute at most); its standard output and error
// apart.
vhtest::ChildRun RunTool(const std::wstring& options, const std::wstring& cwd) {
  const vhtest::ChildRun run = vhtest::RunChild(L"\"" + BinDir() + L"\\vhsslcheck.exe\" " + options,
                                                cwd, vhtest::ErrorOutput::Apart, 60000);
  if (!run.started) ADD_FAILURE() << "CreateProcessW failed: " << run.startError;
  return run;
}

std::string JsonAsText(const Json* v) {
  if (v == nullptr) return "(missing)";
  switch (v->kind) {
    case Json::Kind::String:
      return v->text;
    case Json::Kind::Boolean:
      return v->boolean ? "true" : "false";
    case Json::Kind::Number:
      return std::to_string(static_cast<long long>(v->number));
    case Json::Kind::Null:
      return "null";
    case Json::Kind::Array: {
      std::string items;
      for (const Json& item : v->items) items += (items.empty() ? "" : ",") + JsonAsText(&item);
      return "[" + items + "]";
    }
    case Json::Kind::Object:
      break;
  }
  return "{...}";
}

struct ToolCase {
  const char* name;
  void (*setUp)(Scene&);
  const wchar_t* options;
  DWORD exitCode;
  // Each must be part of one line of the text report. Placeholders: {dir} the
  // case's directory, {dir/} the same with forward slashes, {pf} the Program Files
  // folder, {tool} and {foreign} this build's and the other machine's "PE32, i386"
  // or "PE32+, x86-64", {bits} 32 or 64, {eN} the system's text for error N.
  std::vector<const char*> lines;
  // JSON members by path, with their values as JsonAsText shows them.
  std::vector<std::pair<const char*, const char*>> json;
  const char* stderrHas;  // null: standard error stays empty
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

const char* const kWouldNotStart = "Result: the module would NOT start.";
const char* const kLoadFailedLine = "    Could not load VhSslInit shared library: load() failed";

const ToolCase kCases[] = {
    {"WorkingInstall",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     0,
     {"    VHSHAREDDIR  REG_SZ \"{dir}\\shared\"  <- used", "    VHDIR        not present",
      "(for comparison only: the module does not read it):", "    the key is not present",
      "  ok    shared directory   {dir}\\shared", "from VHSHAREDDIR",
      "  ok    library path       {dir}\\shared\\vhssl\\vhsslinit.dll",
      "  ok    file               present, ", "  ok    machine            {tool} DLL, as this tool",
      "  ok    dependencies       all found: KERNEL32.dll, msvcrt.dll",
      "  ok    load               loaded", "  ok    VHSSLINIT_Init     exported (not called",
      "Result: OK, the module would load the library"},
     {{"wouldStart", "true"},
      {"sharedDirectory.source", "VHSHAREDDIR"},
      {"library.path", "{dir}\\shared\\vhssl\\vhsslinit.dll"},
      {"library.file", "present"},
      {"image.matchesTool", "true"},
      {"dependencies.missing", "[]"},
      {"load.loaded", "true"},
      {"VHSSLINIT_Init.found", "true"},
      {"VHSSLINIT_Init.called", "false"},
      {"expectedLogLine", "null"}},
     nullptr},
    {"InitCalledReturnsNonzero",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     0,
     {"  ok    VHSSLINIT_Init()   returned 2 (started)", "Result: OK, the module would start."},
     {{"wouldStart", "true"}, {"VHSSLINIT_Init.called", "true"}, {"VHSSLINIT_Init.result", "2"}},
     // What the library prints while it starts is kept off the report.
     "vhsslinit: VHSSLINIT_Init call 1 returns 2"},
    {"InitCalledReturnsZero",
     [](Scene& s) {
       s.install("ret0", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     1,
     {"FAIL  VHSSLINIT_Init()   returned 0 (its own start failed)", kWouldNotStart,
      "    Could not load VhSslInit shared library: VHSSLINIT failed"},
     {{"wouldStart", "false"},
      {"VHSSLINIT_Init.result", "0"},
      {"expectedLogLine", "Could not load VhSslInit shared library: VHSSLINIT failed"}},
     "vhsslinit: VHSSLINIT_Init call 1 returns 0"},
    {"NoStartFunction",
     [](Scene& s) {
       s.install("noinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    load               loaded", "FAIL  VHSSLINIT_Init     not exported: {e127}",
      "    Could not load VhSslInit shared library: {e127}"},
     {{"wouldStart", "false"},
      {"VHSSLINIT_Init.found", "false"},
      {"expectedLogLine", "Could not load VhSslInit shared library: {e127}"}},
     nullptr},
    {"LibraryMissing",
     [](Scene& s) {
       fs::create_directories(fs::path(s.dir + L"\\shared"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    library path       {dir}\\shared\\vhssl\\vhsslinit.dll",
      "FAIL  file               not present: its directory does not exist either",
      "  --    machine            not checked", "  --    dependencies       not checked",
      "FAIL  load               failed: error 126, {e126}",
      "  --    VHSSLINIT_Init     not looked up", kWouldNotStart, kLoadFailedLine},
     {{"wouldStart", "false"},
      {"library.file", "missing"},
      {"image", "null"},
      {"load.error", "126"},
      {"expectedLogLine", "Could not load VhSslInit shared library: load() failed"}},
     nullptr},
    {"LibraryForTheOtherMachine",
     [](Scene& s) {
       s.install(VH_FOREIGN_FIXTURE, s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  machine            {foreign} DLL; this tool and its server are {tool}",
      "a {bits}-bit server loads only a {bits}-bit vhsslinit.dll",
      "  --    dependencies       not checked",
      "FAIL  load               failed: error 193, {e193}", kLoadFailedLine},
     {{"wouldStart", "false"}, {"image.matchesTool", "false"}, {"load.error", "193"}},
     nullptr},
    {"DependencyMissing",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    machine            {tool} DLL",
      "FAIL  dependency         vhssldep.dll (needed by vhsslinit.dll): not found beside the "
      "library, in the server directory or in System32",
      "found: ", "FAIL  load               failed: error 126, {e126}", kLoadFailedLine},
     {{"wouldStart", "false"}, {"dependencies.missing", "[vhssldep.dll]"}, {"load.error", "126"}},
     nullptr},
    {"DependencyBesideTheLibrary",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       s.install("withdep", s.dir + L"\\shared", L"vhssldep.dll");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     0,
     {"  ok    dependencies       all found: ", "vhssldep.dll (library directory)",
      "  ok    VHSSLINIT_Init()   returned 3 (started)"},
     {{"wouldStart", "true"}, {"dependencies.missing", "[]"}},
     "returns 3"},
    {"DependencyInTheServerDirectory",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       fs::create_directories(fs::path(s.dir + L"\\server"));
       fs::copy_file(fs::path(s.fixture("withdep", L"vhssldep.dll")),
                     fs::path(s.dir + L"\\server\\vhssldep.dll"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--server-dir \"{dir}\\server\"",
     0,
     {"        server directory   {dir}\\server (--server-dir)", "vhssldep.dll (server directory)",
      "  ok    load               loaded"},
     {{"wouldStart", "true"}, {"serverDirectory.given", "true"}},
     nullptr},
    {"PlantedDependencyInTheWorkingDirectoryIsNotUsed",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       fs::copy_file(fs::path(s.fixture("planted", L"vhssldep.dll")),
                     fs::path(s.cwd + L"\\vhssldep.dll"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  dependency         vhssldep.dll (needed by vhsslinit.dll): not found",
      "FAIL  load               failed: error 126, {e126}"},
     {{"dependencies.missing", "[vhssldep.dll]"}},
     nullptr},
    {"NotADll",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", "this is no DLL\r\n");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    file               present, 16 bytes",
      "FAIL  machine            not a Windows DLL: the file does not start with \"MZ\"",
      "  --    dependencies       not checked", "FAIL  load               failed: error ",
      kLoadFailedLine},
     {{"image.valid", "false"},
      {"image.problem", "not a Windows DLL: the file does not start with \"MZ\""}},
     nullptr},
    {"TruncatedInItsHeaders",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", s.head("ret1", 200));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  machine            truncated: the file ends inside its ",
      "FAIL  load               failed: error ", kLoadFailedLine},
     {{"image.valid", "false"}},
     nullptr},
    {"TruncatedInItsSections",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", s.head("ret1", 4096));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  machine            truncated: its sections need ",
      "FAIL  load               failed: error ", kLoadFailedLine},
     {{"image.valid", "false"}},
     nullptr},
    {"DirectoryInPlaceOfTheFile",
     [](Scene& s) {
       fs::create_directories(fs::path(s.dir + L"\\shared\\vhssl\\vhsslinit.dll"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  file               is a directory, not a DLL",
      "FAIL  load               failed: ", kLoadFailedLine},
     {{"library.file", "directory"}},
     nullptr},
    {"EmptySharedDirectoryIsRefused",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", L""); },
     L"",
     1,
     {"    VHSHAREDDIR  REG_SZ \"\"  <- used", "FAIL  shared directory   (empty)",
      "FAIL  library path       vhssl\\vhsslinit.dll",
      "not a fully qualified path (no drive letter and colon, no \\\\server\\share):",
      "  --    load               not tried", kLoadFailedLine},
     {{"sharedDirectory.path", ""},
      {"library.path", "vhssl\\vhsslinit.dll"},
      {"library.fullyQualified", "false"},
      {"load.tried", "false"}},
     nullptr},
    {"ForwardSlashesAsTheServerJoinsThem",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       std::wstring forward = s.dir + L"\\shared";
       for (wchar_t& c : forward) c = c == L'\\' ? L'/' : c;
       SetInstallerText(L"VHSHAREDDIR", forward);
     },
     L"",
     0,
     {"  ok    library path       {dir/}/shared/vhssl/vhsslinit.dll",
      "  ok    load               loaded"},
     {{"library.path", "{dir/}/shared/vhssl/vhsslinit.dll"}, {"wouldStart", "true"}},
     nullptr},
    {"NumberPassedOverForVhDir",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\root\\Shared");
       SetInstallerNumber(L"VHSHAREDDIR", 7);
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
     },
     L"",
     0,
     {"    VHSHAREDDIR  REG_DWORD 7  <- passed over: ",
      "    VHDIR        REG_SZ \"{dir}\\root\"  <- used",
      "  ok    shared directory   {dir}\\root\\Shared", "from VHDIR, \"Shared\" joined on"},
     {{"sharedDirectory.source", "VHDIR"}, {"sharedDirectory.path", "{dir}\\root\\Shared"}},
     nullptr},
    {"OddTypesInBothViews",
     [](Scene&) {
       const unsigned char five[] = {1, 2, 3, 4, 5};
       SetInstallerValue(KEY_WOW64_32KEY, L"VHSHAREDDIR", REG_BINARY, five, sizeof five);
       unsigned char forty[40];
       for (unsigned i = 0; i < sizeof forty; ++i) forty[i] = static_cast<unsigned char>(i);
       SetInstallerValue(KEY_WOW64_32KEY, L"VHDIR", 0x12345, forty, sizeof forty);
       const unsigned long long quad = 0x0123456789abcdefULL;
       SetInstallerValue(KEY_WOW64_64KEY, L"VHSHAREDDIR", REG_QWORD, &quad, sizeof quad);
       const wchar_t multi[] = L"a\0b\0";
       SetInstallerValue(KEY_WOW64_64KEY, L"VHDIR", REG_MULTI_SZ, multi, sizeof multi);
       // Nothing may lie where the last source points.
       vhtest::RemoveProgramFilesVarnholt();
     },
     L"",
     1,
     {"    VHSHAREDDIR  REG_BINARY, 5 bytes: 01 02 03 04 05  <- passed over: ",
      "    VHDIR        type 74565, 40 bytes, starting 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d "
      "0e 0f  <- passed over: ",
      "    VHSHAREDDIR  REG_QWORD 81985529216486895", "    VHDIR        REG_MULTI_SZ \"a\\0b\\0\"",
      "  ok    shared directory   {pf}\\Varnholt\\Shared",
      "from the Program Files folder, \"Varnholt\\Shared\" joined on (no usable registry value)",
      "FAIL  file               not present"},
     {{"sharedDirectory.source", "the Program Files folder"},
      {"sharedDirectory.path", "{pf}\\Varnholt\\Shared"}},
     nullptr},
    {"StringWithControlCharactersAndNoEnd",
     [](Scene&) {
       // Three characters and half of a fourth: no terminating zero, an odd size.
       const unsigned char data[] = {'a', 0, 1, 0, '\n', 0, 'x'};
       SetInstallerValue(KEY_WOW64_32KEY, L"VHSHAREDDIR", REG_SZ, data, sizeof data);
     },
     L"",
     1,
     {"    VHSHAREDDIR  REG_SZ \"a\\x01\\x0a\"  <- used", "FAIL  library path       ",
      kLoadFailedLine},
     {{"sharedDirectory.path", "a\x01\n"}},
     nullptr},
    {"HugeValue",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", std::wstring(70000, L'x'), REG_EXPAND_SZ); },
     L"",
     1,
     {"    VHSHAREDDIR  REG_EXPAND_SZ \"xxxxxxxxxx", "... (70000 characters in all)\"  <- used",
      "FAIL  library path       xxxxxxxxxx", kLoadFailedLine},
     {{"library.fullyQualified", "false"}},
     nullptr},
};

class VhsslcheckWin32 : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    vhtest::RemoveVarnholtKeys();
    const std::string dir = vhtest::MakeScratchDir(std::string("vhsslcheck_") + GetParam().name);
    scene.dir = FromAnsi(dir);
    scene.cwd = scene.dir + L"\\cwd";
    fs::create_directories(fs::path(scene.cwd));
  }
  void TearDown() override {
    vhtest::RemoveVarnholtKeys();
    vhtest::RemoveTree(ToAnsi(scene.dir));
  }

  // In UTF-8, as the tool writes; `ansi` for the tool's options.
  std::string expand(const std::string& pattern, bool ansi = false) const {
    std::string dir = ansi ? ToAnsi(scene.dir) : vhtest::ToUtf8(scene.dir);
    std::string forward = dir;
    for (char& c : forward) c = c == '\\' ? '/' : c;
    const char* tool = k64Bit ? "PE32+, x86-64" : "PE32, i386";
    const char* foreign = k64Bit ? "PE32, i386" : "PE32+, x86-64";
    const std::pair<std::string, std::string> names[] = {
        {"{dir}", dir},
        {"{dir/}", forward},
        {"{pf}", ProgramFilesFolder()},
        {"{tool}", tool},
        {"{foreign}", foreign},
        {"{bits}", k64Bit ? "64" : "32"},
        {"{e126}", ErrorText(126)},
        {"{e127}", ErrorText(127)},
        {"{e193}", ErrorText(193)},
    };
    std::string text = pattern;
    for (const auto& [name, value] : names) {
      for (std::size_t at = text.find(name); at != std::string::npos;
           at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }

  Scene scene;
};

TEST_P(VhsslcheckWin32, ReportsWhatTheModuleWouldDo) {
  const ToolCase& c = GetParam();
  c.setUp(scene);
  if (HasFatalFailure()) return;
  const std::wstring options = FromAnsi(expand(ToAnsi(c.options), true));

  const vhtest::ChildRun text = RunTool(options, scene.cwd);
  EXPECT_EQ(text.exitCode, c.exitCode) << text.out << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  for (const char* pattern : c.lines) {
    const std::string wanted = expand(pattern);
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(wanted) != std::string::npos;
    EXPECT_TRUE(found) << "no line holds: " << wanted << "\n" << text.out;
  }
  if (c.stderrHas == nullptr) {
    EXPECT_EQ(text.err, "");
  } else {
    EXPECT_NE(text.err.find(c.stderrHas), std::string::npos) << text.err;
    EXPECT_EQ(text.out.find(c.stderrHas), std::string::npos) << text.out;
  }

  const vhtest::ChildRun json = RunTool(options + L" --json", scene.cwd);
  EXPECT_EQ(json.exitCode, c.exitCode);
  Json root;
  std::string error;
  ASSERT_TRUE(vhtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
  EXPECT_EQ(JsonAsText(root.at("wouldStart")), c.exitCode == 0 ? "true" : "false");
  for (const auto& [path, value] : c.json) {
    EXPECT_EQ(JsonAsText(root.at(path)), expand(value)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckWin32, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The module's start-up cases: the tool, with --init so that VHSSLINIT_Init's result
// counts as it does for the server, must say "would start" exactly when the module
// starts, and quote the module's log line word for word when the module writes one.
class VhsslcheckStartupWin32 : public vhtest::StartupSceneWin32Test {
 protected:
  void SetUp() override { SetUpScene("vhsslcheck_"); }
  void TearDown() override { TearDownScene(); }
};

std::string WithoutIndent(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

TEST_P(VhsslcheckStartupWin32, AgreesWithTheModule) {
  const vhtest::StartupCase& c = GetParam();
  vhtest::LayOut(c, scene);
  if (HasFatalFailure() || IsSkipped()) return;
  vhtest::ExpectPlantedReachable(c, scene);
  if (HasFatalFailure()) return;
  const std::wstring cwd(scene.cwd.begin(), scene.cwd.end());
  const std::vector<std::string> logLines = vhtest::ExpectedLogLines(c, "");
  const std::string logPrefix = "Could not load VhSslInit shared library: ";
  // The fixture's own trace of its start, on standard error.
  const std::string trace = "vhsslinit: VHSSLINIT_Init call ";

  const vhtest::ChildRun text = RunTool(L"--init", cwd);
  EXPECT_EQ(text.exitCode, c.result == 0 ? 0u : 1u) << text.out << text.err;
  std::vector<std::string> quoted;
  for (const std::string& line : Lines(text.out)) {
    const std::string shown = WithoutIndent(line);
    if (shown.rfind(logPrefix, 0) == 0) quoted.push_back(shown);
  }
  EXPECT_EQ(quoted, logLines) << text.out;
  std::vector<std::string> calls;
  for (const std::string& line : Lines(text.err)) {
    const std::string shown = WithoutIndent(line);
    if (shown.rfind(trace, 0) == 0) calls.push_back(shown);
  }
  EXPECT_EQ(calls, vhtest::ExpectedTraceLines(c)) << text.err;

  const vhtest::ChildRun json = RunTool(L"--init --json", cwd);
  EXPECT_EQ(json.exitCode, text.exitCode);
  Json root;
  std::string error;
  ASSERT_TRUE(vhtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
  EXPECT_EQ(JsonAsText(root.at("wouldStart")), c.result == 0 ? "true" : "false");
  EXPECT_EQ(JsonAsText(root.at("expectedLogLine")), logLines.empty() ? "null" : logLines[0]);
  if (c.initReturns != vhtest::kNoCall) {
    EXPECT_EQ(JsonAsText(root.at("VHSSLINIT_Init.result")), std::to_string(c.initReturns));
  }
}

// The cases of a table that the tool can see: a failure that only a stand-in makes is
// not one.
template <std::size_t N>
std::vector<vhtest::StartupCase> SeenByTheTool(const vhtest::StartupCase (&table)[N]) {
  std::vector<vhtest::StartupCase> cases;
  for (const vhtest::StartupCase& c : table) {
    if (c.fault == vhtest::Fault::None) cases.push_back(c);
  }
  return cases;
}

std::string StartupCaseName(const ::testing::TestParamInfo<vhtest::StartupCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kStartupCases)),
                         StartupCaseName);
INSTANTIATE_TEST_SUITE_P(WindowsOnly, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kWindowsOnlyCases)),
                         StartupCaseName);

TEST(VhsslcheckWin32Usage, BadOptionsGiveTheUsageAndExitCode2) {
  const std::string dir = vhtest::MakeScratchDir("vhsslcheck_usage");
  for (const wchar_t* options : {L"--bogus", L"--server-dir", L"--json extra"}) {
    const vhtest::ChildRun run = RunTool(options, FromAnsi(dir));
    EXPECT_EQ(run.exitCode, 2u) << ToAnsi(options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: vhsslcheck [--json] [--init] [--server-dir DIR]", 0), 0u)
        << run.err;
  }
  vhtest::RemoveTree(dir);
}

}  // namespace
