// The stand-in's services.cpp: the service control manager's database as the check
// tool reads it, with the buffer rules, rights and statuses Windows documents.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

using vhtest::Winapi;

// A handle of the manager or of a service, closed at the end of the scope.
struct Handle {
  SC_HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
};

SC_HANDLE Make(SC_HANDLE manager, const char16_t* name, const char16_t* display,
               const char16_t* path, DWORD type = SERVICE_WIN32_OWN_PROCESS,
               const char16_t* account = nullptr) {
  return CreateServiceW(manager, name, display, SERVICE_ALL_ACCESS, type, SERVICE_DEMAND_START,
                        SERVICE_ERROR_NORMAL, path, nullptr, nullptr, nullptr, account, nullptr);
}

TEST_F(Winapi, ServicesAreCreatedOnceAndOpenedByAnyCase) {
  Handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  ASSERT_NE(manager.h, nullptr);
  Handle web{Make(manager.h, u"Appweb", u"Embedthis Appweb", u"C:\\appweb\\bin\\appweb.exe")};
  ASSERT_NE(web.h, nullptr);
  const struct {
    const char16_t* name;
    const char16_t* display;
    DWORD error;
  } refused[] = {
      {u"APPWEB", u"Other", ERROR_SERVICE_EXISTS},
      {u"Other", u"embedthis appweb", ERROR_DUPLICATE_SERVICE_NAME},
      {u"Other", u"appweb", ERROR_DUPLICATE_SERVICE_NAME},  // a display name is no service's name
      {u"", u"Other", ERROR_INVALID_NAME},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(r.name)));
    SetLastError(0);
    EXPECT_EQ(Make(manager.h, r.name, r.display, u"C:\\x.exe"), nullptr);
    EXPECT_EQ(GetLastError(), r.error);
  }
  Handle again{OpenServiceW(manager.h, u"aPPweb", SERVICE_QUERY_CONFIG)};
  EXPECT_NE(again.h, nullptr);
  SetLastError(0);
  EXPECT_EQ(OpenServiceW(manager.h, u"Embedthis Appweb", SERVICE_QUERY_CONFIG), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // A service handle is no manager's.
  SetLastError(0);
  EXPECT_EQ(OpenServiceW(web.h, u"Appweb", SERVICE_QUERY_CONFIG), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Only this machine's manager, and only its active database.
  SetLastError(0);
  EXPECT_EQ(OpenSCManagerW(u"\\\\other", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  SetLastError(0);
  EXPECT_EQ(OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
  Handle named{OpenSCManagerW(u"", u"servicesactive", SC_MANAGER_CONNECT)};
  EXPECT_NE(named.h, nullptr);
  EXPECT_TRUE(DeleteService(web.h));
}

// QueryServiceConfigW: a size query, too small a buffer, the one it asked for; the
// account of a service created without one is LocalSystem.
TEST_F(Winapi, ServiceConfigurationInTheBufferItAsksFor) {
  Handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  Handle created{Make(manager.h, u"Appweb", nullptr,
                      u"\"C:\\Program Files\\Appweb\\bin\\appweb.exe\" --config x.conf")};
  ASSERT_NE(created.h, nullptr);
  Handle service{OpenServiceW(manager.h, u"Appweb", SERVICE_QUERY_CONFIG | DELETE)};
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(QueryServiceConfigW(service.h, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  DWORD again = 0;
  SetLastError(0);
  EXPECT_FALSE(QueryServiceConfigW(service.h, config, needed - 1, &again));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(again, needed);
  ASSERT_TRUE(QueryServiceConfigW(service.h, config, needed, &again));
  EXPECT_EQ(std::u16string(config->lpBinaryPathName),
            u"\"C:\\Program Files\\Appweb\\bin\\appweb.exe\" --config x.conf");
  EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Appweb");
  EXPECT_EQ(std::u16string(config->lpLoadOrderGroup), u"");
  EXPECT_EQ(config->dwServiceType, DWORD{SERVICE_WIN32_OWN_PROCESS});
  // The strings lie inside the buffer.
  const auto* begin = reinterpret_cast<const char*>(config);
  const auto* path = reinterpret_cast<const char*>(config->lpBinaryPathName);
  EXPECT_TRUE(path > begin && path < begin + needed);

  Handle account{Make(manager.h, u"Other", nullptr, u"C:\\other.exe", SERVICE_WIN32_OWN_PROCESS,
                      u"NT AUTHORITY\\LocalService")};
  Handle other{OpenServiceW(manager.h, u"Other", SERVICE_QUERY_CONFIG)};
  ASSERT_TRUE(QueryServiceConfigW(other.h, config, static_cast<DWORD>(buffer.size() * 8), &again));
  EXPECT_EQ(std::u16string(config->lpServiceStartName), u"NT AUTHORITY\\LocalService");

  // The right to read the configuration is the handle's.
  Handle bare{OpenServiceW(manager.h, u"Appweb", 0)};
  SetLastError(0);
  EXPECT_FALSE(QueryServiceConfigW(bare.h, config, needed, &again));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_FALSE(QueryServiceConfigW(service.h, config, needed, nullptr));
  EXPECT_EQ(GetLastError(), RPC_X_NULL_REF_POINTER);
  EXPECT_TRUE(DeleteService(service.h));
  EXPECT_TRUE(DeleteService(account.h));
}

std::vector<std::u16string> Names(const BYTE* buffer, DWORD count) {
  std::vector<std::u16string> names;
  const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer);
  for (DWORD i = 0; i < count; ++i) names.emplace_back(entries[i].lpServiceName);
  return names;
}

// EnumServicesStatusExW lists by name, of the types asked for; a buffer too small for
// all gives those that fit, ERROR_MORE_DATA, the bytes the rest need and where to go on.
TEST_F(Winapi, ServicesListedInPartsByName) {
  Handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  Handle c{Make(manager.h, u"Charlie", nullptr, u"C:\\c.exe")};
  Handle a{Make(manager.h, u"alpha", nullptr, u"C:\\a.exe", SERVICE_WIN32_SHARE_PROCESS)};
  Handle b{Make(manager.h, u"Bravo", nullptr, u"C:\\b.exe")};
  Handle d{Make(manager.h, u"Driver", nullptr, u"C:\\d.sys", SERVICE_KERNEL_DRIVER)};
  alignas(8) BYTE buffer[4096];
  DWORD needed = 0;
  DWORD returned = 0;
  ASSERT_TRUE(EnumServicesStatusExW(manager.h, SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                    SERVICE_STATE_ALL, buffer, sizeof buffer, &needed, &returned,
                                    nullptr, nullptr));
  EXPECT_EQ(Names(buffer, returned), (std::vector<std::u16string>{u"alpha", u"Bravo", u"Charlie"}));
  EXPECT_EQ(needed, 0u);
  // Every one is stopped: the active ones are none.
  ASSERT_TRUE(EnumServicesStatusExW(manager.h, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE,
                                    buffer, sizeof buffer, &needed, &returned, nullptr, nullptr));
  EXPECT_EQ(returned, 0u);
  ASSERT_TRUE(EnumServicesStatusExW(manager.h, SC_ENUM_PROCESS_INFO, SERVICE_DRIVER,
                                    SERVICE_STATE_ALL, buffer, sizeof buffer, &needed, &returned,
                                    nullptr, nullptr));
  EXPECT_EQ(Names(buffer, returned), std::vector<std::u16string>{u"Driver"});

  // Room for one entry and its strings at a time.
  const DWORD one = sizeof(ENUM_SERVICE_STATUS_PROCESSW) + sizeof(char16_t) * 2 * 8;
  DWORD resume = 0;
  std::vector<std::u16string> parts;
  SetLastError(0);
  EXPECT_FALSE(EnumServicesStatusExW(manager.h, SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                     SERVICE_STATE_ALL, nullptr, 0, &needed, &returned, &resume,
                                     nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_MORE_DATA});
  EXPECT_EQ(returned, 0u);
  const DWORD all = needed;
  EXPECT_EQ(resume, 0u);
  for (int call = 0; call < 3; ++call) {
    SetLastError(0);
    const BOOL done =
        EnumServicesStatusExW(manager.h, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                              buffer, one, &needed, &returned, &resume, nullptr);
    ASSERT_EQ(returned, 1u) << call;
    for (const auto& name : Names(buffer, returned)) parts.push_back(name);
    EXPECT_EQ(done != FALSE, call == 2) << call;
    if (!done) {
      EXPECT_EQ(GetLastError(), DWORD{ERROR_MORE_DATA});
      EXPECT_LT(needed, all);
      EXPECT_EQ(resume, static_cast<DWORD>(call + 1));
    }
  }
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"alpha", u"Bravo", u"Charlie"}));
  EXPECT_EQ(resume, 0u);

  // Statuses: the level, the right to list, the pointers written through.
  Handle connectOnly{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  const struct {
    SC_HANDLE manager;
    int level;
    DWORD* needed;
    DWORD error;
  } refused[] = {
      {manager.h, 1, &needed, ERROR_INVALID_LEVEL},
      {connectOnly.h, SC_ENUM_PROCESS_INFO, &needed, ERROR_ACCESS_DENIED},
      {a.h, SC_ENUM_PROCESS_INFO, &needed, ERROR_INVALID_HANDLE},
      {manager.h, SC_ENUM_PROCESS_INFO, nullptr, RPC_X_NULL_REF_POINTER},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.error);
    SetLastError(0);
    EXPECT_FALSE(EnumServicesStatusExW(r.manager, static_cast<SC_ENUM_TYPE>(r.level), SERVICE_WIN32,
                                       SERVICE_STATE_ALL, buffer, sizeof buffer, r.needed,
                                       &returned, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), r.error);
  }
  for (SC_HANDLE h : {a.h, b.h, c.h, d.h}) EXPECT_TRUE(DeleteService(h));
}

// A deleted service stays, marked, until its last handle is closed.
TEST_F(Winapi, ADeletedServiceGoesWithItsLastHandle) {
  Handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  SC_HANDLE first = Make(manager.h, u"Appweb", nullptr, u"C:\\appweb.exe");
  ASSERT_NE(first, nullptr);
  SC_HANDLE second = OpenServiceW(manager.h, u"Appweb", SERVICE_QUERY_CONFIG);
  SetLastError(0);
  EXPECT_FALSE(DeleteService(second));  // no DELETE right on this handle
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteService(first));
  SetLastError(0);
  EXPECT_FALSE(DeleteService(first));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  SetLastError(0);
  EXPECT_EQ(Make(manager.h, u"Appweb", nullptr, u"C:\\appweb.exe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(CloseServiceHandle(first));
  Handle stillThere{OpenServiceW(manager.h, u"Appweb", SERVICE_QUERY_CONFIG)};
  EXPECT_NE(stillThere.h, nullptr);
  CloseServiceHandle(stillThere.h);
  stillThere.h = nullptr;
  EXPECT_TRUE(CloseServiceHandle(second));
  SetLastError(0);
  EXPECT_EQ(OpenServiceW(manager.h, u"Appweb", SERVICE_QUERY_CONFIG), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  SetLastError(0);
  EXPECT_FALSE(CloseServiceHandle(second));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
