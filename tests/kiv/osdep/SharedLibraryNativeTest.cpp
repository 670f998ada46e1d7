// Loader paths that need the stand-in's controls: conversions and allocations that
// fail before the system is asked, and counts of the load calls made.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <new>
#include <string>

#include "kiv/osdep/OSException.h"
#include "kiv/osdep/SharedLibrary.h"
#include "support/TestPaths.h"
#include "winapi/testing.h"

namespace {

using vh::kiv::String;
using vh::kiv::WString;
using vh::kiv::osdep::LibrarySearch;
using vh::kiv::osdep::SharedLibrary;
using vh::kiv::osdep::WinError;
namespace wt = winapi::testing;

using SharedLibraryNativeTest = ::testing::Test;

TEST_F(SharedLibraryNativeTest, EmptyPathMakesNoLoadCall) {
  {
    SharedLibrary wide(WString(), true, false);
    SharedLibrary narrow(String(""), true, true);
    wide.load();
    narrow.load();
  }
  EXPECT_EQ(0u, wt::CallCount(wt::Call::LoadLibrary));
}

// A constructor that raises has loaded nothing.
TEST_F(SharedLibraryNativeTest, ConstructorFailingBeforeTheLoadLoadsNothing) {
  const std::string path = vhtest::AsWindowsPath(vhtest::FixtureDir("ret1")) + "\\vhsslinit";
  const String narrowPath(path.c_str());
  const std::size_t modules = wt::LoadedModuleReferences();
  for (unsigned k = 1;; ++k) {
    ASSERT_LT(k, 20u);
    wt::ResetCallCounts();
    wt::FailNth(wt::Call::TaskAlloc, k);
    bool loaded = false;
    try {
      SharedLibrary library(narrowPath, true, false);
      loaded = library.isLoaded();
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(0u, wt::CallCount(wt::Call::LoadLibrary)) << "allocation " << k;
    }
    const bool failed = wt::CallCount(wt::Call::TaskAlloc) >= k;
    wt::ClearFailures();
    EXPECT_EQ(modules, wt::LoadedModuleReferences()) << "allocation " << k;
    if (!failed) {
      EXPECT_TRUE(loaded);
      break;
    }
  }
  // The conversion of the 8-bit path failing.
  wt::ResetCallCounts();
  wt::FailNth(wt::Call::MultiByteToWide, 1, ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_THROW(SharedLibrary(narrowPath, true, false), WinError);
  wt::ClearFailures();
  EXPECT_EQ(0u, wt::CallCount(wt::Call::LoadLibrary));
}

// The wide name is converted before anything else, so noThrow does not cover a
// failed conversion, with a library loaded or without.
TEST_F(SharedLibraryNativeTest, WideLookupRaisesAFailedConversionEvenWithNoThrow) {
  SharedLibrary loaded(
      WString((vhtest::AsWindowsPath(vhtest::FixtureDir("ret1")) + "\\vhsslinit").c_str()), true,
      false);
  ASSERT_TRUE(loaded.isLoaded());
  SharedLibrary empty;
  for (SharedLibrary* library : {&loaded, &empty}) {
    wt::ResetCallCounts();
    wt::FailNth(wt::Call::WideToMultiByte, 1, ERROR_NO_UNICODE_TRANSLATION);
    try {
      library->getSymbol(WString(u"VHSSLINIT_Init"), true);
      ADD_FAILURE() << "a failed conversion gave a result";
    } catch (const WinError& e) {
      EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, e.getOSError());
    }
    wt::ClearFailures();
    EXPECT_EQ(0u, wt::CallCount(wt::Call::GetProcAddress));
  }
}

}  // namespace

namespace {

// A damaged library must not stop the server's thread with the Bad Image message box:
// each load runs with the box off for its own thread, whatever the search, and the
// thread's mode from before comes back; the process's is not touched.
TEST_F(SharedLibraryNativeTest, EachLoadRunsWithoutErrorBoxesAndRestoresTheThreadsMode) {
  const std::string scratch = vhtest::MakeScratchDir("shared_library_error_box");
  {
    std::FILE* damaged = std::fopen((scratch + "/damaged.dll").c_str(), "w");
    ASSERT_NE(damaged, nullptr);
    std::fputs("MZ and nothing a loader could use", damaged);
    std::fclose(damaged);
  }
  const WString path(String((vhtest::AsWindowsPath(scratch) + "\\damaged.dll").c_str()));
  const LibrarySearch searches[] = {LibrarySearch::Ordinary, LibrarySearch::AlteredSearchPath,
                                    LibrarySearch::BesideLibrary};
  for (LibrarySearch search : searches) {
    SCOPED_TRACE(static_cast<int>(search));
    wt::ClearLoadCalls();
    ASSERT_TRUE(::SetThreadErrorMode(SEM_NOGPFAULTERRORBOX, nullptr));
    SharedLibrary library(path, true, search);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.getLoadError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    ASSERT_EQ(wt::LoadCalls().size(), 1u);
    EXPECT_EQ(wt::LoadCalls()[0].threadErrorMode,
              static_cast<DWORD>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
    EXPECT_TRUE(wt::ErrorBoxes().empty());
    EXPECT_EQ(::GetThreadErrorMode(), static_cast<DWORD>(SEM_NOGPFAULTERRORBOX));
  }
  ::SetThreadErrorMode(0, nullptr);
}

}  // namespace
