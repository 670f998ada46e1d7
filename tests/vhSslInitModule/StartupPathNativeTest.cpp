// The start-up path's load over the stand-in's loader: the second load is made for a
// refusal of the search flags alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "TestPaths.h"
#include "kiv/osdep/SharedLibrary.h"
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

class StartupLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    wt::ResetAll();
    const std::string path = vhtest::AsWindowsPath(vhtest::FixtureDir("ret1") + "/vhsslinit");
    name = WString(path.c_str());
  }
  void TearDown() override { wt::ResetAll(); }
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
