#include "support/ProgramFiles.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "support/TestPaths.h"

namespace vhtest {

namespace fs = std::filesystem;

std::string ProgramFilesFolder() {
  char path[MAX_PATH] = {};
  const HRESULT status =
      ::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
  EXPECT_GE(status, 0) << "SHGetFolderPathA";
  return path;
}

std::string ProgramFilesLibrary() {
  return ProgramFilesFolder() + "\\Varnholt\\Shared\\vhssl\\vhsslinit.dll";
}

void RemoveProgramFilesVarnholt() {
  const fs::path varnholt = DiskPath(ProgramFilesFolder() + "\\Varnholt");
  std::error_code ignored;
  fs::remove_all(varnholt, ignored);
  EXPECT_FALSE(fs::exists(varnholt)) << varnholt.string();
}

}  // namespace vhtest
