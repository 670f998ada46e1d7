// What the Windows benchmarks share: the shared directory with the ret1 start-up
// library in it, named in the registry view of the program's size, and removed again.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vhbench {

constexpr const wchar_t* kInstallerKey = L"Software\\Varnholt\\Common\\Installer";
#if defined(_WIN64)
constexpr REGSAM kView = KEY_WOW64_64KEY;
#else
constexpr REGSAM kView = KEY_WOW64_32KEY;
#endif

inline std::wstring ExeDir() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  return dir.substr(0, dir.rfind(L'\\'));
}

inline bool Fail(const char* program, const char* what) {
  std::fprintf(stderr, "%s: %s (error %lu)\n", program, what,
               static_cast<unsigned long>(::GetLastError()));
  return false;
}

inline double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// <bin>\..\scratch\<name>\vhssl\vhsslinit.dll, the ret1 fixture, and VHSHAREDDIR naming
// its shared directory; Remove() takes both away again.
class Scene {
 public:
  Scene(const char* program, const wchar_t* name) : program(program) {
    const std::wstring bin = ExeDir();
    shared = bin + L"\\..\\scratch\\" + name;
    libraryPath = shared + L"\\vhssl\\vhsslinit.dll";
    ::CreateDirectoryW((bin + L"\\..\\scratch").c_str(), nullptr);
    ::CreateDirectoryW(shared.c_str(), nullptr);
    ::CreateDirectoryW((shared + L"\\vhssl").c_str(), nullptr);
    if (!::CopyFileW((bin + L"\\..\\fixtures\\ret1\\vhsslinit.dll").c_str(), libraryPath.c_str(),
                     FALSE)) {
      Fail(program, "cannot copy the ret1 fixture (is vh_fixtures built?)");
      return;
    }
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, nullptr, 0, KEY_SET_VALUE | kView,
                          nullptr, &key, nullptr) != ERROR_SUCCESS) {
      Fail(program, "cannot create the installer key");
      return;
    }
    const LSTATUS status = ::RegSetValueExW(
        key, L"VHSHAREDDIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(shared.c_str()),
        static_cast<DWORD>((shared.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    ready = status == ERROR_SUCCESS || Fail(program, "cannot set VHSHAREDDIR");
  }
  ~Scene() { Remove(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void Remove() {
    HKEY software = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | kView, &software) ==
        ERROR_SUCCESS) {
      ::RegDeleteTreeW(software, L"Varnholt");
      ::RegCloseKey(software);
    }
    ::DeleteFileW(libraryPath.c_str());
    ::RemoveDirectoryW((shared + L"\\vhssl").c_str());
    ::RemoveDirectoryW(shared.c_str());
  }

  const char* program;
  std::wstring shared;
  std::wstring libraryPath;
  bool ready = false;
};

}  // namespace vhbench
