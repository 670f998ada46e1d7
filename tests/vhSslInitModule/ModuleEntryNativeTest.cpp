// The module in-process over the stand-in: mod_vhssl.dll is loaded with the stand-in's
// loader, its entry called with the host stand-ins' records read back, and the
// stand-in's controls used for the failures that a real system rarely shows.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "InstallerRegistry.h"
#include "SystemText.h"
#include "TaskMemory.h"
#include "TestPaths.h"
#include "host/HostTesting.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;

using EntryFunction = int (*)(Http*, MprModule*);
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::ToAnsi;
using vhtest::Widen;

constexpr const char* kLogPrefix = "Could not load VhSslInit shared library: ";
constexpr int kNoCall = 0x7fffffff;

// The Linux directory that a Windows path names, as the stand-in's loader resolves it.
std::string LinuxPath(const std::u16string& windowsPath) { return wt::MapWindowsPath(windowsPath); }

// A scratch directory seen both ways: as a Linux path for making files, as a
// Windows path for the registry.
struct Scene {
  std::string dir;         // Linux path
  std::u16string windows;  // the same directory as the module sees it
  std::string cwd;         // Linux path of the working directory during the call
  std::u16string plantedRelative;
  std::string named;  // a case's own path for "<named>" in the expected debug line

  void install(const char* variant, const std::string& linuxDir) const {
    vhtest::MakeDirs(linuxDir + "/vhssl");
    vhtest::CopyFileTo(vhtest::FixtureDir(variant) + "/vhsslinit.dll",
                       linuxDir + "/vhssl/vhsslinit.dll");
  }
  void installAt(const char* variant, const std::u16string& windowsDir) const {
    install(variant, LinuxPath(windowsDir));
  }
  // withdep's library, with its dependency beside it or not.
  void installWithDependency(const std::string& linuxDir, bool dependencyBeside) const {
    install("withdep", linuxDir);
    if (dependencyBeside) {
      vhtest::CopyFileTo(vhtest::FixtureDir("withdep") + "/vhssldep.dll",
                         linuxDir + "/vhssl/vhssldep.dll");
    }
  }
  void plantDependency() const {
    vhtest::CopyFileTo(vhtest::FixtureDir("planted") + "/vhssldep.dll", cwd + "/vhssldep.dll");
  }
  std::u16string programFiles() const { return windows + u"\\pf"; }
  std::u16string withForwardSlashes() const {
    std::u16string path = windows;
    for (char16_t& unit : path) {
      if (unit == u'\\') unit = u'/';
    }
    return path;
  }
};

// The ret1 library with its header claiming another processor.
void WriteForeignMachineCopy(const std::string& path) {
  std::ifstream in(vhtest::FixtureDir("ret1") + "/vhsslinit.dll", std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 20u);
  std::uint16_t machine = 0;
  std::memcpy(&machine, &image[18], sizeof machine);
  machine = machine == 0x3E ? 0x28 : 0x3E;  // x86-64 or ARM, whichever this is not
  std::memcpy(&image[18], &machine, sizeof machine);
  std::ofstream(path, std::ios::binary)
      .write(image.data(), static_cast<std::streamsize>(image.size()));
}

struct EntryCase {
  const char* name;
  void (*setUp)(Scene&);
  int result;
  int initReturns;      // what the one start-up call printed, or kNoCall
  const char* logText;  // after the fixed prefix; null: no log line
  // The joins the host was asked for ("" for none checked), with the placeholders of
  // Expanded.
  const char* joins[2];
  bool loadedAfter;
  int loads;  // calls of the loader made for vhsslinit, each with the search beside it
  // The path in the debug-output line (placeholders as for Expanded); null: no line.
  const char* debugPath;
  DWORD debugError;  // the error that line gives; 0: the path was refused unloaded
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

void ShareDir(Scene& s, const char* variant) {
  s.install(variant, s.dir + "/shared");
  SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared");
}

const EntryCase kCases[] = {
    {"SharedDirValue",
     [](Scene& s) { ShareDir(s, "ret1"); },
     0,
     1,
     nullptr,
     {"<dir>\\shared\\vhssl", "<dir>\\shared\\vhssl\\vhsslinit"},
     true,
     1,
     nullptr,
     0},
    {"SharedDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + "/shared");
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared\\");
     },
     0,
     1,
     nullptr,
     {"<dir>\\shared\\vhssl", "<dir>\\shared\\vhssl\\vhsslinit"},
     true,
     1,
     nullptr,
     0},
    {"SharedDirExpandSzIsNotExpanded",
     [](Scene& s) {
       s.install("ret1", s.dir + "/%VH_E2E_SHARED%");
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\%VH_E2E_SHARED%", REG_EXPAND_SZ);
     },
     0,
     1,
     nullptr,
     {"<dir>\\%VH_E2E_SHARED%\\vhssl", "<dir>\\%VH_E2E_SHARED%\\vhssl\\vhsslinit"},
     true,
     1,
     nullptr,
     0},
    {"SharedDirMissingUsesVhDir",
     [](Scene& s) {
       s.install("ret2", s.dir + "/root/Shared");
       SetInstallerText(u"VHDIR", s.windows + u"\\root");
     },
     0,
     2,
     nullptr,
     {"<dir>\\root\\Shared\\vhssl", "<dir>\\root\\Shared\\vhssl\\vhsslinit"},
     true,
     1,
     nullptr,
     0},
    {"SharedDirNumberUsesVhDir",
     [](Scene& s) {
       s.install("ret2", s.dir + "/root/Shared");
       SetInstallerNumber(u"VHSHAREDDIR", 7);
       SetInstallerText(u"VHDIR", s.windows + u"\\root");
     },
     0,
     2,
     nullptr,
     {"<dir>\\root\\Shared\\vhssl", ""},
     true,
     1,
     nullptr,
     0},
    {"VhDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + "/root/Shared");
       SetInstallerText(u"VHDIR", s.windows + u"\\root\\");
     },
     0,
     1,
     nullptr,
     {"<dir>\\root\\Shared\\vhssl", ""},
     true,
     1,
     nullptr,
     0},
    {"ValueIn64BitViewOnlyIsNotUsed",
     [](Scene& s) {
       s.install("ret1", s.dir + "/shared");
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared", REG_SZ, KEY_WOW64_64KEY);
       s.installAt("ret2", s.programFiles() + u"\\Varnholt\\Shared");
     },
     0,
     2,
     nullptr,
     {"<dir>\\pf\\Varnholt\\Shared\\vhssl", ""},
     true,
     1,
     nullptr,
     0},
    {"KeyMissingUsesProgramFiles",
     [](Scene& s) { s.installAt("ret1", s.programFiles() + u"\\Varnholt\\Shared"); },
     0,
     1,
     nullptr,
     {"<dir>\\pf\\Varnholt\\Shared\\vhssl", ""},
     true,
     1,
     nullptr,
     0},
    {"LibraryMissing",
     [](Scene& s) { SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared"); },
     -19,
     kNoCall,
     "load() failed",
     {"<dir>\\shared\\vhssl", ""},
     false,
     1,
     "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
    {"LibraryWithoutStartFunction",
     [](Scene& s) { ShareDir(s, "noinit"); },
     -19,
     kNoCall,
     "The specified procedure could not be found",
     {"", ""},
     false,
     1,
     nullptr,
     0},
    {"StartFunctionReturns0",
     [](Scene& s) { ShareDir(s, "ret0"); },
     -19,
     0,
     "VHSSLINIT failed",
     {"", ""},
     false,
     1,
     nullptr,
     0},
    {"StartFunctionReturnsMinus1",
     [](Scene& s) { ShareDir(s, "retm1"); },
     0,
     -1,
     nullptr,
     {"", ""},
     true,
     1,
     nullptr,
     0},
    {"StartFunctionReturns2",
     [](Scene& s) { ShareDir(s, "ret2"); },
     0,
     2,
     nullptr,
     {"", ""},
     true,
     1,
     nullptr,
     0},
    {"NoStage",
     [](Scene& s) {
       ShareDir(s, "ret1");
       httpTestFailCreateStage(1);
     },
     -16,
     kNoCall,
     nullptr,
     {"", ""},
     false,
     0,
     nullptr,
     0},
    {"InnerJoinNull",
     [](Scene& s) {
       ShareDir(s, "ret1");
       mprTestFailJoin(1);
     },
     -19,
     kNoCall,
     "load() failed",
     {"(null)", "vhsslinit"},
     false,
     0,
     "vhsslinit",
     0},
    {"OuterJoinNull",
     [](Scene& s) {
       ShareDir(s, "ret1");
       mprTestFailJoin(2);
     },
     -19,
     kNoCall,
     "load() failed",
     {"<dir>\\shared\\vhssl", "(null)"},
     false,
     0,
     "",
     0},
    {"ShellFolderQueryFails",
     [](Scene&) { wt::FailNth(wt::Call::ShellFolder, 1); },
     -19,
     kNoCall,
     "Not found: Varnholt Shared Directory",
     {"", ""},
     false,
     0,
     nullptr,
     0},
    {"ConversionFails",
     [](Scene& s) {
       ShareDir(s, "ret1");
       wt::FailNth(wt::Call::WideToMultiByte, 1, ERROR_NO_UNICODE_TRANSLATION);
     },
     -19,
     kNoCall,
     "No mapping for the Unicode character exists in the target multi-byte code page",
     {"", ""},
     false,
     0,
     nullptr,
     0},
    {"UnrepresentableNameLoadsFromReplacedPath",
     [](Scene& s) {
       // Linux file names may hold the replacement character, so a library can lie
       // where the round trip leads; the directory the name leads to holds ret0.
       const std::u16string named = s.windows + u"\\\u0416\u6f22shared";
       const std::string replaced = ToAnsi(named);
       ASSERT_NE(Widen(replaced), named);
       s.installAt("ret0", named);
       s.installAt("ret1", Widen(replaced));
       SetInstallerText(u"VHSHAREDDIR", named);
     },
     0,
     1,
     nullptr,
     {"", ""},
     true,
     1,
     nullptr,
     0},
    {"UnrepresentableNameWithNothingAtReplacedPath",
     [](Scene& s) {
       const std::u16string named = s.windows + u"\\\u0416\u6f22shared";
       s.installAt("ret1", named);
       s.named = ToAnsi(named);
       SetInstallerText(u"VHSHAREDDIR", named);
     },
     -19,
     kNoCall,
     "load() failed",
     {"", ""},
     false,
     1,
     "<named>\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
    {"EmptyVhDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       s.install("ret1", s.cwd + "/Shared");
       s.plantedRelative = u"Shared\\vhssl\\vhsslinit.dll";
       SetInstallerText(u"VHDIR", u"");
     },
     -19,
     kNoCall,
     "load() failed",
     {"Shared\\vhssl", "Shared\\vhssl\\vhsslinit"},
     false,
     0,
     "Shared\\vhssl\\vhsslinit",
     0},
    {"EmptySharedDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       s.install("ret1", s.cwd);
       s.plantedRelative = u"vhssl\\vhsslinit.dll";
       SetInstallerText(u"VHSHAREDDIR", u"");
       SetInstallerText(u"VHDIR", s.windows);  // not read: the empty value is the result
     },
     -19,
     kNoCall,
     "load() failed",
     {"vhssl", "vhssl\\vhsslinit"},
     false,
     0,
     "vhssl\\vhsslinit",
     0},
    {"SharedDirWithoutDriveIsNotLoaded",
     [](Scene& s) {
       s.install("ret1", s.dir + "/shared");
       const std::u16string withoutDrive = s.windows.substr(2) + u"\\shared";
       s.plantedRelative = withoutDrive + u"\\vhssl\\vhsslinit.dll";
       SetInstallerText(u"VHSHAREDDIR", withoutDrive);
     },
     -19,
     kNoCall,
     "load() failed",
     {"", ""},
     false,
     0,
     "<rooted>\\shared\\vhssl\\vhsslinit",
     0},
    {"ForwardSlashes",
     [](Scene& s) {
       s.install("ret1", s.dir + "/shared");
       SetInstallerText(u"VHSHAREDDIR", s.withForwardSlashes() + u"/shared");
     },
     0,
     1,
     nullptr,
     {"<fdir>/shared/vhssl", "<fdir>/shared/vhssl/vhsslinit"},
     true,
     1,
     nullptr,
     0},
    {"MixedSeparatorsTakeTheFirst",
     [](Scene& s) {
       s.install("ret1", s.dir + "/shared");
       std::u16string mixed = s.windows + u"\\shared";
       mixed[2] = u'/';
       SetInstallerText(u"VHSHAREDDIR", mixed);
     },
     0,
     1,
     nullptr,
     {"<fdir>/shared/vhssl", "<fdir>/shared/vhssl/vhsslinit"},
     true,
     1,
     nullptr,
     0},
    {"UncSharedDirIsNotLoaded",
     [](Scene&) { SetInstallerText(u"VHSHAREDDIR", u"\\\\server\\share"); },
     -19,
     kNoCall,
     "load() failed",
     {"\\server\\share\\vhssl", "\\server\\share\\vhssl\\vhsslinit"},
     false,
     0,
     "\\server\\share\\vhssl\\vhsslinit",
     0},
    {"ForwardSlashUncSharedDirIsNotLoaded",
     [](Scene&) { SetInstallerText(u"VHSHAREDDIR", u"//server/share"); },
     -19,
     kNoCall,
     "load() failed",
     {"/server/share/vhssl", "/server/share/vhssl/vhsslinit"},
     false,
     0,
     "/server/share/vhssl/vhsslinit",
     0},
    {"FileInPlaceOfTheSharedDir",
     [](Scene& s) {
       std::ofstream(s.dir + "/shared") << "a file, not a directory";
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared");
     },
     -19,
     kNoCall,
     "load() failed",
     {"", ""},
     false,
     1,
     "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
    {"LibraryForAnotherMachine",
     [](Scene& s) {
       vhtest::MakeDirs(s.dir + "/shared/vhssl");
       WriteForeignMachineCopy(s.dir + "/shared/vhssl/vhsslinit.dll");
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared");
     },
     -19,
     kNoCall,
     "load() failed",
     {"", ""},
     false,
     1,
     "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_BAD_EXE_FORMAT},
    {"DependencyBesideTheLibrary",
     [](Scene& s) {
       s.installWithDependency(s.dir + "/shared", true);
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared");
     },
     0,
     3,
     nullptr,
     {"", ""},
     true,
     1,
     nullptr,
     0},
    {"PlantedDependencyIsNotUsed",
     [](Scene& s) {
       s.installWithDependency(s.dir + "/shared", true);
       s.plantDependency();
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared");
     },
     0,
     3,
     nullptr,
     {"", ""},
     true,
     1,
     nullptr,
     0},
    {"DependencyOnlyInWorkingDirectory",
     [](Scene& s) {
       s.installWithDependency(s.dir + "/shared", false);
       s.plantDependency();
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared");
     },
     -19,
     kNoCall,
     "load() failed",
     {"", ""},
     false,
     1,
     "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
};

class ModuleEntryNative : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    const std::u16string path =
        Widen(vhtest::AsWindowsPath(vhtest::BinaryDir() + "/bin/mod_vhssl.dll"));
    module = ::LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << "cannot load mod_vhssl.dll: " << ::GetLastError();
    entry = reinterpret_cast<EntryFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
    ASSERT_NE(entry, nullptr);
  }

 protected:
  void SetUp() override {
    ASSERT_NE(entry, nullptr);
    wt::ResetAll();
    wt::SetProcessIs32Bit(true);  // as the product runs
    httpTestReset();
    mprTestReset();
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    savedCwd = saved;
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(savedCwd.c_str()), 0);
    // A started library stays loaded by design; give back its reference here.
    while (HMODULE left = ::GetModuleHandleW(u"vhsslinit.dll")) ::FreeLibrary(left);
    wt::ResetAll();
    httpTestReset();
    mprTestReset();
    if (!scene.dir.empty()) vhtest::RemoveTree(scene.dir);
  }
  void MakeScene(const std::string& name) {
    scene.dir = vhtest::MakeScratchDir("module_entry_native_" + name);
    scene.windows = Widen(vhtest::AsWindowsPath(scene.dir));
    scene.cwd = scene.dir + "/cwd";
    vhtest::MakeDirs(scene.cwd);
    wt::SetProgramFilesPath(vhtest::AsWindowsPath(scene.dir + "/pf"));
  }
  int CallEntry() {
    return entry(reinterpret_cast<Http*>(&httpService),
                 reinterpret_cast<MprModule*>(&moduleRecord));
  }

  static HMODULE module;
  static EntryFunction entry;
  static int httpService;  // the server's objects, opaque to the module
  static int moduleRecord;
  std::string savedCwd;
  Scene scene;
};

HMODULE ModuleEntryNative::module = nullptr;
EntryFunction ModuleEntryNative::entry = nullptr;
int ModuleEntryNative::httpService = 0;
int ModuleEntryNative::moduleRecord = 0;

// A path of the table with its placeholders filled in for the scene: "<dir>" (the
// scene's Windows path), "<fdir>" (the same with forward slashes), "<rooted>" (the
// same without its drive), "<named>" (the scene's own).
std::string Expanded(const std::string& pattern, const std::string& dir, const Scene& scene) {
  std::string forward = dir;
  for (char& unit : forward) {
    if (unit == '\\') unit = '/';
  }
  const struct {
    const char* placeholder;
    std::string value;
  } fills[] = {
      {"<dir>", dir}, {"<fdir>", forward}, {"<rooted>", dir.substr(2)}, {"<named>", scene.named}};
  std::string text = pattern;
  for (const auto& fill : fills) {
    const std::size_t at = text.find(fill.placeholder);
    if (at != std::string::npos) text.replace(at, std::strlen(fill.placeholder), fill.value);
  }
  return text;
}

std::vector<std::string> ErrorLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < mprTestErrorCount(); ++i) lines.push_back(mprTestErrorLine(i));
  return lines;
}

class ModuleEntryNativeCases : public ModuleEntryNative,
                               public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ModuleEntryNativeCases, HostSeesExactlyWhatTheCaseExpects) {
  const EntryCase& c = GetParam();
  MakeScene(c.name);
  c.setUp(scene);
  if (HasFatalFailure()) return;
  ASSERT_EQ(::chdir(scene.cwd.c_str()), 0);
  if (!scene.plantedRelative.empty()) {
    // The ordinary loader does find the planted library from the working directory.
    HMODULE planted = ::LoadLibraryW(scene.plantedRelative.c_str());
    ASSERT_NE(planted, nullptr) << "the planted library is not reachable";
    ::FreeLibrary(planted);
  }
  const std::size_t referencesBefore = wt::LoadedModuleReferences();
  const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
  wt::ResetCallCounts();
  wt::ClearLoadCalls();
  wt::ClearDebugOutput();

  ::testing::internal::CaptureStdout();
  const int result = CallEntry();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(printed, c.initReturns == kNoCall ? std::string()
                                              : "vhsslinit: VHSSLINIT_Init call 1 returns " +
                                                    std::to_string(c.initReturns) + "\n");
  if (c.result == -16) {
    EXPECT_EQ(httpTestStageCount(), 0);
    EXPECT_EQ(wt::CallCount(wt::Call::RegOpen), 0u) << "the registry was read without a stage";
    EXPECT_EQ(mprTestJoinCount(), 0);
  } else {
    ASSERT_EQ(httpTestStageCount(), 1);
    EXPECT_STREQ(httpTestStageName(0), "vhSslInitModule");
    EXPECT_EQ(httpTestStageFlags(0), 0x8000);
    EXPECT_EQ(httpTestStageHttp(0), reinterpret_cast<Http*>(&httpService));
    EXPECT_EQ(httpTestStageModule(0), reinterpret_cast<MprModule*>(&moduleRecord));
  }
  EXPECT_EQ(ErrorLines(), c.logText == nullptr
                              ? std::vector<std::string>()
                              : std::vector<std::string>{std::string(kLogPrefix) + c.logText});
  const std::string dir = vhtest::AsWindowsPath(scene.dir);
  for (int i = 0; i < 2; ++i) {
    if (*c.joins[i] == 0) continue;
    ASSERT_GT(mprTestJoinCount(), i);
    EXPECT_EQ(mprTestJoinResult(i), Expanded(c.joins[i], dir, scene)) << "join " << i + 1;
  }
  const auto loads = wt::LoadCalls();
  EXPECT_EQ(loads.size(), static_cast<std::size_t>(c.loads));
  for (const wt::LoadCall& load : loads) {
    EXPECT_TRUE(load.extended);
    EXPECT_EQ(load.flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                             LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  }
  std::vector<std::string> debugLines;
  if (c.debugPath != nullptr) {
    const std::string path = Expanded(c.debugPath, dir, scene);
    debugLines.push_back(
        c.debugError == 0
            ? "mod_vhssl: not loading \"" + path + "\": not a fully qualified path\n"
            : "mod_vhssl: could not load \"" + path + "\": error " + std::to_string(c.debugError) +
                  ": " + vhtest::ErrorText(c.debugError) + "\n");
  }
  EXPECT_EQ(wt::DebugOutput(), debugLines);
  const bool loaded = ::GetModuleHandleW(u"vhsslinit.dll") != nullptr;
  EXPECT_EQ(loaded, c.loadedAfter);
  EXPECT_EQ(::GetModuleHandleW(u"vhssldep.dll") != nullptr, c.loadedAfter && c.initReturns == 3);
  // The library's own reference, and its dependency's.
  EXPECT_EQ(wt::LoadedModuleReferences(), referencesBefore + (c.loadedAfter ? 1 : 0) +
                                              (c.loadedAfter && c.initReturns == 3 ? 1 : 0));
  EXPECT_EQ(wt::OpenKeyCount(), 0u);
  EXPECT_EQ(vhtest::OutstandingTaskBlocks(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleEntryNativeCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           return std::string(info.param.name);
                         });

// Memory runs out at each task allocation of the entry in turn: the one log line,
// -19, no task block left behind, no library left loaded.
TEST_F(ModuleEntryNative, MemoryExhaustedAtEachTaskAllocation) {
  MakeScene("alloc");
  ShareDir(scene, "ret1");
  unsigned exhausted = 0;
  for (unsigned k = 1; k < 1000; ++k) {
    SCOPED_TRACE("task allocation " + std::to_string(k));
    httpTestReset();
    mprTestReset();
    const std::size_t referencesBefore = wt::LoadedModuleReferences();
    const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
    wt::ResetCallCounts();
    wt::FailNth(wt::Call::TaskAlloc, k);
    ::testing::internal::CaptureStdout();
    const int result = CallEntry();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const bool failureHappened = wt::CallCount(wt::Call::TaskAlloc) >= k;
    wt::ClearFailures();

    EXPECT_EQ(vhtest::OutstandingTaskBlocks(), blocksBefore);
    EXPECT_EQ(wt::OpenKeyCount(), 0u);
    if (result == 0) {
      EXPECT_EQ(mprTestErrorCount(), 0);
      EXPECT_NE(printed.find("returns 1"), std::string::npos);
      while (HMODULE left = ::GetModuleHandleW(u"vhsslinit.dll")) ::FreeLibrary(left);
      if (!failureHappened) break;  // every allocation of the entry has been failed once
      continue;                     // a failure the code recovered from
    }
    ++exhausted;
    EXPECT_EQ(result, -19);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{std::string(kLogPrefix) + "bad allocation"});
    EXPECT_EQ(::GetModuleHandleW(u"vhsslinit.dll"), nullptr);
    EXPECT_EQ(wt::LoadedModuleReferences(), referencesBefore);
    if (HasFailure()) break;
  }
  EXPECT_GT(exhausted, 0u) << "the entry made no task allocation that could fail";
}

}  // namespace
