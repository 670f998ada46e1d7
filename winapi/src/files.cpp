// What is at a path, looked at in the Linux file system the drive roots map to.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "internal.h"

namespace winapi {
namespace {

DWORD Fail(DWORD error) {
  SetLastError(error);
  return INVALID_FILE_ATTRIBUTES;
}

bool IsNetworkName(const std::u16string& name) {
  return name.size() >= 2 && (name[0] == u'\\' || name[0] == u'/') &&
         (name[1] == u'\\' || name[1] == u'/');
}

// Windows tells a missing last name (the folder it would be in is there) from a
// missing folder on the way; Linux says ENOENT for both.
DWORD MissingError(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ERROR_FILE_NOT_FOUND;
  struct stat parent = {};
  const std::string folder = cut == 0 ? std::string("/") : path.substr(0, cut);
  if (::stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

}  // namespace
}  // namespace winapi

using namespace winapi;

extern "C" {

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
  DWORD forced;
  if (detail::ShouldFail(testing::Call::FileAttributes, &forced)) return Fail(forced);
  const std::u16string name = fileName != nullptr ? fileName : u"";
  if (name.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (IsNetworkName(name)) return Fail(ERROR_BAD_NETPATH);
  const std::string path = testing::MapWindowsPath(name);
  struct stat info = {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  }
  switch (errno) {
    case ENOENT:
      return Fail(MissingError(path));
    case ENOTDIR:
      return Fail(ERROR_PATH_NOT_FOUND);
    default:
      return Fail(ERROR_ACCESS_DENIED);
  }
}

}  // extern "C"
