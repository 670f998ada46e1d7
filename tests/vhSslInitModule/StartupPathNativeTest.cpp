// The start-up path's load over the stand-in's loader: the second load is made for a
// refusal of the search flags alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <string>

#include "ModelServer.h"
#include "kiv/osdep/SharedLibrary.h"
#include "server/JoinPath.h"
#include "support/InstallerRegistry.h"
#include "support/TestPaths.h"
#include "vhSslInitModule/StartupPath.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::kiv::WString;
using vh::kiv::osdep::LibrarySearch;
using vh::kiv::osdep::SharedLibrary;
using vh::vhSslInitModule::LoadLibraryForStart;
using vh::vhSslInitModule::LoadOutcome;

constexpr DWORD kBeside = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// Each size's root reads the view of the module of that size, in a process of either
// size: the module of this build's size its own (FindSharedDirectory), the other size's
// its own, each asked for through the one root of its size.
TEST(ModuleRegistryRoot, EachSizeReadsItsOwnViewInAProcessOfEitherSize) {
  using vh::kiv::osdep::LocateVHSharedDir;
  namespace module = vh::vhSslInitModule;
  vhtest::SetInstallerText(u"VHSHAREDDIR", u"C:\\module", REG_SZ, vhtest::kModuleView);
  vhtest::SetInstallerText(u"VHSHAREDDIR", u"C:\\other", REG_SZ, vhtest::kOtherView);
  for (const bool process32Bit : {false, true}) {
    SCOPED_TRACE(process32Bit ? "a 32-bit process" : "a 64-bit process");
    wt::SetProcessIs32Bit(process32Bit);
    EXPECT_EQ(vhtest::Text(module::FindSharedDirectory().path), u"C:\\module");
    EXPECT_EQ(vhtest::Text(LocateVHSharedDir(module::kModuleRegistryRoot).path), u"C:\\module");
    EXPECT_EQ(vhtest::Text(LocateVHSharedDir(module::kOtherSizeRegistryRoot).path), u"C:\\other");
    EXPECT_EQ(module::RegistryRootOf(module::kThisModuleSize), module::kModuleRegistryRoot);
    EXPECT_EQ(module::RegistryRootOf(module::kOtherModuleSize), module::kOtherSizeRegistryRoot);
    EXPECT_NE(module::kThisModuleSize, module::kOtherModuleSize);
  }
  vhtest::RemoveVarnholtKeys();
}

class StartupLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = vhtest::AsWindowsPath(vhtest::FixtureDir("ret1") + "/vhsslinit");
    name = WString(path.c_str());
  }
  WString name{u""};
};

TEST_F(StartupLoad, OnlyARefusalOfTheFlagsIsLoadedAgain) {
  const struct {
    const char* why;
    DWORD firstError;  // made to fail with this; 0: not made to fail
    bool again;
  } cases[] = {
      {"loads", 0, false},
      {"refused", ERROR_INVALID_PARAMETER, true},
      {"not found", ERROR_MOD_NOT_FOUND, false},
      {"access denied", ERROR_ACCESS_DENIED, false},
      {"bad format", ERROR_BAD_EXE_FORMAT, false},
      {"out of memory", ERROR_NOT_ENOUGH_MEMORY, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    wt::ClearLoadCalls();
    wt::ClearDebugOutput();
    if (c.firstError != 0) wt::FailNth(wt::Call::LoadLibrary, 1, c.firstError);
    SharedLibrary library;
    const LoadOutcome outcome = LoadLibraryForStart(name, true, library);
    wt::ClearFailures();
    EXPECT_EQ(outcome.flaggedError, c.firstError);
    EXPECT_EQ(outcome.retried, c.again);
    // The second load, when made, decides; here it loads.
    EXPECT_EQ(outcome.loaded(), c.firstError == 0 || c.again);
    EXPECT_EQ(library.isLoaded(), outcome.loaded());
    EXPECT_EQ(outcome.error, c.again ? 0u : c.firstError);
    EXPECT_EQ(outcome.search,
              c.again ? LibrarySearch::AlteredSearchPath : LibrarySearch::BesideLibrary);
    const auto calls = wt::LoadCalls();
    ASSERT_EQ(calls.size(), c.again ? 2u : 1u);
    EXPECT_EQ(calls[0].flags, kBeside);
    if (c.again) {
      EXPECT_EQ(calls[1].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
      EXPECT_EQ(calls[1].name, calls[0].name);
    }
    EXPECT_EQ(wt::DebugOutput().size(), c.again ? 1u : 0u) << "the second load is said";
  }
}

}  // namespace

namespace {

using vhtest::ModelServer;

// Which join each ANSI code page leaves the directory to: the server's where every
// byte below 0x80 of its ANSI text is the ASCII character it reads as; the UTF-16 one
// for a character the page lacks and for one written with such a byte (a 0x5C second
// byte in 932, 936 and 950, but also 932's "^" in a fullwidth solidus). The loader is
// handed the directory's own library every time.
TEST(ComposeLibraryPathInEachCodePage, TheServersJoinOnlyWhereItReadsTheDirectoryRight) {
  using vh::vhSslInitModule::AnsiDirectory;
  constexpr AnsiDirectory E = AnsiDirectory::Exact;
  constexpr AnsiDirectory R = AnsiDirectory::Replaced;
  constexpr AnsiDirectory L = AnsiDirectory::AsciiLookalike;
  const std::u16string lone = {u'C', u':', u'\\', 0xD800};
  const struct {
    UINT codePage;
    std::u16string sharedDir;
    AnsiDirectory ansi;
  } cases[] = {
      {1252, u"C:\\x\\Caf\u00E9", E},
      {1252, u"C:\\\u0141\u00F3d\u017A", R},
      {1252, u"C:\\x\\a\uFF0Fb", R},
      {1250, u"C:\\\u0141\u00F3d\u017A", E},
      {1250, u"C:\\x\\a\u2215b", R},
      {932, u"C:\\x\\\u6a5f\u80fd", L},
      {932, u"C:/x/\u30bd\u30d5\u30c8", L},
      {932, u"C:\\x\\\u8868", L},
      {932, u"C:\\x\\\u3042", E},
      {932, u"C:\\x\\a\u00A5b", R},
      {936, u"C:\\x\\\u4e57", L},
      {936, u"C:\\x\\\u8868", E},
      {949, u"C:\\x\\\u8868", E},
      {949, u"C:\\x\\\u20A9", R},
      {950, u"C:\\x\\\u529f", L},
      {950, u"C:\\x\\\u8868", E},
      {65001, u"C:\\\u0141\u00F3d\u017A\\\u6a5f\u80fd", E},
      {65001, lone, R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.codePage << " " << ::testing::PrintToString(c.sharedDir));
    wt::SetAnsiCodePage(c.codePage);
    ModelServer server;
    const WString sharedDir(c.sharedDir.c_str());
    const auto path = vh::vhSslInitModule::ComposeLibraryPath(sharedDir, server);
    EXPECT_EQ(static_cast<int>(path.ansi), static_cast<int>(c.ansi));
    EXPECT_EQ(path.joinedInUtf16, c.ansi != E);
    std::u16string expected = c.sharedDir + u"\\vhssl\\vhsslinit.dll";
    for (char16_t& unit : expected) {
      if (unit == u'/') unit = u'\\';
    }
    EXPECT_EQ(std::u16string(path.loaderPath.data(), path.loaderPath.length()), expected);
  }
}

}  // namespace
