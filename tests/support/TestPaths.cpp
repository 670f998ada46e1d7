#include "TestPaths.h"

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

std::string BinaryDir() {
  std::string dir = FromEnvironment("VH_BINARY_DIR");
#if defined(_WIN32)
  // ctest hands over the Linux path; Wine shows the Linux root as drive Z.
  if (!dir.empty() && dir[0] == '/') {
    for (char& c : dir) {
      if (c == '/') c = '\\';
    }
    dir = "Z:" + dir;
  }
#endif
  return dir;
}

std::string FixtureDir(const std::string& variant) {
  const char s = PathSeparator();
  return BinaryDir() + s + "fixtures" + s + variant;
}

std::string AsWindowsPath(const std::string& path) {
#if defined(_WIN32)
  return path;
#else
  std::string result = "C:" + path;
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
#endif
}

std::string MakeScratchDir(const std::string& name) {
  const char s = PathSeparator();
  const std::string dir = BinaryDir() + s + "scratch" + s + name;
  fs::remove_all(fs::path(dir));
  fs::create_directories(fs::path(dir));
  return dir;
}

void RemoveTree(const std::string& path) { fs::remove_all(fs::path(path)); }

void CopyFileTo(const std::string& from, const std::string& to) {
  // Removed first: mingw's library takes any two files for the same one (it compares
  // inode numbers, which Windows does not have) and refuses to overwrite.
  fs::remove(fs::path(to));
  fs::copy_file(fs::path(from), fs::path(to));
}

void MakeDirs(const std::string& path) { fs::create_directories(fs::path(path)); }

}  // namespace vhtest
