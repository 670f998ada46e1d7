// The stand-in's shell.cpp: the Program Files folder, its current and default paths,
// and the answers without a path (an error, S_FALSE), which leave the buffer empty.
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

// Each answer with what it leaves in a buffer that held text before.
TEST_F(Winapi, ProgramFilesFolderAnswers) {
  struct Case {
    const char* name;
    void (*setUp)();
    int folder;
    DWORD flags;
    HRESULT status;
    const char* path;
  } const cases[] = {
      {"current", [] {}, CSIDL_PROGRAM_FILES, SHGFP_TYPE_CURRENT, S_OK, "D:\\Moved"},
      {"default", [] {}, CSIDL_PROGRAM_FILES, SHGFP_TYPE_DEFAULT, S_OK, "C:\\Program Files"},
      {"missing", [] { wt::SetProgramFilesMissing(true); }, CSIDL_PROGRAM_FILES, SHGFP_TYPE_CURRENT,
       S_FALSE, ""},
      {"missing, its default", [] { wt::SetProgramFilesMissing(true); }, CSIDL_PROGRAM_FILES,
       SHGFP_TYPE_DEFAULT, S_FALSE, ""},
      {"failing", [] { wt::FailNth(wt::Call::ShellFolder, 1); }, CSIDL_PROGRAM_FILES,
       SHGFP_TYPE_CURRENT, E_FAIL, ""},
      {"another folder", [] {}, 0x1A, SHGFP_TYPE_CURRENT, E_INVALIDARG, ""},
      {"unknown flags", [] {}, CSIDL_PROGRAM_FILES, 2, E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wt::ResetAll();
    wt::SetProgramFilesPath("D:\\Moved");
    c.setUp();
    char path[MAX_PATH];
    std::strcpy(path, "stale");
    EXPECT_EQ(SHGetFolderPathA(nullptr, c.folder, nullptr, c.flags, path), c.status);
    EXPECT_STREQ(path, c.path);
  }
}

}  // namespace
