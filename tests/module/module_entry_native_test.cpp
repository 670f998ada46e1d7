// The module in-process over the stand-in: mod_vhssl.dll is loaded with the stand-in's
// loader, its entry called with the host stand-ins' records read back, and the
// stand-in's controls used for the failures that a real system rarely shows.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <string>
#include <vector>

#include "InstallerRegistry.h"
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

// The recorded error lines are compared whole against this prefix plus a case's logText, so a
// change to it fails each case that logs.
constexpr const char* kLogPrefix = "Could not load VhSslInit shared library: ";
// The start-up call can really return 0 or -1, so "not called" needs a value that no fixture
// library returns.
constexpr int kNoCall = 0x7fffffff;

// The Linux directory that a Windows path names, as the stand-in's loader resolves it.
std::string LinuxPath(const std::u16string& windowsPath) { return wt::MapWindowsPath(windowsPath); }

// A scratch directory seen both ways: as a Linux path for making files, as a
// Windows path for the registry.
struct Scene {
  std::string dir;         // Linux path
  std::u16string windows;  // the same directory as the module sees it
  std::string cwd;         // Linux path of the working directory during the call
  // Empty unless the case plants a library that a relative or drive-less path reaches. When set,
  // the test first loads it the ordinary way, to prove that the module's failure to load it means
  // something.
  std::u16string plantedRelative;

  // linuxDir is the directory above vhssl: install("ret1", dir + "/shared") gives
  // dir/shared/vhssl/vhsslinit.dll. The directories have to exist before the copy.
  void install(const char* variant, const std::string& linuxDir) const {
    vhtest::MakeDirs(linuxDir + "/vhssl");
    vhtest::CopyFileTo(vhtest::FixtureDir(variant) + "/vhsslinit.dll",
                       linuxDir + "/vhssl/vhsslinit.dll");
  }
  void installAt(const char* variant, const std::u16string& windowsDir) const {
    install(variant, LinuxPath(windowsDir));
  }
  // Has to name the same directory that MakeScene passes to SetProgramFilesPath, or the fallback
  // cases install their library where the module does not look.
  std::u16string programFiles() const { return windows + u"\\pf"; }
};

// One row of the table. setUp runs after MakeScene and before the working directory changes; the
// other fields are what the test compares once the entry has returned.
struct EntryCase {
  const char* name;
  void (*setUp)(Scene&);
  // -16 also switches the test to its no-stage checks; with any other value exactly one stage has
  // to exist.
  int result;
  int initReturns;      // what the one start-up call printed, or kNoCall
  const char* logText;  // after the fixed prefix; null: no log line
  // The joins the host was asked for, relative to the scene's Windows path ("" for
  // none checked); "<dir>" stands for that path.
  const char* joins[2];
  // Decides the expected reference count too: one more than before the call when true, unchanged
  // when false.
  bool loadedAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

// Reaches one directory by both of its names: the Linux path places the library, the Windows path
// goes into the registry.
void ShareDir(Scene& s, const char* variant) {
  s.install(variant, s.dir + "/shared");
  SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared");
}

// The variants differ in what their start-up call returns, so where a case installs two of them
// the printed number tells which one was loaded. The lambdas capture nothing, which lets them
// convert to plain function pointers.
const EntryCase kCases[] = {
    {"SharedDirValue",
     [](Scene& s) { ShareDir(s, "ret1"); },
     0,
     1,
     nullptr,
     {"<dir>\\shared\\vhssl", "<dir>\\shared\\vhssl\\vhsslinit"},
     true},
    {"SharedDirWithTrailingBackslash",
     [](Scene& s) {
       // The expected joins hold a single backslash after "shared", so the value's trailing one
       // must not be doubled.
       s.install("ret1", s.dir + "/shared");
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared\\");
     },
     0,
     1,
     nullptr,
     {"<dir>\\shared\\vhssl", "<dir>\\shared\\vhssl\\vhsslinit"},
     true},
    {"SharedDirExpandSzIsNotExpanded",
     [](Scene& s) {
       // The directory is literally called %VH_E2E_SHARED%, so the load succeeds only if the
       // REG_EXPAND_SZ text is used as it stands.
       s.install("ret1", s.dir + "/%VH_E2E_SHARED%");
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\%VH_E2E_SHARED%", REG_EXPAND_SZ);
     },
     0,
     1,
     nullptr,
     {"<dir>\\%VH_E2E_SHARED%\\vhssl", "<dir>\\%VH_E2E_SHARED%\\vhssl\\vhsslinit"},
     true},
    {"SharedDirMissingUsesVhDir",
     [](Scene& s) {
       // VHDIR names the parent, and Shared is added to it: <dir>\root leads to
       // <dir>\root\Shared\vhssl. The value VHSHAREDDIR names that directory itself.
       s.install("ret2", s.dir + "/root/Shared");
       SetInstallerText(u"VHDIR", s.windows + u"\\root");
     },
     0,
     2,
     nullptr,
     {"<dir>\\root\\Shared\\vhssl", "<dir>\\root\\Shared\\vhssl\\vhsslinit"},
     true},
    {"SharedDirNumberUsesVhDir",
     [](Scene& s) {
       s.install("ret2", s.dir + "/root/Shared");
       // A value of numeric type counts as missing, so the search goes on to VHDIR instead of
       // failing.
       SetInstallerNumber(u"VHSHAREDDIR", 7);
       SetInstallerText(u"VHDIR", s.windows + u"\\root");
     },
     0,
     2,
     nullptr,
     {"<dir>\\root\\Shared\\vhssl", ""},
     true},
    {"VhDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + "/root/Shared");
       SetInstallerText(u"VHDIR", s.windows + u"\\root\\");
     },
     0,
     1,
     nullptr,
     {"<dir>\\root\\Shared\\vhssl", ""},
     true},
    {"ValueIn64BitViewOnlyIsNotUsed",
     [](Scene& s) {
       s.install("ret1", s.dir + "/shared");
       // ret1 lies where the 64-bit value points and ret2 in Program Files, so a printed 2 shows
       // that the value was not seen.
       SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared", REG_SZ, KEY_WOW64_64KEY);
       s.installAt("ret2", s.programFiles() + u"\\Varnholt\\Shared");
     },
     0,
     2,
     nullptr,
     {"<dir>\\pf\\Varnholt\\Shared\\vhssl", ""},
     true},
    {"KeyMissingUsesProgramFiles",
     [](Scene& s) { s.installAt("ret1", s.programFiles() + u"\\Varnholt\\Shared"); },
     0,
     1,
     nullptr,
     {"<dir>\\pf\\Varnholt\\Shared\\vhssl", ""},
     true},
    {"LibraryMissing",
     [](Scene& s) { SetInstallerText(u"VHSHAREDDIR", s.windows + u"\\shared"); },
     -19,
     kNoCall,
     "load() failed",
     {"<dir>\\shared\\vhssl", ""},
     false},
    {"LibraryWithoutStartFunction",
     [](Scene& s) { ShareDir(s, "noinit"); },
     -19,
     kNoCall,
     "The specified procedure could not be found",
     {"", ""},
     false},
    {"StartFunctionReturns0",
     [](Scene& s) { ShareDir(s, "ret0"); },
     -19,
     0,
     "VHSSLINIT failed",
     {"", ""},
     false},
    {"StartFunctionReturnsMinus1",
     [](Scene& s) { ShareDir(s, "retm1"); },
     0,
     -1,
     nullptr,
     {"", ""},
     true},
    {"StartFunctionReturns2", [](Scene& s) { ShareDir(s, "ret2"); }, 0, 2, nullptr, {"", ""}, true},
    {"NoStage",
     [](Scene& s) {
       // All that a successful load needs is in place, so the -16 can come only from the stage
       // that could not be created.
       ShareDir(s, "ret1");
       httpTestFailCreateStage(1);
     },
     -16,
     kNoCall,
     nullptr,
     {"", ""},
     false},
    {"InnerJoinNull",
     [](Scene& s) {
       ShareDir(s, "ret1");
       // The entry still makes the second join, which yields the bare name vhsslinit. The load has
       // to fail although ret1 lies in the shared directory.
       mprTestFailJoin(1);
     },
     -19,
     kNoCall,
     "load() failed",
     {"(null)", "vhsslinit"},
     false},
    {"OuterJoinNull",
     [](Scene& s) {
       ShareDir(s, "ret1");
       // Here the complete library path is the null one, and it has to end in the same log line as
       // a library that is not there.
       mprTestFailJoin(2);
     },
     -19,
     kNoCall,
     "load() failed",
     {"<dir>\\shared\\vhssl", "(null)"},
     false},
    {"ShellFolderQueryFails",
     [](Scene&) { wt::FailNth(wt::Call::ShellFolder, 1); },
     -19,
     kNoCall,
     "Not found: Varnholt Shared Directory",
     {"", ""},
     false},
    {"ConversionFails",
     [](Scene& s) {
       ShareDir(s, "ret1");
       // The expected log text is the system's message for the error code given here, so the code
       // must get from the failed conversion into the log.
       wt::FailNth(wt::Call::WideToMultiByte, 1, ERROR_NO_UNICODE_TRANSLATION);
     },
     -19,
     kNoCall,
     "No mapping for the Unicode character exists in the target multi-byte code page",
     {"", ""},
     false},
    {"UnrepresentableNameLoadsFromReplacedPath",
     [](Scene& s) {
       // Linux file names may hold the replacement character, so a library can lie
       // where the round trip leads; the directory the name leads to holds ret0.
       const std::u16string named = s.windows + u"\\\u0416\u6f22shared";
       const std::string replaced = ToAnsi(named);
       // If the code page could hold the name, both installs would go to one directory and the
       // case would show nothing.
       ASSERT_NE(Widen(replaced), named);
       // Loading by the original name would run ret0 and end in -19; only the replaced path gives
       // the expected 1.
       s.installAt("ret0", named);
       s.installAt("ret1", Widen(replaced));
       SetInstallerText(u"VHSHAREDDIR", named);
     },
     0,
     1,
     nullptr,
     {"", ""},
     true},
    {"UnrepresentableNameWithNothingAtReplacedPath",
     [](Scene& s) {
       // Only the directory with the original name gets a library, so the path after the round
       // trip leads to nothing.
       const std::u16string named = s.windows + u"\\\u0416\u6f22shared";
       s.installAt("ret1", named);
       SetInstallerText(u"VHSHAREDDIR", named);
     },
     -19,
     kNoCall,
     "load() failed",
     {"", ""},
     false},
    {"EmptyVhDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       // An empty VHDIR turns into the relative path Shared\vhssl\vhsslinit, which from this
       // working directory would find the planted library.
       s.install("ret1", s.cwd + "/Shared");
       s.plantedRelative = u"Shared\\vhssl\\vhsslinit.dll";
       SetInstallerText(u"VHDIR", u"");
     },
     -19,
     kNoCall,
     "load() failed",
     {"Shared\\vhssl", "Shared\\vhssl\\vhsslinit"},
     false},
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
     false},
    {"SharedDirWithoutDriveIsNotLoaded",
     [](Scene& s) {
       s.install("ret1", s.dir + "/shared");
       // Drops the drive letter and colon: X:\a becomes \a, a path that still depends on the
       // current drive.
       const std::u16string withoutDrive = s.windows.substr(2) + u"\\shared";
       s.plantedRelative = withoutDrive + u"\\vhssl\\vhsslinit.dll";
       SetInstallerText(u"VHSHAREDDIR", withoutDrive);
     },
     -19,
     kNoCall,
     "load() failed",
     {"", ""},
     false},
};

class ModuleEntryNative : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    const std::u16string path =
        Widen(vhtest::AsWindowsPath(vhtest::BinaryDir() + "/bin/mod_vhssl.dll"));
    module = ::LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << "cannot load mod_vhssl.dll: " << ::GetLastError();
    // The step through void* turns one function pointer type into an unrelated one without a
    // compiler warning.
    entry = reinterpret_cast<EntryFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
    ASSERT_NE(entry, nullptr);
  }

 protected:
  void SetUp() override {
    // Keeps a test from calling through a null pointer when the suite's set-up did not find the
    // entry.
    ASSERT_NE(entry, nullptr);
    wt::ResetAll();
    // ValueIn64BitViewOnlyIsNotUsed rests on this: the value it writes to the 64-bit view must be
    // out of the module's sight.
    wt::SetProcessIs32Bit(true);  // as the product runs
    httpTestReset();
    mprTestReset();
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    savedCwd = saved;
  }
  void TearDown() override {
    // Leaves the scene's directory before it is removed, and gives the next test the working
    // directory it expects.
    EXPECT_EQ(::chdir(savedCwd.c_str()), 0);
    // A started library stays loaded by design; give back its reference here.
    while (HMODULE left = ::GetModuleHandleW(u"vhsslinit.dll")) ::FreeLibrary(left);
    wt::ResetAll();
    httpTestReset();
    mprTestReset();
    // Comes after the libraries are freed, as their files lie in this tree. The name is empty when
    // a test ended before MakeScene.
    if (!scene.dir.empty()) vhtest::RemoveTree(scene.dir);
  }
  void MakeScene(const std::string& name) {
    scene.dir = vhtest::MakeScratchDir("module_entry_native_" + name);
    scene.windows = Widen(vhtest::AsWindowsPath(scene.dir));
    scene.cwd = scene.dir + "/cwd";
    vhtest::MakeDirs(scene.cwd);
    wt::SetProgramFilesPath(vhtest::AsWindowsPath(scene.dir + "/pf"));
  }
  // Passes the addresses of two ints as the host's objects. Only their identity matters: the test
  // later checks that the stage received these same pointers.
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

// Taking all lines as one vector lets a single comparison check their number, order and text.
std::vector<std::string> ErrorLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < mprTestErrorCount(); ++i) lines.push_back(mprTestErrorLine(i));
  return lines;
}

class ModuleEntryNativeCases : public ModuleEntryNative,
                               public ::testing::WithParamInterface<EntryCase> {};

// Sets the scene, proves a planted library reachable, takes the baselines, calls the entry once
// and then compares what it returned, printed, recorded and left open.
TEST_P(ModuleEntryNativeCases, HostSeesExactlyWhatTheCaseExpects) {
  const EntryCase& c = GetParam();
  MakeScene(c.name);
  c.setUp(scene);
  // A fatal assertion inside setUp leaves only that function, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  ASSERT_EQ(::chdir(scene.cwd.c_str()), 0);
  if (!scene.plantedRelative.empty()) {
    // The ordinary loader does find the planted library from the working directory.
    HMODULE planted = ::LoadLibraryW(scene.plantedRelative.c_str());
    ASSERT_NE(planted, nullptr) << "the planted library is not reachable";
    ::FreeLibrary(planted);
  }
  // Taken after the planted library is freed, so that neither its reference nor its blocks are
  // charged to the entry.
  const std::size_t referencesBefore = wt::LoadedModuleReferences();
  const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
  wt::ResetCallCounts();

  ::testing::internal::CaptureStdout();
  const int result = CallEntry();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, c.result);
  // The whole output is compared, so a second start-up call or a stray line fails as well. For
  // initReturns 2 it is "vhsslinit: VHSSLINIT_Init call 1 returns 2" and a newline.
  EXPECT_EQ(printed, c.initReturns == kNoCall ? std::string()
                                              : "vhsslinit: VHSSLINIT_Init call 1 returns " +
                                                    std::to_string(c.initReturns) + "\n");
  // Without a stage the entry has to stop at once, before it reads the registry or joins a path.
  if (c.result == -16) {
    EXPECT_EQ(httpTestStageCount(), 0);
    EXPECT_EQ(wt::CallCount(wt::Call::RegOpen), 0u) << "the registry was read without a stage";
    EXPECT_EQ(mprTestJoinCount(), 0);
  } else {
    // Fatal, because the checks below read record 0.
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
    std::string expected = c.joins[i];
    if (expected.empty()) continue;
    // Five is the length of "<dir>". Expectations without the marker, such as Shared\vhssl, are
    // compared as relative paths.
    if (expected.compare(0, 5, "<dir>") == 0) expected.replace(0, 5, dir);
    ASSERT_GT(mprTestJoinCount(), i);
    EXPECT_EQ(mprTestJoinResult(i), expected) << "join " << i + 1;
  }
  // GetModuleHandleW adds no reference, so asking does not disturb the count compared below.
  const bool loaded = ::GetModuleHandleW(u"vhsslinit.dll") != nullptr;
  EXPECT_EQ(loaded, c.loadedAfter);
  // StartFunctionReturns0 is the telling case: its library was loaded and called, yet its
  // reference has to be gone again.
  EXPECT_EQ(wt::LoadedModuleReferences(), referencesBefore + (c.loadedAfter ? 1 : 0));
  EXPECT_EQ(wt::OpenKeyCount(), 0u);
  EXPECT_EQ(vhtest::OutstandingTaskBlocks(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleEntryNativeCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           // GoogleTest builds the test's name from this, so case names must be
                           // unique and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Memory runs out at each task allocation of the entry in turn: the one log line,
// -19, no task block left behind, no library left loaded.
TEST_F(ModuleEntryNative, MemoryExhaustedAtEachTaskAllocation) {
  MakeScene("alloc");
  ShareDir(scene, "ret1");
  unsigned exhausted = 0;
  // The upper bound ends the loop even if the entry should never get through without reaching the
  // failing allocation.
  for (unsigned k = 1; k < 1000; ++k) {
    SCOPED_TRACE("task allocation " + std::to_string(k));
    httpTestReset();
    mprTestReset();
    const std::size_t referencesBefore = wt::LoadedModuleReferences();
    const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
    // Counting restarts for each round, so k refers to the entry's own allocations and not to
    // those of earlier rounds.
    wt::ResetCallCounts();
    wt::FailNth(wt::Call::TaskAlloc, k);
    ::testing::internal::CaptureStdout();
    const int result = CallEntry();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Tells whether the entry got as far as allocation k. If it makes three, k = 4 leaves the
    // count at three, and that round ends the loop.
    const bool failureHappened = wt::CallCount(wt::Call::TaskAlloc) >= k;
    // Disarmed before the checks, so a failure that was not reached cannot strike a later call.
    wt::ClearFailures();

    EXPECT_EQ(vhtest::OutstandingTaskBlocks(), blocksBefore);
    EXPECT_EQ(wt::OpenKeyCount(), 0u);
    if (result == 0) {
      EXPECT_EQ(mprTestErrorCount(), 0);
      // A result of 0 counts only if the library's start-up call really ran.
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
    // One bad round is enough; going on would repeat much the same failure for each later k.
    if (HasFailure()) break;
  }
  // Guards against a test that passes because no round ever failed an allocation.
  EXPECT_GT(exhausted, 0u) << "the entry made no task allocation that could fail";
}

}  // namespace
