// The owners of Windows' own kinds of handle: a file's and a search's "nothing" is
// INVALID_HANDLE_VALUE (what a failed CreateFileW or FindFirstFileW gives), a kernel
// object's is null; a file held is closed by its owner's end and kept open by
// release().
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

#include "kiv/osdep/UniqueHandle.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

namespace {

using vh::kiv::osdep::UniqueFile;
using vh::kiv::osdep::UniqueFind;
using vh::kiv::osdep::UniqueKernelHandle;

class UniqueHandleWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory of each test's own: ctest runs them at the same time.
    dir = vhtest::MakeScratchDir(std::string("uniquehandle_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    file = vhtest::WindowsPath(dir + "/held.txt");
  }
  void TearDown() override { vhtest::RemoveTree(dir); }
  // The file opened with no sharing: a second open fails while one is held.
  HANDLE OpenAlone() const {
    return ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  bool HeldElsewhere() const {
    const UniqueFile probe(OpenAlone());
    return !probe && ::GetLastError() == ERROR_SHARING_VIOLATION;
  }
  std::string dir;
  vhtest::WText file;
};

TEST_F(UniqueHandleWin32, AFileIsClosedByItsOwnerAndKeptByRelease) {
  {
    const UniqueFile owner(OpenAlone());
    ASSERT_TRUE(owner) << ::GetLastError();
    EXPECT_TRUE(HeldElsewhere());
  }
  EXPECT_FALSE(HeldElsewhere()) << "the owner's end closed the file";

  UniqueFile owner(OpenAlone());
  ASSERT_TRUE(owner);
  const HANDLE handedOn = owner.release();
  owner.reset();
  EXPECT_TRUE(HeldElsewhere()) << "a released file stays open";
  UniqueFile moved(handedOn);
  UniqueFile target(std::move(moved));
  target.reset();
  EXPECT_FALSE(HeldElsewhere());
}

TEST_F(UniqueHandleWin32, WhatAFailedOpenGivesHoldsNothing) {
  const std::wstring missing = L"C:\\vhssl-no-such-folder\\none.txt";
  const UniqueFile file(::CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(file);
  WIN32_FIND_DATAW found;
  const UniqueFind search(::FindFirstFileW(missing.c_str(), &found));
  EXPECT_FALSE(search);
  EXPECT_FALSE(UniqueKernelHandle(nullptr));
  const UniqueFind here(::FindFirstFileW(vhtest::WindowsPath(dir + "/*").c_str(), &found));
  EXPECT_TRUE(here) << "the folder's own entries";
}

TEST_F(UniqueHandleWin32, AKernelObjectIsClosedByItsOwner) {
  HANDLE event = nullptr;
  {
    const UniqueKernelHandle owner(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(owner);
    event = owner.get();
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(event, &flags));
  }
  DWORD flags = 0;
  EXPECT_FALSE(::GetHandleInformation(event, &flags));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
