// The stand-in's shell.cpp: the Program Files folder.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::Winapi;

TEST_F(Winapi, ProgramFilesFolder) {
  char path[MAX_PATH + 8];
  std::memset(path, 'Z', sizeof path);
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_STREQ(path, "C:\\Program Files");
  wt::SetProgramFilesPath("D:\\Programme");
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES | CSIDL_FLAG_CREATE, nullptr,
                             SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_STREQ(path, "D:\\Programme");
  // Longer than the buffer a caller has: cut to MAX_PATH with the zero.
  std::memset(path, 'Z', sizeof path);
  wt::SetProgramFilesPath(std::string(300, 'x'));
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_EQ(std::strlen(path), MAX_PATH - 1u);
  EXPECT_EQ(std::string(path + MAX_PATH, 8), std::string(8, 'Z'));
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x1A, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

}  // namespace
