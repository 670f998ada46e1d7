#include "tools/vhsslcheck/module/SystemFolderProbe.h"

#include <windows.h>

#include "kiv/String.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"

namespace vh::vhsslcheck {

namespace {

// None when the call fails, or the folder does not fit.
std::optional<std::string> Folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = get(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return Utf8(std::wstring(folder));
}

}  // namespace

std::optional<std::string> SystemFolderProbe::systemDirectory() const {
  return Folder(::GetSystemDirectoryW);
}

std::optional<std::string> SystemFolderProbe::windowsDirectory() const {
  return Folder(::GetWindowsDirectoryW);
}

std::string SystemFolderProbe::pathVariable() const {
  std::wstring path(32767, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  return Utf8(path);
}

bool SystemFolderProbe::isFile(const std::string& path) const { return IsFile(FromUtf8(path)); }

std::optional<PeImage> SystemFolderProbe::readImage(const std::string& path,
                                                    std::string& error) const {
  return ReadImage(FromUtf8(path), error);
}

bool SystemFolderProbe::resolvesApiSet(const std::string& name,
                                       kiv::osdep::LibrarySearch search) const {
  const std::wstring wide(name.begin(), name.end());
  return kiv::osdep::SharedLibrary(kiv::WString(reinterpret_cast<const char16_t*>(wide.c_str())),
                                   true, search)
      .isLoaded();
}

}  // namespace vh::vhsslcheck
