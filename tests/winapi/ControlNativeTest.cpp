// The stand-in's controls (control.cpp and winapi/testing.h): failure injection on
// every call, counts under concurrent use, and the reset of every setting.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::Bytes;
using vhtest::Create;
using vhtest::Key;
using vhtest::kSystemTextFlags;
using vhtest::Open;
using vhtest::Set;
using vhtest::Winapi;
using wt::Call;

struct Outcome {
  bool failed;
  DWORD error;
};

TEST_F(Winapi, FailNthFailsExactlyTheChosenUseOfEachCall) {
  constexpr DWORD kInjected = ERROR_NOT_SUPPORTED;
  wt::AddRemoteMachine(u"\\\\m");
  Key existing = Create(HKEY_CURRENT_USER, u"Software\\Varnholt", KEY_ALL_ACCESS);
  ASSERT_EQ(Set(existing.get(), u"Value", REG_SZ, Bytes(u"v")), ERROR_SUCCESS);
  HMODULE mpr = LoadLibraryW(u"mpr.dll");
  ASSERT_NE(mpr, nullptr);
  char16_t wide[4];
  char narrow[4];
  char folder[MAX_PATH];
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service =
      CreateServiceW(manager, u"probe", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\probe.exe", nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  alignas(8) BYTE listing[4096];
  alignas(8) BYTE config[4096];

  // Takes the key through a pointer: it must be read after the call has filled it.
  auto keyOutcome = [](LSTATUS status, const HKEY* key) {
    if (status == ERROR_SUCCESS) RegCloseKey(*key);
    return Outcome{status != ERROR_SUCCESS, static_cast<DWORD>(status)};
  };
  const struct {
    Call call;
    bool givesInjectedError;
    std::function<Outcome()> use;
  } cases[] = {
      {Call::TaskAlloc, false,
       [] {
         void* block = CoTaskMemAlloc(4);
         CoTaskMemFree(block);
         return Outcome{block == nullptr, 0};
       }},
      {Call::TaskRealloc, false,
       [] {
         void* block = CoTaskMemRealloc(nullptr, 4);
         CoTaskMemFree(block);
         return Outcome{block == nullptr, 0};
       }},
      {Call::RegConnect, true,
       [&] {
         HKEY key = nullptr;
         return keyOutcome(RegConnectRegistryW(u"\\\\m", HKEY_LOCAL_MACHINE, &key), &key);
       }},
      {Call::RegOpen, true,
       [&] {
         HKEY key = nullptr;
         return keyOutcome(
             RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt", 0, KEY_READ, &key), &key);
       }},
      {Call::RegCreate, true,
       [&] {
         HKEY key = nullptr;
         return keyOutcome(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt", 0, nullptr, 0,
                                           KEY_READ, nullptr, &key, nullptr),
                           &key);
       }},
      {Call::RegQuery, true,
       [&] {
         DWORD size = 0;
         const LSTATUS status =
             RegQueryValueExW(existing.get(), u"Value", nullptr, nullptr, nullptr, &size);
         return Outcome{status != ERROR_SUCCESS, static_cast<DWORD>(status)};
       }},
      {Call::ShellFolder, false,
       [&] {
         const HRESULT result =
             SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder);
         EXPECT_TRUE(result == S_OK || result == E_FAIL);
         return Outcome{FAILED(result), 0};
       }},
      {Call::MultiByteToWide, true,
       [&] {
         const int units = MultiByteToWideChar(1252, 0, "a", 1, wide, 4);
         return Outcome{units == 0, GetLastError()};
       }},
      {Call::WideToMultiByte, true,
       [&] {
         const int bytes = WideCharToMultiByte(1252, 0, u"a", 1, narrow, 4, nullptr, nullptr);
         return Outcome{bytes == 0, GetLastError()};
       }},
      {Call::LoadLibrary, true,
       [] {
         HMODULE module = LoadLibraryExW(u"mpr.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
         const DWORD error = GetLastError();
         if (module != nullptr) FreeLibrary(module);
         return Outcome{module == nullptr, error};
       }},
      {Call::GetProcAddress, true,
       [&] {
         const bool found = GetProcAddress(mpr, "WNetCancelConnection2W") != nullptr;
         return Outcome{!found, GetLastError()};
       }},
      {Call::FormatMessage, false,
       [] {
         char* text = nullptr;
         const DWORD length = FormatMessageA(kSystemTextFlags, nullptr, 2, 0,
                                             reinterpret_cast<LPSTR>(&text), 0, nullptr);
         if (text != nullptr) LocalFree(text);
         return Outcome{length == 0, 0};
       }},
      {Call::NamedSecurity, true,
       [] {
         PACL dacl = nullptr;
         PSECURITY_DESCRIPTOR descriptor = nullptr;
         const DWORD status =
             GetNamedSecurityInfoW(u"C:\\", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &dacl, nullptr, &descriptor);
         if (status == ERROR_SUCCESS) LocalFree(descriptor);
         return Outcome{status != ERROR_SUCCESS, status};
       }},
      {Call::OpenSCManager, true,
       [] {
         SC_HANDLE opened = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
         const DWORD error = GetLastError();
         if (opened != nullptr) CloseServiceHandle(opened);
         return Outcome{opened == nullptr, error};
       }},
      {Call::EnumServices, true,
       [&] {
         DWORD needed = 0;
         DWORD returned = 0;
         const BOOL listed =
             EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                   listing, sizeof listing, &needed, &returned, nullptr, nullptr);
         return Outcome{!listed, GetLastError()};
       }},
      {Call::QueryServiceConfig, true,
       [&] {
         DWORD needed = 0;
         const BOOL read = QueryServiceConfigW(
             service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(config), sizeof config, &needed);
         return Outcome{!read, GetLastError()};
       }},
      {Call::FileAttributes, true,
       [] {
         const DWORD attributes = GetFileAttributesW(u"C:\\");
         return Outcome{attributes == INVALID_FILE_ATTRIBUTES, GetLastError()};
       }},
  };
  std::set<Call> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    covered.insert(c.call);
    wt::ResetCallCounts();
    wt::FailNth(c.call, 2, kInjected);
    SetLastError(0);
    EXPECT_FALSE(c.use().failed);
    const Outcome second = c.use();
    EXPECT_TRUE(second.failed);
    if (c.givesInjectedError) {
      EXPECT_EQ(second.error, kInjected);
    }
    EXPECT_FALSE(c.use().failed) << "a failure is for one use only";
    EXPECT_EQ(wt::CallCount(c.call), 3u);

    wt::FailNth(c.call, 1);
    wt::FailNth(c.call, 0);
    EXPECT_FALSE(c.use().failed) << "k = 0 clears";
    wt::FailNth(c.call, 1);
    wt::ClearFailures();
    EXPECT_FALSE(c.use().failed) << "ClearFailures clears";
  }
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(Call::Count_));
  FreeLibrary(mpr);
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(Winapi, CountsHoldUnderConcurrentUse) {
  const char16_t* path = u"Software\\Varnholt\\Threads";
  Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS);
  const std::size_t blocks = wt::OutstandingTaskBlocks();
  const std::size_t keys = wt::OpenKeyCount();
  wt::ResetCallCounts();
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        void* block = CoTaskMemAlloc(16);
        HKEY key = nullptr;
        if (block == nullptr ||
            RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
          ++faults;
        }
        char16_t wide[4] = {};
        if (MultiByteToWideChar(932, 0, "\x82\xA0", 2, wide, 4) != 1 || wide[0] != 0x3042) {
          ++faults;
        }
        RegCloseKey(key);
        CoTaskMemFree(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(wt::CallCount(Call::TaskAlloc), unsigned{kThreads * kRounds});
  EXPECT_EQ(wt::CallCount(Call::RegOpen), unsigned{kThreads * kRounds});
  EXPECT_EQ(wt::CallCount(Call::MultiByteToWide), unsigned{kThreads * kRounds});
  EXPECT_EQ(wt::OutstandingTaskBlocks(), blocks);
  EXPECT_EQ(wt::OpenKeyCount(), keys);
}

TEST_F(Winapi, ResetAllRestoresSettingsButKeepsLeaksCounted) {
  wt::SetAnsiCodePage(932);
  wt::SetProcessIs32Bit(true);
  wt::SetProgramFilesPath("X:\\Elsewhere");
  wt::SetDefaultProgramFilesPath("Y:\\Elsewhere");
  wt::SetProgramFilesMissing(true);
  wt::SetDriveRoot('C', "/nowhere");
  wt::FailNth(Call::TaskAlloc, 1);
  int hookRuns = 0;
  wt::OnNextSizeQuery([&] { ++hookRuns; });
  void* leaked = CoTaskMemRealloc(nullptr, 1);
  ASSERT_NE(leaked, nullptr);
  const std::size_t blocks = wt::OutstandingTaskBlocks();

  wt::ResetAll();
  EXPECT_EQ(wt::GetAnsiCodePageSetting(), 1252u);
  EXPECT_EQ(wt::MapWindowsPath(u"C:\\x"), "/x");
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_STREQ(path, "C:\\Program Files");
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_DEFAULT, path),
            S_OK);
  EXPECT_STREQ(path, "C:\\Program Files");
  EXPECT_EQ(wt::CallCount(Call::TaskRealloc), 0u);
  void* allocated = CoTaskMemAlloc(1);
  EXPECT_NE(allocated, nullptr) << "the pending failure is gone";
  CoTaskMemFree(allocated);
  // The default view is the 64-bit one again.
  Create(HKEY_LOCAL_MACHINE, u"Software\\Varnholt", KEY_ALL_ACCESS);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Varnholt", KEY_READ | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Varnholt", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), u"Value", REG_SZ, ""), ERROR_SUCCESS);
  DWORD size = 0;
  RegQueryValueExW(key.get(), u"Value", nullptr, nullptr, nullptr, &size);
  EXPECT_EQ(hookRuns, 0);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), blocks) << "a leak is no setting";
  CoTaskMemFree(leaked);
}

}  // namespace
