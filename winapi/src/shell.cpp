// SHGetFolderPathA, for the one folder this product asks for.
#include <shlobj.h>

#include <cstring>

#include "internal.h"

namespace {

using winapi::detail::Lock;
using winapi::detail::StateMutex;

constexpr char kDefaultProgramFiles[] = "C:\\Program Files";

std::string& ProgramFilesPath() {
  static auto* path = new std::string(kDefaultProgramFiles);
  return *path;
}

}  // namespace

extern "C" {

HRESULT WINAPI SHGetFolderPathA(HWND /*owner*/, int folder, HANDLE /*token*/, DWORD /*flags*/,
                                LPSTR path) {
  DWORD ignored;
  if (winapi::detail::ShouldFail(winapi::testing::Call::ShellFolder, &ignored)) return E_FAIL;
  // The high byte carries flags such as CSIDL_FLAG_CREATE.
  if (path == nullptr || (folder & ~CSIDL_FLAG_MASK) != CSIDL_PROGRAM_FILES) return E_INVALIDARG;
  Lock lock(StateMutex());
  const std::string& text = ProgramFilesPath();
  const std::size_t length = text.size() < MAX_PATH - 1 ? text.size() : MAX_PATH - 1;
  std::memcpy(path, text.data(), length);
  path[length] = 0;
  return S_OK;
}

}  // extern "C"

namespace winapi {

void detail::ResetProgramFilesPath() {
  Lock lock(StateMutex());
  ProgramFilesPath() = kDefaultProgramFiles;
}

void testing::SetProgramFilesPath(const std::string& path) {
  Lock lock(StateMutex());
  ProgramFilesPath() = path;
}

}  // namespace winapi
