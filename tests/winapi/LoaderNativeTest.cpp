// The stand-in's loader.cpp: Windows names on the Linux file system, reference counts,
// exports, the searches of LoadLibraryExW and the imports a library holds.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "WinapiTest.h"
#include "support/TestPaths.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::Winapi;
using wt::Call;

// GetProcAddress's result as the function it is.
template <typename Function>
Function Proc(HMODULE module, const char* name) {
  // The step through void (*)() keeps GCC's -Wcast-function-type quiet, as that type matches any
  // function type. A null result stays null, so callers can test it before the call. Function must
  // be the export's exact signature, since nothing checks it.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The probe library's directory stands in as drive P.
class Loader : public Winapi {
 protected:
  // Fully qualified, so the tests that use it do not depend on a search or on the current
  // directory.
  static constexpr const char16_t* kProbe = u"P:\\winapi_probe.dll";
  void SetUp() override {
    // GoogleTest calls just the most derived SetUp, so the base fixture's part has to be called by
    // hand.
    Winapi::SetUp();
    wt::SetDriveRoot('P', WINAPI_PROBE_DIR);
  }
};

TEST_F(Loader, WindowsNamesMapOntoTheFileSystem) {
  // The root ends in a slash, yet the expected path has no doubled one: d:\x/y.dll becomes
  // /srv/d/x/y.dll. Drive C is not set here and stands for the root of the file system.
  wt::SetDriveRoot('D', "/srv/d/");
  // A name with neither drive nor leading separator is resolved against the process's current
  // directory, so the expected path is built from it.
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::u16string name;
    std::string path;
  } cases[] = {
      {u"C:\\a\\b.dll", "/a/b.dll"},
      {u"d:\\x/y.dll", "/srv/d/x/y.dll"},  // either separator, either case of the letter
      {u"\\rooted\\z.dll", "/rooted/z.dll"},
      {u"rel\\m.dll", cwd + "/rel/m.dll"},
      {u"\\\\server\\share\\m.dll", ""},  // no local path at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(wt::MapWindowsPath(c.name), c.path);
  }
}

TEST_F(Loader, ModuleIsLoadedOnceAndCountedPerReference) {
  // References are compared with these starting counts, so the test does not assume that nothing
  // else is loaded or holds the allocator.
  const std::size_t references = wt::LoadedModuleReferences();
  const long allocatorReferences = wt::TaskAllocatorReferences();
  // Without this the count of exactly three load calls below would include earlier ones.
  wt::ResetCallCounts();
  HMODULE first = LoadLibraryW(kProbe);
  ASSERT_NE(first, nullptr) << "error " << GetLastError();
  // Its static initialiser ran, inside this process's one stand-in.
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences + 1);
  // The second load differs in function and flags, the third in its missing extension; all three
  // lead to the same module and the same handle.
  HMODULE second = LoadLibraryExW(kProbe, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(second, first);
  HMODULE withoutExtension = LoadLibraryW(u"P:\\winapi_probe");
  EXPECT_EQ(withoutExtension, first);
  EXPECT_EQ(wt::CallCount(Call::LoadLibrary), 3u);
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 3);
  // Three references but still one more allocator reference: the static initialiser ran for the
  // first load and not again.
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences + 1);

  auto answer = Proc<int (*)()>(first, "WinapiProbeAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto allocate = Proc<void* (*)(SIZE_T)>(first, "WinapiProbeTaskAlloc");
  ASSERT_NE(allocate, nullptr);
  const std::size_t blocks = wt::OutstandingTaskBlocks();
  // The library allocates and the test's own counter sees it, which shows that both use one
  // allocator. That is also why the block can be freed from here.
  void* block = allocate(5);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), blocks + 1);
  CoTaskMemFree(block);

  // The three variables hold one handle value, so the order of the releases does not matter. The
  // count goes from three to one, and the export can still be found.
  EXPECT_TRUE(FreeLibrary(withoutExtension));
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_NE(GetProcAddress(first, "WinapiProbeAnswer"), nullptr);
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences + 1);
  EXPECT_TRUE(FreeLibrary(first));
  // Unloaded: its static destructor gave the allocator back.
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences);
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  SetLastError(0);
  // The handle is now a stale value. It has to be recognised as unknown, not followed, and a
  // further FreeLibrary must fail rather than take the count below zero.
  EXPECT_EQ(GetProcAddress(first, "WinapiProbeAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Loader, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(kProbe);
  ASSERT_NE(module, nullptr);
  int notAModule = 0;
  // The rows separate two errors: a live module without such an export gives ERROR_PROC_NOT_FOUND,
  // and a handle that is no module gives ERROR_INVALID_HANDLE even though the name is a real
  // export. The ordinal row passes the number 1 where a name pointer belongs, so it must not be
  // read as a string.
  const struct {
    const char* what;
    HMODULE module;
    LPCSTR name;
    DWORD error;
  } cases[] = {
      {"missing", module, "NoSuchFunction", ERROR_PROC_NOT_FOUND},
      {"imported from the stand-in", module, "CoTaskMemAlloc", ERROR_PROC_NOT_FOUND},
      {"ordinal", module, reinterpret_cast<LPCSTR>(1), ERROR_PROC_NOT_FOUND},
      {"case differs", module, "winapiprobeanswer", ERROR_PROC_NOT_FOUND},
      {"null handle", nullptr, "WinapiProbeAnswer", ERROR_INVALID_HANDLE},
      {"not a handle", reinterpret_cast<HMODULE>(&notAModule), "WinapiProbeAnswer",
       ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  FreeLibrary(module);
}

TEST_F(Loader, LoadFailuresTellWhy) {
  // mkdtemp overwrites the six X characters in place, so the string has to be writable and holds
  // the directory's real name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "winapi-loader-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path scratch = pattern;
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the load tries it.
  std::ofstream(scratch / "not_a_library.dll") << "MZ but nothing a loader could use";
  std::filesystem::create_directory(scratch / "folder.dll");
  wt::SetDriveRoot('S', scratch.string());
  // Every row fails for a different reason or at a different step: no file, a file that is no
  // library, a directory, a name without a local path, and a name whose trailing dot keeps the
  // extension from being added, although winapi_probe.dll exists.
  const struct {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"S:\\missing.dll", ERROR_MOD_NOT_FOUND},   {u"S:\\not_a_library.dll", ERROR_BAD_EXE_FORMAT},
      {u"S:\\folder.dll", ERROR_ACCESS_DENIED},    {u"\\\\server\\share\\x.dll", ERROR_BAD_NETPATH},
      {u"P:\\winapi_probe.", ERROR_MOD_NOT_FOUND},  // a trailing dot: no ".dll" is added
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.name)));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  // The second parameter is reserved and has to be null; any other value is refused even for a
  // library that would load.
  EXPECT_EQ(LoadLibraryExW(kProbe, reinterpret_cast<HANDLE>(1), 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::filesystem::remove_all(scratch);
}

TEST_F(Loader, NameWithoutDirectoryIsFoundInTheCurrentDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current directory belongs to the whole process. It is put back before the ASSERT below,
  // because a failed ASSERT leaves the function and later tests would run in the wrong place.
  std::filesystem::current_path(WINAPI_PROBE_DIR);
  HMODULE relative = LoadLibraryW(u"winapi_probe.dll");
  std::filesystem::current_path(previous);
  ASSERT_NE(relative, nullptr) << "error " << GetLastError();
  HMODULE absolute = LoadLibraryW(kProbe);
  // The relative and the full name lead to one file and therefore to one handle, not to a second
  // copy.
  EXPECT_EQ(relative, absolute);
  FreeLibrary(absolute);
  FreeLibrary(relative);
}

TEST_F(Loader, GetModuleHandleFindsLoadedModulesWithoutAReference) {
  SetLastError(0);
  // Holds just while nothing has the probe loaded, so a test that leaves a reference behind would
  // make this one fail.
  EXPECT_EQ(GetModuleHandleW(u"winapi_probe.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  HMODULE module = LoadLibraryW(kProbe);
  ASSERT_NE(module, nullptr);
  const std::size_t references = wt::LoadedModuleReferences();
  // A loaded module is found by its bare name in any case, without its extension, and by its full
  // path with either separator and either case of the drive letter.
  for (const char16_t* name : {u"winapi_probe.dll", u"WINAPI_Probe.DLL", u"winapi_probe", kProbe,
                               u"p:/winapi_probe.dll"}) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(name)));
    EXPECT_EQ(GetModuleHandleW(name), module);
  }
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  // One release unloads the module although five lookups returned its handle: GetModuleHandleW
  // took no references that would keep it loaded.
  FreeLibrary(module);
  EXPECT_EQ(GetModuleHandleW(u"winapi_probe.dll"), nullptr);
}

TEST_F(Loader, MprIsBuiltInAndRecordsCancelledConnections) {
  const std::size_t references = wt::LoadedModuleReferences();
  // Bare name, other case, full system path and missing extension all have to give the same
  // built-in module.
  const char16_t* names[] = {u"mpr.dll", u"MPR.DLL", u"C:\\Windows\\System32\\mpr.dll", u"mpr"};
  std::vector<HMODULE> handles;
  for (const char16_t* name : names) handles.push_back(LoadLibraryW(name));
  ASSERT_NE(handles[0], nullptr);
  for (HMODULE handle : handles) EXPECT_EQ(handle, handles[0]);
  // One handle but four references, as for a library from disk; the loop at the end has to release
  // all four.
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 4);
  EXPECT_EQ(GetModuleHandleW(u"MPR.dll"), handles[0]);

  using Cancel = DWORD (*)(LPCWSTR, DWORD, BOOL);
  auto cancel = Proc<Cancel>(handles[0], "WNetCancelConnection2W");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel(u"\\\\srv\\ipc$", 0, FALSE), 0u);
  EXPECT_EQ(cancel(u"\\\\other\\ipc$", 1, TRUE), 0u);
  // A copy of the list, so it is still valid after the clear below. The two calls differ in name,
  // flags and force, so a mixed-up order or field would show.
  const auto cancelled = wt::CancelledConnections();
  ASSERT_EQ(cancelled.size(), 2u);
  EXPECT_EQ(cancelled[0].name, u"\\\\srv\\ipc$");
  EXPECT_EQ(cancelled[0].flags, 0u);
  EXPECT_EQ(cancelled[0].force, FALSE);
  EXPECT_EQ(cancelled[1].name, u"\\\\other\\ipc$");
  EXPECT_EQ(cancelled[1].flags, 1u);
  EXPECT_EQ(cancelled[1].force, TRUE);
  wt::ClearCancelledConnections();
  EXPECT_TRUE(wt::CancelledConnections().empty());

  SetLastError(0);
  // The module exports the wide function but not the ANSI one, so a caller cannot pick the wrong
  // variant unnoticed.
  EXPECT_EQ(GetProcAddress(handles[0], "WNetCancelConnection2A"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  for (HMODULE handle : handles) EXPECT_TRUE(FreeLibrary(handle));
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  EXPECT_EQ(GetModuleHandleW(u"mpr.dll"), nullptr);
  // The four references are used up, so a fifth release finds no module.
  EXPECT_FALSE(FreeLibrary(handles[0]));
}

// Which flags LoadLibraryExW takes, and where each search looks for a name that is
// not fully qualified.
TEST_F(Loader, LoadLibraryExWFlagsAndTheirSearches) {
  // Contains the flag for the library's own directory, so it accepts fully qualified names only.
  // That is why mpr.dll loads with the default directories alone but is an invalid parameter with
  // this combination: the name is refused before any search.
  constexpr DWORD kBeside = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  const std::filesystem::path previous = std::filesystem::current_path();
  // Puts the probe where a bare name finds it if the search includes the current directory. The
  // rows that expect ERROR_MOD_NOT_FOUND mean something only because the file is there.
  std::filesystem::current_path(WINAPI_PROBE_DIR);
  const struct {
    const char16_t* name;
    DWORD flags;
    DWORD error;  // 0: it loads
  } cases[] = {
      // A full path loads whatever the search.
      {kProbe, 0, 0},
      {kProbe, LOAD_WITH_ALTERED_SEARCH_PATH, 0},
      {kProbe, kBeside, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_APPLICATION_DIR, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_USER_DIRS, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_SYSTEM32, 0},
      {u"p:/winapi_probe.dll", kBeside, 0},
      // The altered search excludes the others; flags not modelled are refused.
      {kProbe, LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR,
       ERROR_INVALID_PARAMETER},
      {kProbe, LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32,
       ERROR_INVALID_PARAMETER},
      {kProbe, 0x1, ERROR_INVALID_PARAMETER},         // DONT_RESOLVE_DLL_REFERENCES
      {kProbe, 0x2, ERROR_INVALID_PARAMETER},         // LOAD_LIBRARY_AS_DATAFILE
      {kProbe, 0x20, ERROR_INVALID_PARAMETER},        // LOAD_LIBRARY_AS_IMAGE_RESOURCE
      {kProbe, 0x80000000, ERROR_INVALID_PARAMETER},  // no such flag
      // The library's own directory needs a fully qualified name.
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, ERROR_INVALID_PARAMETER},
      {u".\\winapi_probe.dll", kBeside, ERROR_INVALID_PARAMETER},
      {u"P:winapi_probe.dll", kBeside, ERROR_INVALID_PARAMETER},
      {u"\\winapi_probe.dll", kBeside, ERROR_INVALID_PARAMETER},
      // A bare name: the current directory is searched by the ordinary and the
      // altered search only.
      {u"winapi_probe.dll", 0, 0},
      {u"winapi_probe.dll", LOAD_WITH_ALTERED_SEARCH_PATH, 0},
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, ERROR_MOD_NOT_FOUND},
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_MOD_NOT_FOUND},
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_APPLICATION_DIR, ERROR_MOD_NOT_FOUND},
      // System32 holds mpr.dll.
      {u"mpr.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, 0},
      {u"mpr.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, 0},
      {u"mpr.dll", LOAD_LIBRARY_SEARCH_APPLICATION_DIR, ERROR_MOD_NOT_FOUND},
      {u"mpr.dll", kBeside, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.name)) + " flags " +
                 std::to_string(c.flags));
    SetLastError(0);
    HMODULE module = LoadLibraryExW(c.name, nullptr, c.flags);
    // Success and a zero in the error column must go together, so an unexpected load fails the row
    // as much as an unexpected refusal.
    EXPECT_EQ(c.error == 0, module != nullptr);
    if (module != nullptr) {
      // Released at once, so the next row starts with the library unloaded.
      FreeLibrary(module);
    } else {
      // Read on failure alone; the test makes no claim about the last error after a successful
      // load.
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  std::filesystem::current_path(previous);
}

TEST_F(Loader, EveryLoadCallIsRecordedWithItsFlags) {
  // The second load call from here fails with this error although its path and flags are fine, as
  // the table above shows for the same pair.
  wt::FailNth(Call::LoadLibrary, 2, ERROR_MOD_NOT_FOUND);
  HMODULE first = LoadLibraryW(kProbe);
  EXPECT_EQ(LoadLibraryExW(kProbe, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(LoadLibraryExW(u"mpr.dll", nullptr, 0x2), nullptr);
  // Three entries for one success, one injected failure and one refused flag: a call is recorded
  // whatever comes of it. The field extended tells LoadLibraryExW from LoadLibraryW, which is
  // listed with flags 0.
  const auto calls = wt::LoadCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, kProbe);
  EXPECT_FALSE(calls[0].extended);
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[1].name, kProbe);
  EXPECT_TRUE(calls[1].extended);
  EXPECT_EQ(calls[1].flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
  EXPECT_EQ(calls[2].name, u"mpr.dll");
  EXPECT_EQ(calls[2].flags, 0x2u);
  wt::ClearLoadCalls();
  EXPECT_TRUE(wt::LoadCalls().empty());
  FreeLibrary(first);
}

// A damaged image stops a thread whose error mode lacks SEM_FAILCRITICALERRORS with a
// message box (counted here); a missing file or a library of another machine shows none.
TEST_F(Loader, DamagedImagesShowABoxUnlessTheThreadsErrorModeSuppressesIt) {
  const std::filesystem::path scratch = vhtest::MakeScratchDir("loader_error_box");
  std::ofstream(scratch / "damaged.dll") << "MZ but nothing a loader could use";
  wt::SetDriveRoot('S', scratch.string());
  // The damaged file shows a box unless its mode is SEM_FAILCRITICALERRORS; the other mode does
  // not help. The missing file shows none even in mode 0, so the box depends on both the file and
  // the mode.
  const struct {
    const char16_t* name;
    DWORD mode;
    bool box;
  } cases[] = {
      {u"S:\\damaged.dll", 0, true},
      {u"S:\\damaged.dll", SEM_NOOPENFILEERRORBOX, true},
      {u"S:\\damaged.dll", SEM_FAILCRITICALERRORS, false},
      {u"S:\\missing.dll", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    // This has to empty the list of boxes too: the first two rows each expect exactly one, and
    // without it the second would count two.
    wt::ClearLoadCalls();
    // No mode has this value, so the 0 checked below must have been written by the call. It is 0
    // in each row because the end of the loop sets the mode back.
    DWORD before = 99;
    ASSERT_TRUE(SetThreadErrorMode(c.mode, &before));
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    ASSERT_EQ(wt::LoadCalls().size(), 1u);
    // The mode is recorded with the load, so a caller's choice can be checked after it has
    // restored the old one.
    EXPECT_EQ(wt::LoadCalls()[0].threadErrorMode, c.mode);
    EXPECT_EQ(wt::ErrorBoxes().size(), c.box ? 1u : 0u);
    EXPECT_TRUE(SetThreadErrorMode(0, nullptr));
  }
  // Each thread has its own mode; a mode outside the three is refused.
  ASSERT_TRUE(SetThreadErrorMode(SEM_FAILCRITICALERRORS, nullptr));
  DWORD otherThreads = 99;
  // Joined within the statement, so the variable is written before it is read. The new thread
  // starts with mode 0 and does not inherit this thread's.
  std::thread([&] { otherThreads = GetThreadErrorMode(); }).join();
  EXPECT_EQ(otherThreads, 0u);
  EXPECT_EQ(GetThreadErrorMode(), static_cast<DWORD>(SEM_FAILCRITICALERRORS));
  SetLastError(0);
  EXPECT_FALSE(SetThreadErrorMode(0x4, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The mode stays with the thread after the test, so it is cleared for whatever runs next on it.
  EXPECT_TRUE(SetThreadErrorMode(0, nullptr));
  std::filesystem::remove_all(scratch);
}

// The fixtures: withdep's vhsslinit.dll imports vhssldep.dll (value 3) from beside it;
// planted's vhssldep.dll has the value 0.
class Imports : public Winapi {
 protected:
  void SetUp() override {
    Winapi::SetUp();
    // The Windows form of the path is separated by backslashes, which matters: the import is
    // looked for beside the library for such a path but not for one with forward slashes.
    library = vhtest::WindowsPath(vhtest::FixtureDir("withdep") + "/vhsslinit.dll");
  }
  static std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }
  // Tells which copy of the dependency is loaded: 3 for the one beside the library, 0 for the
  // planted one. The negative results, -1 for not loaded and -2 for no such export, cannot be
  // mistaken for either.
  static int DependencyValue() {
    // Takes no reference, so calling this between two reference counts does not disturb them.
    HMODULE dependency = GetModuleHandleW(u"vhssldep.dll");
    if (dependency == nullptr) return -1;
    auto value = Proc<int (*)()>(dependency, "VhSslDepValue");
    return value != nullptr ? value() : -2;
  }
  std::u16string library;
};

TEST_F(Imports, AreLoadedFirstAndHeldWhileTheLibraryIs) {
  const std::size_t references = wt::LoadedModuleReferences();
  HMODULE module =
      LoadLibraryExW(library.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 2) << "the library and its import";
  EXPECT_EQ(DependencyValue(), 3);
  // A second load of the library adds a reference to it alone.
  HMODULE again = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(again, module);
  // Three and not four: the import was referenced when the library was first loaded and is not
  // referenced again with it.
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 3);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"vhssldep.dll"), nullptr) << "the import outlived the library";
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
}

// As on Windows, a module already loaded under the import's name is the import,
// wherever the search would have looked.
TEST_F(Imports, AModuleLoadedUnderTheImportsNameIsUsed) {
  const std::u16string planted =
      vhtest::WindowsPath(vhtest::FixtureDir("planted") + "/vhssldep.dll");
  HMODULE dependency = LoadLibraryW(planted.c_str());
  ASSERT_NE(dependency, nullptr);
  // Counted after the planted copy is loaded, so the caller's own reference is already included.
  const std::size_t references = wt::LoadedModuleReferences();
  HMODULE module =
      LoadLibraryExW(library.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  ASSERT_NE(module, nullptr);
  // The value 0 comes from the planted copy. The search flags name the library's directory, where
  // the other copy would have answered 3.
  EXPECT_EQ(DependencyValue(), 0);
  // One reference for the library and one more for the planted module, held on the library's
  // behalf.
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 2);
  FreeLibrary(module);
  // Freeing the library gives back the reference it held and no more, so the module is still there
  // for its first owner.
  EXPECT_EQ(GetModuleHandleW(u"vhssldep.dll"), dependency) << "the caller's own reference went";
  FreeLibrary(dependency);
}

// An import that is found but cannot be loaded fails the library with its reason,
// and nothing stays loaded.
TEST_F(Imports, AnImportThatDoesNotLoadFailsTheLibrary) {
  const std::string dir = vhtest::MakeScratchDir("winapi-imports");
  vhtest::CopyFileTo(vhtest::FixtureDir("withdep") + "/vhsslinit.dll", dir + "/vhsslinit.dll");
  // Sits where the search looks first for the import, so the failure is about loading it and not
  // about finding it.
  std::ofstream(dir + "/vhssldep.dll") << "not a library";
  const std::size_t references = wt::LoadedModuleReferences();
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(vhtest::WindowsPath(dir + "/vhsslinit.dll").c_str(), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR),
            nullptr);
  // The reason is the import's own error, not ERROR_MOD_NOT_FOUND, which would suggest that a file
  // is missing.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  // The library itself was intact, yet neither its reference nor one for the import may remain
  // after the failure.
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  EXPECT_EQ(GetModuleHandleW(u"vhsslinit.dll"), nullptr);
  vhtest::RemoveTree(dir);
}

}  // namespace

namespace {

// Works on its own copy of the path, so the caller's string keeps its backslashes.
std::u16string WithForwardSlashes(std::u16string path) {
  for (char16_t& unit : path) {
    if (unit == u'\\') unit = u'/';
  }
  return path;
}

}  // namespace

// Windows searches the library's own folder for its imports only when the library is
// named with backslashes; written with forward slashes, the import is not found beside it.
TEST_F(Imports, AreLookedForBesideTheLibraryOnlyWhenItsPathHasBackslashes) {
  constexpr DWORD kBeside = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  const std::u16string forward = WithForwardSlashes(library);
  std::u16string mixed = library;
  // Changes the last separator alone, as in C:\dir/vhsslinit.dll. One forward slash before the
  // file name is enough to lose the import, even if the rest of the path has backslashes.
  mixed[mixed.rfind(u'\\')] = u'/';
  const struct {
    const std::u16string* name;
    DWORD flags;
    DWORD error;  // 0: it loads
  } cases[] = {
      {&library, kBeside, 0},
      {&library, LOAD_WITH_ALTERED_SEARCH_PATH, 0},
      {&forward, kBeside, ERROR_MOD_NOT_FOUND},
      {&forward, LOAD_WITH_ALTERED_SEARCH_PATH, ERROR_MOD_NOT_FOUND},
      {&mixed, kBeside, ERROR_MOD_NOT_FOUND},
  };
  const std::size_t references = wt::LoadedModuleReferences();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(*c.name) + " flags " + std::to_string(c.flags));
    SetLastError(0);
    HMODULE module = LoadLibraryExW(c.name->c_str(), nullptr, c.flags);
    EXPECT_EQ(c.error == 0, module != nullptr);
    if (module != nullptr) {
      EXPECT_EQ(DependencyValue(), 3);
      FreeLibrary(module);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // Must hold after failed rows as well. A dependency left loaded would satisfy the import by
    // its name in the next row, and a row meant to fail would load.
    EXPECT_EQ(wt::LoadedModuleReferences(), references);
  }
}

// Windows 7 and Server 2008 R2 without KB2533623 know none of the search flags: each is
// an invalid parameter, whatever the name; the older searches still load.
TEST_F(Imports, RefusedSearchFlagsAreAnInvalidParameter) {
  wt::RefuseSearchFlags(true);
  // Any flag of the search family is refused, alone or combined. The altered search still finds
  // the import beside the library, while flags of 0 get past the parameter check and fail later,
  // on the import.
  const struct {
    DWORD flags;
    DWORD error;  // 0: it loads
  } cases[] = {
      {LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS,
       ERROR_INVALID_PARAMETER},
      {LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, ERROR_INVALID_PARAMETER},
      {LOAD_LIBRARY_SEARCH_APPLICATION_DIR, ERROR_INVALID_PARAMETER},
      {LOAD_LIBRARY_SEARCH_USER_DIRS, ERROR_INVALID_PARAMETER},
      {LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_INVALID_PARAMETER},
      {LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, ERROR_INVALID_PARAMETER},
      {LOAD_WITH_ALTERED_SEARCH_PATH, 0},
      // The ordinary search looks in the program's folder, not the library's.
      {0, ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    SetLastError(0);
    HMODULE module = LoadLibraryExW(library.c_str(), nullptr, c.flags);
    EXPECT_EQ(c.error == 0, module != nullptr);
    if (module != nullptr) {
      EXPECT_EQ(DependencyValue(), 3) << "the import beside the library";
      FreeLibrary(module);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  SetLastError(0);
  // The built-in module loads with this very flag in the earlier table, so the refusal comes from
  // the flag and not from the name.
  EXPECT_EQ(LoadLibraryExW(u"mpr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  wt::ResetAll();
  // The same call was refused in the table above, so its success shows that ResetAll also undoes
  // RefuseSearchFlags.
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  EXPECT_NE(module, nullptr) << "the reset gives the flags back";
  if (module != nullptr) FreeLibrary(module);
}
