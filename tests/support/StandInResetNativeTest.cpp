// The main's reset of the Win32 stand-in around each test (TestMain.cpp): what a
// suite's set-up leaves is gone when its test starts, and what a test leaves is gone
// when the suite's tear-down runs after it.
#include <gtest/gtest.h>
#include <windows.h>

#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;

// What is left is a pending failure, a count, a code page and a registry key.
void LeaveSettings() {
  wt::SetAnsiCodePage(932);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt\\Left", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt\\Left", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_GT(wt::CallCount(wt::Call::RegOpen), 0u);
  wt::FailNth(wt::Call::RegOpen, 1, ERROR_ACCESS_DENIED);
}

void ExpectInitialSettings() {
  EXPECT_EQ(wt::GetAnsiCodePageSetting(), 1252u);
  EXPECT_EQ(wt::CallCount(wt::Call::RegOpen), 0u);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt\\Left", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND)
      << "the key is gone and the pending failure with it";
  if (key != nullptr) RegCloseKey(key);
}

class StandInReset : public ::testing::Test {
 public:
  static void SetUpTestSuite() { LeaveSettings(); }
  static void TearDownTestSuite() { ExpectInitialSettings(); }
};

TEST_F(StandInReset, EachTestStartsAndEndsWithTheInitialSettings) {
  ExpectInitialSettings();
  LeaveSettings();
}

}  // namespace
