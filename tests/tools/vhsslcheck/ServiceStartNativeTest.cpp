// The check tool's reading of the service control manager, over the stand-in's: a
// list longer than one call returns, a manager that cannot be asked, a service whose
// configuration cannot be read, and every handle given back.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tools/vhsslcheck/server/ServiceStart.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::vhsslcheck::ReadServices;
using vh::vhsslcheck::ServiceConfig;

class ServiceStartNative : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(wt::OpenServiceHandles(), 0u) << "service handles left";
  }

  // `count` services, each with a name long enough that one call lists a few hundred.
  static void Make(int count) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    for (int i = 0; i < count; ++i) {
      const std::u16string name = Name(i);
      const std::u16string path = u"C:\\Services\\" + name + u".exe --run";
      SC_HANDLE s = CreateServiceW(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                   i % 2 == 0 ? nullptr : u"NT AUTHORITY\\NetworkService", nullptr);
      ASSERT_NE(s, nullptr) << i;
      CloseServiceHandle(s);
    }
    // A driver is no Win32 service.
    SC_HANDLE driver =
        CreateServiceW(manager, u"aaDriver", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\d.sys", nullptr, nullptr,
                       nullptr, nullptr, nullptr);
    ASSERT_NE(driver, nullptr);
    CloseServiceHandle(driver);
    CloseServiceHandle(manager);
  }
  static std::u16string Name(int i) {
    std::u16string digits;
    for (int n = i, k = 0; k < 4; ++k, n /= 10) digits.insert(digits.begin(), u'0' + n % 10);
    return u"Service-with-a-long-enough-name-" + digits;
  }
  static std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
  }
};

TEST_F(ServiceStartNative, EveryServiceInOrderOverSeveralCalls) {
  Make(1000);
  wt::ResetCallCounts();
  std::vector<ServiceConfig> services;
  unsigned long error = 1;
  ASSERT_TRUE(ReadServices(services, error));
  EXPECT_EQ(error, 0u);
  EXPECT_GT(wt::CallCount(wt::Call::EnumServices), 2u);
  ASSERT_EQ(services.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(services[i].name, Wide(Name(i)));
    EXPECT_EQ(services[i].displayName, Wide(Name(i)));
    EXPECT_EQ(services[i].binaryPath, Wide(u"C:\\Services\\" + Name(i) + u".exe --run"));
    EXPECT_EQ(services[i].account, i % 2 == 0 ? L"LocalSystem" : L"NT AUTHORITY\\NetworkService");
  }
}

TEST_F(ServiceStartNative, WhatTheManagerRefuses) {
  Make(600);
  std::vector<ServiceConfig> services;
  unsigned long error = 0;
  wt::FailNth(wt::Call::OpenSCManager, 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadServices(services, error));
  EXPECT_EQ(error, unsigned{ERROR_ACCESS_DENIED});
  // A list broken off after its first part is no list of the services.
  wt::FailNth(wt::Call::EnumServices, 2, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(ReadServices(services, error));
  EXPECT_EQ(error, unsigned{ERROR_NOT_ENOUGH_MEMORY});
  // One service whose configuration cannot be read is left out; the rest are there.
  wt::ClearFailures();
  wt::FailNth(wt::Call::QueryServiceConfig, 3, ERROR_ACCESS_DENIED);
  ASSERT_TRUE(ReadServices(services, error));
  EXPECT_EQ(services.size(), 599u);
}

}  // namespace
