#include "support/TestPaths.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vhtest {

namespace fs = std::filesystem;

namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) {
    throw std::runtime_error(std::string(name) + " is not set: run the tests through ctest");
  }
  return value;
}

}  // namespace

char PathSeparator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

std::string FromLinuxPath(std::string path) {
#if defined(_WIN32)
  // Wine shows the Linux root as drive Z.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
#endif
  return path;
}

std::string BinaryDir() {
#if defined(_WIN32)
  // The build tree as scripts/wine-run maps it, drive B: (a name in ASCII, whatever the
  // ANSI code page), when that drive is this build's.
  const DWORD attributes = ::GetFileAttributesW(L"B:\\CMakeCache.txt");
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return "B:";
  }
#endif
  return FromLinuxPath(FromEnvironment("VH_BINARY_DIR"));
}

std::string FixtureDir(const std::string& variant) {
  const char s = PathSeparator();
  return BinaryDir() + s + "fixtures" + s + variant;
}

WText WindowsPath(const std::string& path) {
#if defined(_WIN32)
  return FromAnsi(path);
#else
  // The Linux path is UTF-8; the stand-in maps UTF-16 names back to it.
  const std::u16string units = fs::u8path(path).u16string();
  WText result = Widen("C:");
  for (char16_t unit : units) result += unit == u'/' ? u'\\' : unit;
  return result;
#endif
}

std::string AsWindowsPath(const std::string& path) {
#if defined(_WIN32)
  return path;
#else
  return ToAnsi(WindowsPath(path));
#endif
}

fs::path DiskPath(const std::string& path) {
#if defined(_WIN32)
  // Built from wide text: the library's own reading of narrow names is not the ANSI
  // code page.
  return fs::path(FromAnsi(path));
#else
  return fs::path(path);
#endif
}

std::string MakeScratchDir(const std::string& name) {
#if defined(_WIN32)
  // Under Wine, on the prefix's own drive C: the folders above a scratch directory are
  // then the prefix's, whatever lies above the checkout (a /tmp that anyone may write,
  // which the check tool rightly fails, or a name with a space or a letter beyond ASCII).
  const std::string dir = std::string(kWineScratchRoot) + "\\" + name;
#else
  const char s = PathSeparator();
  const std::string dir = BinaryDir() + s + "scratch" + s + name;
#endif
  fs::remove_all(DiskPath(dir));
  fs::create_directories(DiskPath(dir));
  return dir;
}

void RemoveTree(const std::string& path) { fs::remove_all(DiskPath(path)); }

void CopyFileTo(const std::string& from, const std::string& to) {
  // Removed first: mingw's library takes any two files for the same one (it compares
  // inode numbers, which Windows does not have) and refuses to overwrite.
  fs::remove(DiskPath(to));
  fs::copy_file(DiskPath(from), DiskPath(to));
}

void MakeDirs(const std::string& path) { fs::create_directories(DiskPath(path)); }

}  // namespace vhtest
