// SHGetFolderPathA, for the one folder this product asks for: its current path (which
// an administrator may have moved) and its default path apart, and a folder that does
// not exist, which Windows answers with S_FALSE and an empty buffer.
#include <shlobj.h>

#include <cstring>

#include "internal.h"

namespace {

using winapi::detail::Lock;
using winapi::detail::StateMutex;

constexpr char kDefaultProgramFiles[] = "C:\\Program Files";

struct ProgramFiles {
  std::string current = kDefaultProgramFiles;
  std::string byDefault = kDefaultProgramFiles;
  bool missing = false;
};

ProgramFiles& Folder() {
  static auto* folder = new ProgramFiles();
  return *folder;
}

void CopyOut(const std::string& text, LPSTR path) {
  const std::size_t length = text.size() < MAX_PATH - 1 ? text.size() : MAX_PATH - 1;
  std::memcpy(path, text.data(), length);
  path[length] = 0;
}

}  // namespace

extern "C" {

HRESULT WINAPI SHGetFolderPathA(HWND /*owner*/, int folder, HANDLE /*token*/, DWORD flags,
                                LPSTR path) {
  // Whatever the outcome, a caller's buffer holds no stale text: on an error and on
  // S_FALSE it is empty.
  if (path != nullptr) path[0] = 0;
  DWORD ignored;
  if (winapi::detail::ShouldFail(winapi::testing::Call::ShellFolder, &ignored)) return E_FAIL;
  // The high byte carries flags such as CSIDL_FLAG_CREATE.
  if (path == nullptr || (folder & ~CSIDL_FLAG_MASK) != CSIDL_PROGRAM_FILES) return E_INVALIDARG;
  if (flags != SHGFP_TYPE_CURRENT && flags != SHGFP_TYPE_DEFAULT) return E_INVALIDARG;
  Lock lock(StateMutex());
  const ProgramFiles& state = Folder();
  if (state.missing) return S_FALSE;
  CopyOut(flags == SHGFP_TYPE_CURRENT ? state.current : state.byDefault, path);
  return S_OK;
}

}  // extern "C"

namespace winapi {

void detail::ResetProgramFilesPath() {
  Lock lock(StateMutex());
  Folder() = ProgramFiles();
}

void testing::SetProgramFilesPath(const std::string& path) {
  Lock lock(StateMutex());
  Folder().current = path;
}

void testing::SetDefaultProgramFilesPath(const std::string& path) {
  Lock lock(StateMutex());
  Folder().byDefault = path;
}

void testing::SetProgramFilesMissing(bool missing) {
  Lock lock(StateMutex());
  Folder().missing = missing;
}

}  // namespace winapi
